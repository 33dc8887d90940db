// Every component type of the table and the custom loaders, decoded at an odd bit position.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ecs_fixture.h"

namespace {

using namespace ecsfix;
using cs::ecs2::Component;
using cs::ecs2::ComponentValue;
using cv::testkit::ecsCount;
using cv::testkit::ecsFloat;

// Pairs what the parser returned with how far it read. The count starts at the value's first bit,
// so the lead bits are not in it, and it is filled in after a failed decode too, where it tells
// how far the reader had moved.
struct Decoded {
    cv::Result<std::optional<Component>> comp;
    std::int64_t consumed;  // bits
};

constexpr unsigned kLead = 3;  // values start mid-byte

// Decodes one value written by `write` as type `type` (through data component `data` when
// given), starting at bit 3.
Decoded decode(cs::ecs2::PacketECSParser& p, std::string_view type, const BitWriter& value, std::string_view data = {}) {
    BitWriter w;
    w.bits(0b101, kLead);
    cv::testkit::appendBits(w, value);
    // The value usually ends mid-byte, so a parser that rounds up to a byte boundary still finds
    // data here and does not fail. Such an overrun shows up in the consumed count instead.
    w.byte(0xEE);  // trailing bytes the value must not touch
    auto bytes = w.data();
    cs::danet::BitReader r(bytes);
    // Moving the offset by hand skips the lead bits without a read, so the parser starts at the
    // value's own first bit.
    r.BitOffset = kLead;
    // Data hash 0 means that no data component is named, so the choice of parser rests on the type
    // alone.
    auto c = p.deserialize_init_component_typeless(r, H(type), data.empty() ? 0 : H(data));
    return {std::move(c), r.BitOffset - kLead};
}

// Gets the value out of a decode without stopping the test. A failed decode or a value of another
// kind is recorded as a non-fatal failure and a default T is returned, so the caller's comparisons
// still run. The reference points into `d`: with a temporary Decoded it lasts only to the end of
// the full expression, which is why callers copy the result when they need it longer.
template <typename T>
const T& as(const Decoded& d) {
    EXPECT_TRUE(d.comp.ok()) << (d.comp.ok() ? "" : d.comp.error().text());
    // Static because a reference to it is returned and must outlive this call.
    static const T empty{};
    if (!d.comp.ok() || !*d.comp) return empty;
    const T* v = std::get_if<T>(&(*d.comp)->Value);
    EXPECT_NE(v, nullptr) << "value of another kind";
    return v ? *v : empty;
}

BitWriter floats(std::initializer_list<float> fs) {
    BitWriter w;
    for (float f : fs) ecsFloat(w, f);
    return w;
}

// The cast keeps the two's complement pattern, so -2 is written as 0xFFFFFFFE and has to come back
// as -2 from a signed read.
BitWriter ints(std::initializer_list<std::int32_t> is) {
    BitWriter w;
    for (auto i : is) w.u32le(static_cast<std::uint32_t>(i));
    return w;
}

class ComponentTypes : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so what a decode leaves in the parser, such
    // as interned strings, is seen by later decodes of the same test but not by other tests.
    Harness h;
};

TEST_F(ComponentTypes, TheTableHasItsFiftyFiveNames) {
    EXPECT_EQ(cs::ecs2::ComponentTypeTable().size(), 55u);
    EXPECT_EQ(h.p.Maps.ComponentParsers.size(), 55u) << "NoSuchType gets no parser";
    EXPECT_EQ(cs::ecs2::FindComponentTypeParser("NoSuchType"), nullptr);
}

TEST_F(ComponentTypes, Storage) {
    for (const char* type : {"FlightModelWrapStorageComponent", "HeavyVehicleModelStorageComponent",
                             "WarShipModelStorageComponent", "InfantryTroopStorageComponent", "HumanStorageComponent",
                             "WalkerVehicleStorageComponent", "FortificationModelStorageComponent",
                             "LightVehicleModelStorageComponent", "BarrageBalloonStorageComponent"}) {
        BitWriter v;
        // The prefix counts bits, not bytes. Of the 12 bits, the first eight give 0xAB and the
        // remaining 1100 sits in the low half of the last byte, giving 0x0C and not 0xC0. A prefix
        // this small takes 8 bits itself, hence 8 + 12 consumed.
        v.compressed(12).bitText("1010 1011 1100");
        auto d = decode(h.p, type, v);
        EXPECT_EQ(as<cs::ecs2::UnitStorage>(d).Raw, (Bytes{0xAB, 0x0C})) << type;
        EXPECT_EQ(d.consumed, 8 + 12) << type;
        EXPECT_EQ((*d.comp)->Type, H(type));
    }
    BitWriter tooLong;
    // 500 bits are announced but only this byte and the trailing one follow, so the read has to
    // fail and not return a short value.
    tooLong.compressed(500).byte(1);
    auto d = decode(h.p, "HumanStorageComponent", tooLong);
    ASSERT_FALSE(d.comp.ok());
    EXPECT_EQ(d.comp.error().text(), "EOF");
}

TEST_F(ComponentTypes, Scalars) {
    {
        BitWriter one, zero;
        one.bits(1, 1);
        zero.bits(0, 1);
        EXPECT_TRUE(as<bool>(decode(h.p, "bool", one)));
        EXPECT_FALSE(as<bool>(decode(h.p, "bool", zero)));
        EXPECT_EQ(decode(h.p, "bool", one).consumed, 1);
    }
    EXPECT_EQ(as<float>(decode(h.p, "float", floats({1.5f}))), 1.5f);
    {
        BitWriter v;
        v.eid(5, 3);
        // The second argument lands above the low 22 bits: 3 * 4194304 + 5 = 12582917.
        EXPECT_EQ(as<std::uint64_t>(decode(h.p, "ecs::EntityId", v)), (std::uint64_t{3} << 22) + 5);
    }
    {
        // Twelve floats fill the four vectors three at a time, so V1 gets 1 to 3, V2 gets 4 to 6
        // and V4 gets 10 to 12. Checking one member of each of these three catches both a
        // transposed and a shifted fill.
        auto m = as<cs::ecs2::TMatrix>(decode(h.p, "TMatrix", floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})));
        EXPECT_EQ(m.V1.X, 1);
        EXPECT_EQ(m.V2.Y, 5);
        EXPECT_EQ(m.V4.Z, 12);
    }
    {
        BitWriter v;
        v.byte(1).byte(2).byte(3).byte(4);
        auto c = as<cs::ecs2::E3DColor>(decode(h.p, "E3DCOLOR", v));
        // The bytes arrive in the order A, R, G, B; distinct values make any swap visible.
        EXPECT_EQ(std::vector<int>({c.A, c.R, c.G, c.B}), std::vector<int>({1, 2, 3, 4}));
    }
    EXPECT_EQ(as<std::int32_t>(decode(h.p, "int", ints({-2}))), -2);
    {
        BitWriter v;
        v.u32le(0xDEADBEEF);
        EXPECT_EQ(as<std::uint32_t>(decode(h.p, "uint32_t", v)), 0xDEADBEEFu);
    }
    {
        auto p2 = as<cs::ecs2::Point2>(decode(h.p, "Point2", floats({1, 2})));
        auto p3 = as<cs::ecs2::Point3>(decode(h.p, "Point3", floats({1, 2, 3})));
        auto p4 = as<cs::ecs2::Point4>(decode(h.p, "Point4", floats({1, 2, 3, 4})));
        EXPECT_EQ(p2.Y, 2);
        EXPECT_EQ(p3.Z, 3);
        EXPECT_EQ(p4.W, 4);
        auto i2 = as<cs::ecs2::IPoint2>(decode(h.p, "IPoint2", ints({-1, 2})));
        auto i3 = as<cs::ecs2::IPoint3>(decode(h.p, "IPoint3", ints({1, -2, 3})));
        auto i4 = as<cs::ecs2::IPoint4>(decode(h.p, "IPoint4", ints({1, 2, 3, -4})));
        EXPECT_EQ(i2.X, -1);
        EXPECT_EQ(i3.Y, -2);
        EXPECT_EQ(i4.W, -4);
    }
    {
        BitWriter v;
        v.byte(0x7F);
        EXPECT_EQ(as<std::uint8_t>(decode(h.p, "uint8_t", v)), 0x7F);
    }
    {
        BitWriter v;
        // Read with the first bit as the highest: 32 + 8 + 2 = 42. The id takes exactly six bits
        // and is not padded to a byte.
        v.bitText("101010");
        auto d = decode(h.p, "dm::PartId", v);
        EXPECT_EQ(as<cs::ecs2::PartId>(d).Value, 42);
        EXPECT_EQ(d.consumed, 6);
    }
    {
        auto d = decode(h.p, "ecs::string", text("abc"));
        EXPECT_EQ(as<std::string>(d), "abc");
        EXPECT_EQ(d.consumed, 32) << "the NUL is consumed";
    }
}

TEST_F(ComponentTypes, ScalarsAtTheEndOfData) {
    // A bool with no bit left is false without an error; a number cut short fails.
    Bytes none;
    // The reader is built by hand here because `decode` appends a trailing byte, which would
    // supply bits where this test needs none.
    cs::danet::BitReader r(none);
    auto b = h.p.deserialize_init_component_typeless(r, H("bool"), 0);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(std::get<bool>((*b)->Value), false);

    // Two of the four bytes a float needs: a read that starts and then runs out says "unexpected
    // EOF", while the int below, with no byte at all, says plain "EOF".
    Bytes two{1, 2};
    cs::danet::BitReader r2(two);
    auto f = h.p.deserialize_init_component_typeless(r2, H("float"), 0);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text(), "unexpected EOF");
    cs::danet::BitReader r3(none);
    auto g = h.p.deserialize_init_component_typeless(r3, H("int"), 0);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().text(), "EOF");

    // A string ends only at its NUL, so reaching the end of data without one is an error, and the
    // two characters already read are not returned.
    Bytes noNul{'a', 'b'};
    cs::danet::BitReader r4(noNul);
    auto s = h.p.deserialize_init_component_typeless(r4, H("ecs::string"), 0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "EOF");
}

// Puts a count in front of the elements and checks both the values and the length. The count is in
// elements, not bytes, and counts this small take 8 bits: two 16-bit elements give 8 + 32 = 40
// bits.
template <typename T>
void expectList(cs::ecs2::PacketECSParser& p, std::string_view type, const BitWriter& elements, std::size_t count,
                const std::vector<T>& expected) {
    BitWriter v;
    ecsCount(v, count);
    cv::testkit::appendBits(v, elements);
    auto d = decode(p, type, v);
    EXPECT_EQ(as<std::vector<T>>(d), expected) << type;
    EXPECT_EQ(d.consumed, static_cast<std::int64_t>(8 + elements.bitCount())) << type;
}

TEST_F(ComponentTypes, NumberLists) {
    {
        BitWriter e;
        e.byte(1).byte(0xFF);
        // The same two bytes are decoded under several types, so only the signedness of the
        // element type decides whether 0xFF comes back as 255 or as -1.
        expectList<std::uint8_t>(h.p, "ecs::UInt8List", e, 2, {1, 0xFF});
        expectList<std::uint8_t>(h.p, "BufferedHudData", e, 2, {1, 0xFF});
        expectList<std::int8_t>(h.p, "ecs::Int8List", e, 2, {1, -1});
    }
    {
        BitWriter e;
        e.u16le(1).u16le(0xFFFF);
        expectList<std::uint16_t>(h.p, "ecs::UInt16List", e, 2, {1, 0xFFFF});
        // Despite its scalar name this type is read as a counted list, unlike `uint8_t` and
        // `uint32_t`, which are single values.
        expectList<std::uint16_t>(h.p, "uint16_t", e, 2, {1, 0xFFFF});
        expectList<std::int16_t>(h.p, "ecs::Int16List", e, 2, {1, -1});
    }
    {
        BitWriter e;
        e.u32le(1).u32le(0xFFFFFFFF);
        expectList<std::uint32_t>(h.p, "ecs::UInt32List", e, 2, {1, 0xFFFFFFFF});
        expectList<std::int32_t>(h.p, "ecs::IntList", e, 2, {1, -1});
    }
    {
        BitWriter e;
        e.u64le(1).u64le(~std::uint64_t{0});
        expectList<std::uint64_t>(h.p, "ecs::UInt64List", e, 2, {1, ~std::uint64_t{0}});
        expectList<std::int64_t>(h.p, "ecs::Int64List", e, 2, {1, -1});
    }
    expectList<float>(h.p, "ecs::FloatList", floats({0.5f, -2}), 2, {0.5f, -2});
}

TEST_F(ComponentTypes, RecordLists) {
    // Each call writes two records and `pick` looks at the last member of the second, which is
    // right only if the first record was read at its full width. The ASSERT leaves just this
    // lambda, so one failing type skips its own `pick` and the later types are still checked.
    auto check = [&](std::string_view type, const BitWriter& elements, auto pick) {
        BitWriter v;
        ecsCount(v, 2);
        cv::testkit::appendBits(v, elements);
        auto d = decode(h.p, type, v);
        ASSERT_TRUE(d.comp.ok()) << type << ": " << d.comp.error().text();
        EXPECT_EQ(d.consumed, static_cast<std::int64_t>(8 + elements.bitCount())) << type;
        pick(d);
    };
    check("ecs::Point2List", floats({1, 2, 3, 4}),
          [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::Point2>>(d).at(1).Y, 4); });
    check("ecs::Point3List", floats({1, 2, 3, 4, 5, 6}),
          [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::Point3>>(d).at(1).Z, 6); });
    check("ecs::Point4List", floats({1, 2, 3, 4, 5, 6, 7, 8}),
          [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::Point4>>(d).at(1).W, 8); });
    check("ecs::IPoint2List", ints({1, 2, 3, -4}),
          [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::IPoint2>>(d).at(1).Y, -4); });
    check("ecs::IPoint3List", ints({1, 2, 3, 4, 5, -6}),
          [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::IPoint3>>(d).at(1).Z, -6); });
    check("ecs::IPoint4List", ints({1, 2, 3, 4, 5, 6, 7, -8}),
          [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::IPoint4>>(d).at(1).W, -8); });
    {
        BitWriter e = floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        cv::testkit::appendBits(e, floats({13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
        check("ecs::TMatrixList", e,
              [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::TMatrix>>(d).at(1).V4.Z, 24); });
    }
    {
        BitWriter e;
        e.byte(1).byte(2).byte(3).byte(4).byte(5).byte(6).byte(7).byte(8);
        check("ecs::ColorList", e,
              [](const Decoded& d) { EXPECT_EQ(as<std::vector<cs::ecs2::E3DColor>>(d).at(1).B, 8); });
    }
    {
        BitWriter e = text("one");
        // An empty string still takes its NUL. The elements are therefore 4 + 1 bytes, and the
        // list consumes 8 + 40 = 48 bits.
        cv::testkit::appendBits(e, text(""));
        check("ecs::StringList", e, [](const Decoded& d) {
            EXPECT_EQ(as<std::vector<std::string>>(d), (std::vector<std::string>{"one", ""}));
        });
    }
    {
        BitWriter e;
        e.eid(1, 1).eid(2, 3);
        check("ecs::EidList", e, [](const Decoded& d) {
            EXPECT_EQ(as<std::vector<std::uint64_t>>(d), (std::vector<std::uint64_t>{(1u << 22) + 1, (3u << 22) + 2}));
        });
    }
    {
        BitWriter e;
        // List elements are single bits with no padding, so the whole value is 8 + 2 = 10 bits
        // long.
        e.bitText("10");
        check("ecs::BoolList", e, [](const Decoded& d) {
            EXPECT_EQ(as<std::vector<bool>>(d), (std::vector<bool>{true, false}));
        });
    }
}

TEST_F(ComponentTypes, PartIdListHoldsEightIdsPerCountedUnit) {
    BitWriter v;
    ecsCount(v, 1);
    // Eight ids of six bits fill exactly six bytes, which is what one counted unit stands for. The
    // largest value, 7 * 5 = 35, fits in six bits.
    for (unsigned i = 0; i < 8; ++i) v.bits(i * 5, 6);
    auto d = decode(h.p, "dm::PartIdList", v);
    const auto& ids = as<std::vector<cs::ecs2::PartId>>(d);
    ASSERT_EQ(ids.size(), 8u);
    EXPECT_EQ(ids[7].Value, 35);
    EXPECT_EQ(d.consumed, 8 + 48);
}

TEST_F(ComponentTypes, ListCountsBeyondTheDataAreRefusedBeforeReserving) {
    for (const char* type : {"ecs::UInt64List", "ecs::StringList", "ecs::BoolList", "ecs::EidList", "dm::PartIdList",
                             "ecs::Object", "ecs::Array", "ecs::TMatrixList"}) {
        BitWriter v;
        // Besides being far beyond the data, this count would defeat a check done by plain 64-bit
        // multiplication: 2^60 elements of 64 bits are 2^66 bits, which wraps to 0 and would seem
        // to fit.
        v.compressed(std::uint64_t{1} << 60);
        auto d = decode(h.p, type, v);
        ASSERT_FALSE(d.comp.ok()) << type;
        EXPECT_TRUE(d.comp.error().text().starts_with("count 1152921504606846976 does not fit in the "))
            << d.comp.error().text();
    }
    // A count that fits the bits left but whose elements run out fails at the end of data.
    BitWriter v;
    // Three 16-bit elements need 48 bits. Only one is written, and the trailing byte with its
    // padding is too short for a second, so the failure comes from reading an element.
    ecsCount(v, 3);
    v.u16le(1);
    auto d = decode(h.p, "ecs::UInt16List", v);
    ASSERT_FALSE(d.comp.ok());
}

TEST_F(ComponentTypes, ObjectsAndArraysHoldChildComponents) {
    BitWriter v;
    ecsCount(v, 3);
    cv::testkit::ecsLiteralKey(v, "a");
    cv::testkit::ecsChild(v, H("int"), ints({7}));
    cv::testkit::ecsInternedKey(v, 5, "bee");
    // Type hash 0 marks an absent value. The key is still kept in the object, with a null
    // component, so code walking the components must test the pointer.
    cv::testkit::ecsChild(v, 0, BitWriter{});         // no value, no bits
    // The name has to come from the parser's table, which the previous use of index 5 filled. The
    // two keys therefore depend on their order: without the earlier text there would be nothing to
    // look up.
    cv::testkit::ecsInternedKey(v, 5, std::nullopt);  // known index: no text follows
    BitWriter arr;
    ecsCount(arr, 2);
    cv::testkit::ecsChild(arr, H("ecs::string"), text("x"));
    cv::testkit::ecsChild(arr, 0, BitWriter{});
    cv::testkit::ecsChild(v, H("ecs::Array"), arr);
    auto d = decode(h.p, "ecs::Object", v);
    // `bitCount` covers the nested array as well, so equality shows that the child values were
    // read to their exact ends.
    EXPECT_EQ(d.consumed, static_cast<std::int64_t>(v.bitCount()));
    const auto& obj = as<cs::ecs2::Object>(d);
    ASSERT_EQ(obj.Components.size(), 3u);
    EXPECT_EQ(obj.Components[0].Name, "a");
    EXPECT_EQ(*cs::ecs2::GetObjectData<std::int32_t>(obj, "a"), 7);
    EXPECT_EQ(obj.Components[1].Name, "bee");
    EXPECT_EQ(obj.Components[1].Comp, nullptr);
    EXPECT_EQ(obj.Components[2].Name, "bee");
    EXPECT_EQ(cs::ecs2::GetObjectData<std::int32_t>(obj, "bee"), nullptr) << "the first of a repeated name counts";
    const auto* inner = std::get_if<cs::ecs2::Array>(&obj.Components[2].Comp->Value);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->Elements.size(), 2u);
    EXPECT_EQ(std::get<std::string>(inner->Elements[0].Value), "x");
    // An absent value in an array is an element holding `std::monostate`, not a null pointer as in
    // an object, so positions in the array are kept.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(inner->Elements[1].Value));
    // Interned names stay in the parser after the decode has returned, so later values can refer
    // to the same index.
    EXPECT_EQ(h.p.InternedStrings.at(5), "bee");
}

TEST_F(ComponentTypes, ChildOfAnUnknownTypeHasNoSerializer) {
    BitWriter v;
    ecsCount(v, 1);
    cv::testkit::ecsChild(v, 0x1234, BitWriter{});
    auto d = decode(h.p, "ecs::Array", v);
    ASSERT_FALSE(d.comp.ok());
    // The hash is printed in decimal, 0x1234 = 4660. Nothing stands before the angle bracket
    // because no data component was named.
    EXPECT_EQ(d.comp.error().text(), "serializer not found for datacomponent <4660>");
}

TEST_F(ComponentTypes, RocketSerializerStepsOverItsRecord) {
    for (const char* type : {"Payload", "Bomb", "Rocket", "Jettisoned", "Torpedo"}) {
        BitWriter v;
        v.compressed(300).eid(1, 1).eid(2, 7).byte(9);
        for (int i = 0; i < 792; ++i) v.bits(1, 1);
        for (std::uint16_t m : {0, 3, 16}) {
            v.u16le(m);
            // The prefix is a bit count, but the data takes whole bytes: 0 gives 0 bits, 3 gives
            // (3 + 7) / 8 * 8 = 8, and 16 stays 16. The three values cover the empty, the rounded
            // and the exact case.
            for (unsigned i = 0; i < (m + 7u) / 8 * 8; ++i) v.bits(1, 1);
        }
        for (int i = 0; i < 112; ++i) v.bits(1, 1);
        auto d = decode(h.p, type, v);
        // All filler bits are ones, so a zero here shows that none of them leaks into the value;
        // the record is only stepped over.
        EXPECT_EQ(as<cs::ecs2::Rocket>(d).Womp, 0) << type;
        EXPECT_EQ(d.consumed, static_cast<std::int64_t>(v.bitCount())) << type;
    }
    // The length-prefixed parts are real reads: a cut record fails.
    BitWriter cut;
    cut.compressed(1).eid(1, 1).eid(2, 1).byte(0);
    for (int i = 0; i < 792; ++i) cut.bits(0, 1);
    // Announces 64 bits, of which only the trailing byte is there.
    cut.u16le(64);
    auto d = decode(h.p, "Rocket", cut);
    ASSERT_FALSE(d.comp.ok());
    EXPECT_EQ(d.comp.error().text(), "EOF");
}

TEST_F(ComponentTypes, CustomLoaders) {
    // transform: o = 1, s = 1 / o = 1, s = 0 / o = 0.
    struct TransformCase {
        const char* bits;
        std::int64_t consumed;
    };
    for (const TransformCase& c : {TransformCase{"1", 1 + 62 + 1 + 32 + 96}, TransformCase{"0", 1 + 288 + 96}}) {
        BitWriter v;
        v.bitText(c.bits);
        // Bit 0 is o, already written, so the loop starts at 1. With o = 1 the next 62 bits are
        // filler and bit 63 is s, the only other bit set. That case is 192 bits long and the o = 0
        // case is 385.
        for (int i = 1; i < c.consumed; ++i) v.bits(c.bits[0] == '1' && i == 63, 1);
        auto d = decode(h.p, "TMatrix", v, "transform");
        EXPECT_EQ(as<cs::ecs2::TMatrix>(d).V1.X, 0);
        EXPECT_EQ(d.consumed, c.consumed) << c.bits;
    }
    {
        BitWriter v;
        v.bits(1, 1);
        for (int i = 0; i < 62; ++i) v.bits(1, 1);
        // Without s the 32-bit part is left out, so the length drops from 192 to 160 bits.
        v.bits(0, 1);  // s = 0
        for (int i = 0; i < 96; ++i) v.bits(1, 1);
        EXPECT_EQ(decode(h.p, "TMatrix", v, "transform").consumed, 1 + 62 + 1 + 96);
    }
    struct HandleCase {
        std::vector<std::uint32_t> words;
        std::uint64_t handle;
    };
    // In the short form the low 11 bits hold one number and the bits above them the other: (3 <<
    // 11) | 5 gives 3 in the upper half and 5 - 1 = 4 in the lower. Bit 0x800000 means that a
    // second word follows and supplies the upper half, here 9, with 7 - 1 = 6 below. A zero word
    // wraps on the subtraction to all ones.
    const HandleCase handles[] = {
        {{(3u << 11) | 5u}, (std::uint64_t{3} << 32) + 5 - 1},
        {{0x800000u | 7u, 9u}, (std::uint64_t{9} << 32) + 7 - 1},
        {{0u}, ~std::uint64_t{0}},
    };
    for (const HandleCase& c : handles) {
        BitWriter v;
        for (auto w : c.words) v.u32le(w);
        auto d = decode(h.p, "uint32_t", v, "ri_extra__handle");
        // The loader named by the data component also changes the kind of the value: the type
        // given is `uint32_t`, but the result is 64 bits wide.
        EXPECT_EQ(as<std::uint64_t>(d), c.handle);
        EXPECT_EQ(d.consumed, static_cast<std::int64_t>(32 * c.words.size()));
    }
    {
        BitWriter v;
        // A zero second number ends the record. The third is not read and stays 0, so 16 bits are
        // consumed even though a trailing byte follows that could have been taken for it.
        v.compressed(1).compressed(0);
        auto d = decode(h.p, "uint32_t", v, "ri_extra__riSyncDesc");
        auto desc = as<cs::ecs2::RendInstDesc>(d);
        EXPECT_EQ(std::vector<std::uint32_t>({desc.V1, desc.V2, desc.V3}), std::vector<std::uint32_t>({1, 0, 0}));
        EXPECT_EQ(d.consumed, 16);
        BitWriter w;
        // With a non-zero second number the third is read as well. 300 does not fit in one byte,
        // so this also checks that a longer encoding leaves the reader at the right place for the
        // 3.
        w.compressed(1).compressed(300).compressed(3);
        desc = as<cs::ecs2::RendInstDesc>(decode(h.p, "uint32_t", w, "ri_extra__riSyncDesc"));
        EXPECT_EQ(std::vector<std::uint32_t>({desc.V1, desc.V2, desc.V3}), std::vector<std::uint32_t>({1, 300, 3}));
    }
}

TEST_F(ComponentTypes, ParserChoiceByDataComponent) {
    // A data component with a loader flag but no loader of its name has no parser of its own:
    // the type's parser is used.
    EXPECT_EQ(as<std::int32_t>(decode(h.p, "int", ints({4}), "loaderless")), 4);
    // A data component of a type outside the table falls back to the type given, which has
    // none either.
    auto d = decode(h.p, "NoSuchType", ints({4}), "mystery");
    ASSERT_FALSE(d.comp.ok());
    // The two parts of the message have different sources: the name is that of the data component,
    // the number is the hash of the type passed in.
    EXPECT_EQ(d.comp.error().text(),
              "serializer not found for datacomponent mystery<" + std::to_string(H("NoSuchType")) + ">");
    // Type hash 0: nothing at all, nothing read.
    Bytes none;
    cs::danet::BitReader r(none);
    // Type 0 wins over the data component, although one is named. The result is a success holding
    // no component, which callers must tell apart from an error; the empty reader would expose
    // most attempts to read a value.
    auto z = h.p.deserialize_init_component_typeless(r, 0, H("uid"));
    ASSERT_TRUE(z.ok());
    EXPECT_FALSE(z->has_value());
}

}  // namespace
