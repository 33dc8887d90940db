/*
 * Decodes component values from a bit stream into ComponentValue, with one parser function per
 * wire format, found by name in two constant tables. The parsers share a signature and a
 * BitReader, and each has to consume exactly its own encoding, because the next value starts where
 * it stops. Objects and arrays call back into PacketECSParser for their children, which makes
 * decoding recursive. Lists read a count first and hold it against the bits left before
 * allocating. Some parsers only step over their data and return a fixed value.
 */
#include "creditscan/wrpl/packet/parser/ecs2/component_parsers.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "creditscan/wrpl/packet/eid.h"
#include "creditscan/wrpl/packet/parser/ecs2/ecs_parser.h"

namespace cs::ecs2 {

using danet::BitReader;

namespace {

using ValueResult = cv::Result<ComponentValue>;

template <typename T>
ValueResult value(T&& v) {
    // Naming the decayed type selects that exact alternative of ComponentValue, so no conversion
    // can choose another one. A bool stays a bool, and the integer widths stay distinct.
    return ComponentValue(std::in_place_type<std::decay_t<T>>, std::forward<T>(v));
}

// N whole bytes at the current bit position.
template <std::size_t N>
cv::Result<std::array<std::uint8_t, N>> readBytes(BitReader& r) {
    std::array<std::uint8_t, N> b{};
    CV_TRY(danet::ReadWhole(r, b));
    return b;
}

template <typename U, std::size_t N>
U littleEndian(const std::array<std::uint8_t, N>& b) {
    U v = 0;
    // Runs from the last byte to the first, so the first ends up lowest: {0x34, 0x12} gives 0x12,
    // then 0x1234. The decrement inside the condition lets the unsigned index reach 0 without
    // wrapping in the body.
    for (std::size_t i = N; i-- > 0;) v = static_cast<U>(v << 8 | b[i]);
    return v;
}

template <typename U>
cv::Result<U> readUnsigned(BitReader& r) {
    auto b = readBytes<sizeof(U)>(r);
    if (!b.ok()) return b.error();
    return littleEndian<U>(*b);
}

cv::Result<bool> readBit(BitReader& r) {
    auto v = ReadSmallBits(r, 1);
    if (!v.ok()) return v.error();
    return *v != 0;
}

// The scalar reads of the table, each member whole-byte little-endian in order.
template <typename T>
cv::Result<T> readScalar(BitReader& r);

template <>
cv::Result<std::uint8_t> readScalar<std::uint8_t>(BitReader& r) { return readUnsigned<std::uint8_t>(r); }
template <>
cv::Result<std::uint16_t> readScalar<std::uint16_t>(BitReader& r) { return readUnsigned<std::uint16_t>(r); }
template <>
cv::Result<std::uint32_t> readScalar<std::uint32_t>(BitReader& r) { return readUnsigned<std::uint32_t>(r); }
template <>
cv::Result<std::uint64_t> readScalar<std::uint64_t>(BitReader& r) { return readUnsigned<std::uint64_t>(r); }

// Assembles the bytes in the unsigned type of the same width and converts at the end, so the top
// bit becomes the sign: 0xFF read as int8_t is -1.
template <typename S>
cv::Result<S> readSigned(BitReader& r) {
    auto u = readUnsigned<std::make_unsigned_t<S>>(r);
    if (!u.ok()) return u.error();
    return static_cast<S>(*u);
}
template <>
cv::Result<std::int8_t> readScalar<std::int8_t>(BitReader& r) { return readSigned<std::int8_t>(r); }
template <>
cv::Result<std::int16_t> readScalar<std::int16_t>(BitReader& r) { return readSigned<std::int16_t>(r); }
template <>
cv::Result<std::int32_t> readScalar<std::int32_t>(BitReader& r) { return readSigned<std::int32_t>(r); }
template <>
cv::Result<std::int64_t> readScalar<std::int64_t>(BitReader& r) { return readSigned<std::int64_t>(r); }

template <>
cv::Result<float> readScalar<float>(BitReader& r) {
    auto u = readUnsigned<std::uint32_t>(r);
    if (!u.ok()) return u.error();
    // Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.0.
    return std::bit_cast<float>(*u);
}

// Records read member by member: F are the member types in order.
template <typename Rec, typename M, std::size_t... I>
cv::Result<Rec> readMembers(BitReader& r, std::index_sequence<I...>) {
    std::array<M, sizeof...(I)> m{};
    for (auto& x : m) {
        auto v = readScalar<M>(r);
        if (!v.ok()) return v.error();
        x = *v;
    }
    // The values fill Rec in declaration order, so the order of its members must be the wire
    // order, and the index sequence must be as long as Rec has members.
    return Rec{m[I]...};
}

template <>
cv::Result<Point2> readScalar<Point2>(BitReader& r) { return readMembers<Point2, float>(r, std::make_index_sequence<2>{}); }
template <>
cv::Result<Point3> readScalar<Point3>(BitReader& r) { return readMembers<Point3, float>(r, std::make_index_sequence<3>{}); }
template <>
cv::Result<Point4> readScalar<Point4>(BitReader& r) { return readMembers<Point4, float>(r, std::make_index_sequence<4>{}); }
template <>
cv::Result<IPoint2> readScalar<IPoint2>(BitReader& r) { return readMembers<IPoint2, std::int32_t>(r, std::make_index_sequence<2>{}); }
template <>
cv::Result<IPoint3> readScalar<IPoint3>(BitReader& r) { return readMembers<IPoint3, std::int32_t>(r, std::make_index_sequence<3>{}); }
template <>
cv::Result<IPoint4> readScalar<IPoint4>(BitReader& r) { return readMembers<IPoint4, std::int32_t>(r, std::make_index_sequence<4>{}); }
template <>
cv::Result<E3DColor> readScalar<E3DColor>(BitReader& r) {
    return readMembers<E3DColor, std::uint8_t>(r, std::make_index_sequence<4>{});
}
template <>
cv::Result<TMatrix> readScalar<TMatrix>(BitReader& r) {
    TMatrix m;
    // Twelve floats in all, one vector after another from V1 to V4. A failure part way drops the
    // whole matrix.
    for (Point3* v : {&m.V1, &m.V2, &m.V3, &m.V4}) {
        auto p = readScalar<Point3>(r);
        if (!p.ok()) return p.error();
        *v = *p;
    }
    return m;
}

template <typename T>
ValueResult scalarParser(BitReader& r, PacketECSParser&) {
    auto v = readScalar<T>(r);
    if (!v.ok()) return v.error();
    return value(std::move(*v));
}

// A count whose elements cannot fit in what is left is refused before anything is reserved.
cv::Status checkCount(const BitReader& r, std::uint64_t count, std::uint64_t minBitsEach) {
    const std::uint64_t left = r.remainingBits();
    // Dividing avoids the overflow that count * minBitsEach could have with a huge count. With 100
    // bits left and 32 per element, 3 passes and 4 is refused. The minimum must not be zero.
    if (count > left / minBitsEach) {
        return cv::Error("count " + std::to_string(count) + " does not fit in the " + std::to_string(left) +
                         " bits left");
    }
    return cv::okStatus();
}

cv::Result<std::uint64_t> readCount(BitReader& r, std::uint64_t minBitsEach) {
    auto n = r.ReadCompressed();
    if (!n.ok()) return n.error();
    CV_TRY(checkCount(r, *n, minBitsEach));
    return *n;
}

template <typename T>
ValueResult listParser(BitReader& r, PacketECSParser&) {
    // The size in memory stands in for the size on the wire, so T should have no padding: a larger
    // sizeof would refuse lists that do fit.
    auto n = readCount(r, sizeof(T) * 8);
    if (!n.ok()) return n.error();
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto v = readScalar<T>(r);
        if (!v.ok()) return v.error();
        out.push_back(*v);
    }
    return value(std::move(out));
}

// Discards n bits with a real read: short data fails with the end-of-input error, leaving the
// reader at the end.
cv::Status discardBits(BitReader& r, std::uint64_t n) {
    // Compared up front because the amount comes from the data. The reader is moved to the end
    // even on failure, so nothing after the short field can be taken for a value.
    const std::uint64_t left = r.remainingBits();
    if (n <= left) {
        r.IgnoreBits(n);
        return cv::okStatus();
    }
    r.IgnoreBits(left);
    return eofError();
}

// Minimum encoded sizes of the elements that are not fixed-width numbers.
constexpr std::uint64_t kMinTextBits = 8;         // the NUL byte
constexpr std::uint64_t kMinEidBits = 16;         // short form
constexpr std::uint64_t kMinChildBits = 32;       // the type hash
// 41 bits for a pair: 9 for the shortest key and 32 for the hash of the child. Raising any of
// these minimums above the true shortest encoding would make readCount reject valid data.
constexpr std::uint64_t kMinObjectPairBits = 9 + kMinChildBits;  // literal key of nothing
constexpr std::uint64_t kPartIdBits = 6;
// Eight 6-bit ids fill 48 bits, exactly six bytes, which is why the list is counted in units of
// eight.
constexpr std::uint64_t kPartIdsPerUnit = 8;

}  // namespace

ValueResult StorageParser(BitReader& r, PacketECSParser&) {
    auto n = r.ReadCompressed();
    if (!n.ok()) return n.error();
    // The length is in bits and comes from the stream, so it is checked before the buffer is sized
    // from it. A length that is too large ends like a short read, with the reader at the end of
    // the data.
    if (*n > r.remainingBits()) {
        r.IgnoreBits(r.remainingBits());
        return eofError();
    }
    // Read straight into the value: no intermediate buffer.
    UnitStorage s;
    // Rounds up to whole bytes: 13 bits need 2.
    s.Raw.resize(static_cast<std::size_t>((*n + 7) / 8));
    auto got = r.ReadBitsInto(static_cast<std::size_t>(*n), s.Raw);
    if (!got.ok()) return got.status.error();
    return value(std::move(s));
}

// Has no failing result, unlike BoolListParser, which passes the error of an unreadable bit on.
ValueResult BoolParser(BitReader& r, PacketECSParser&) {
    // An unreadable bit counts as false.
    auto b = readBit(r);
    return value(b.ok() && *b);
}

ValueResult EidParser(BitReader& r, PacketECSParser&) {
    auto id = packet::ReadEID(r);
    if (!id.ok()) return id.error();
    return value(std::uint64_t{*id});
}

ValueResult StringParser(BitReader& r, PacketECSParser&) {
    std::string s;
    CV_TRY(read_string(r, s));
    return value(std::move(s));
}

ValueResult ObjectParser(BitReader& r, PacketECSParser& p) {
    // The count covers key and child pairs, each at least kMinObjectPairBits long, which bounds
    // the reservation below.
    auto n = readCount(r, kMinObjectPairBits);
    if (!n.ok()) return n.error();
    Object obj;
    obj.Components.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        NamedComponent nc;
        // The key comes before its child on the wire, so the two reads cannot be swapped. An error
        // in either one abandons the object with the pairs already gathered.
        CV_TRY(p.read_istring(r, nc.Name));
        auto child = p.deserialize_child_component(r);
        if (!child.ok()) return child.error();
        // A child can be read successfully and still have no value. The name is then kept with a
        // null Comp, so users of Object must test the pointer.
        if (*child) nc.Comp = std::make_unique<Component>(std::move(**child));
        obj.Components.push_back(std::move(nc));
    }
    return value(std::move(obj));
}

ValueResult ArrayParser(BitReader& r, PacketECSParser& p) {
    auto n = readCount(r, kMinChildBits);
    if (!n.ok()) return n.error();
    Array arr;
    arr.Elements.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto child = p.deserialize_child_component(r);
        if (!child.ok()) return child.error();
        // A child without a value becomes an empty Component instead of being left out, so that an
        // element's index still equals its position on the wire.
        arr.Elements.push_back(*child ? std::move(**child) : Component{});
    }
    return value(std::move(arr));
}

ValueResult StringListParser(BitReader& r, PacketECSParser&) {
    auto n = readCount(r, kMinTextBits);
    if (!n.ok()) return n.error();
    // All strings are created empty up front and filled in place. The count is at most one per 8
    // bits left, since even an empty string takes its NUL byte.
    std::vector<std::string> out(static_cast<std::size_t>(*n));
    for (std::string& s : out) CV_TRY(read_string(r, s));
    return value(std::move(out));
}

ValueResult EidListParser(BitReader& r, PacketECSParser&) {
    // Ids vary in length, so the shortest form is used for the check. It can let through a count
    // that still runs out of data, and the read in the loop reports that.
    auto n = readCount(r, kMinEidBits);
    if (!n.ok()) return n.error();
    std::vector<std::uint64_t> out;
    out.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto id = packet::ReadEID(r);
        if (!id.ok()) return id.error();
        out.push_back(*id);
    }
    return value(std::move(out));
}

ValueResult BoolListParser(BitReader& r, PacketECSParser&) {
    // At one bit per element the check is exact: a count that passes has all its bits present.
    auto n = readCount(r, 1);
    if (!n.ok()) return n.error();
    std::vector<bool> out(static_cast<std::size_t>(*n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto b = readBit(r);
        if (!b.ok()) return b.error();
        out[i] = *b;
    }
    return value(std::move(out));
}

ValueResult DmPartIdListParser(BitReader& r, PacketECSParser&) {
    auto units = readCount(r, kPartIdBits * kPartIdsPerUnit);
    if (!units.ok()) return units.error();
    // The multiplication cannot overflow, because readCount has already limited the units to a
    // 48th of the bits left. A count of 2 gives 16 ids read from 96 bits.
    std::vector<PartId> out(static_cast<std::size_t>(*units * kPartIdsPerUnit));
    for (PartId& id : out) {
        auto v = ReadSmallBits(r, kPartIdBits);
        if (!v.ok()) return v.error();
        id.Value = static_cast<std::uint8_t>(*v);
    }
    return value(std::move(out));
}

ValueResult DmPartIdParser(BitReader& r, PacketECSParser&) {
    auto v = ReadSmallBits(r, kPartIdBits);
    if (!v.ok()) return v.error();
    // Six bits give values from 0 to 63, so the narrowing loses nothing.
    return value(PartId{static_cast<std::uint8_t>(*v)});
}

// Walks over the record to leave the reader behind it and keeps none of the contents: the result
// is the same Rocket{0} for any input that can be read.
ValueResult RocketSerializer(BitReader& r, PacketECSParser&) {
    auto n = r.ReadCompressed();
    if (!n.ok()) return n.error();
    // The ids take 2 to 4 bytes each, so they have to be decoded to find where they end, even
    // though the values are dropped.
    for (int i = 0; i < 2; ++i) {
        auto id = packet::ReadEID(r);
        if (!id.ok()) return id.error();
    }
    auto b = r.ReadByte();
    if (!b.ok()) return b.error();
    r.IgnoreBits(792);
    for (int i = 0; i < 3; ++i) {
        auto m = ReadSmallBits(r, 16);
        if (!m.ok()) return m.error();
        // Each of the three blocks is preceded by its length in bits and takes up whole bytes: a
        // length of 13 skips 16 bits, and 0 skips none. Widening to 64 bits comes before the
        // addition.
        CV_TRY(discardBits(r, (std::uint64_t{*m} + 7) / 8 * 8));
    }
    r.IgnoreBits(112);
    return value(Rocket{0});
}

ValueResult RendInstDescParser(BitReader& r, PacketECSParser&) {
    RendInstDesc d;
    auto v1 = r.ReadCompressed();
    if (!v1.ok()) return v1.error();
    auto v2 = r.ReadCompressed();
    if (!v2.ok()) return v2.error();
    d.V1 = static_cast<std::uint32_t>(*v1);
    d.V2 = static_cast<std::uint32_t>(*v2);
    // The third number is on the wire only when the second is not zero. Reading it regardless
    // would eat into the next value, and without it V3 keeps its default.
    if (d.V2 != 0) {
        auto v3 = r.ReadCompressed();
        if (!v3.ok()) return v3.error();
        d.V3 = static_cast<std::uint32_t>(*v3);
    }
    return value(d);
}

// Only steps over the data and returns a default TMatrix. The first bit picks the form: when set,
// the value takes 160 bits, or 192 if the second flag is set too, and when clear it takes 385,
// flags included.
ValueResult TransformParser(BitReader& r, PacketECSParser&) {
    auto o = readBit(r);
    if (!o.ok()) return o.error();
    if (*o) {
        r.IgnoreBits(62);
        auto s = readBit(r);
        if (!s.ok()) return s.error();
        if (*s) r.IgnoreBits(32);
    } else {
        r.IgnoreBits(288);
    }
    r.IgnoreBits(96);
    return value(TMatrix{});
}

ValueResult RendInstSerializer(BitReader& r, PacketECSParser&) {
    auto w = readUnsigned<std::uint32_t>(r);
    if (!w.ok()) return w.error();
    std::uint64_t instance = 0;
    std::uint64_t type = 0;
    // Bit 23 marks the long form, with the instance in the 23 bits below it and the type in a
    // second word. The short form packs both into one word: 0x1803 has instance 3 in its low 11
    // bits and type 3 above them.
    if (*w & 0x800000u) {
        instance = *w & 0x7FFFFFu;
        auto t = readUnsigned<std::uint32_t>(r);
        if (!t.ok()) return t.error();
        type = *t;
    } else {
        instance = *w & 0x7FFu;
        type = *w >> 11;
    }
    // The type goes into the upper 32 bits and the instance, less one, below: type 3 with instance
    // 3 gives 0x300000002. The arithmetic is unsigned and 64 bits wide, so zero for both gives all
    // ones.
    return value(std::uint64_t{(type << 32) + instance - 1});
}

namespace {

// The names are lookup keys and must match the requested type name character for character.
// Several names may share a parser, and the template argument fixes the element type that is read.
constexpr ComponentTypeEntry kTypeTable[] = {
    {"FlightModelWrapStorageComponent", StorageParser},
    {"HeavyVehicleModelStorageComponent", StorageParser},
    {"WarShipModelStorageComponent", StorageParser},
    {"InfantryTroopStorageComponent", StorageParser},
    {"HumanStorageComponent", StorageParser},
    {"WalkerVehicleStorageComponent", StorageParser},
    {"FortificationModelStorageComponent", StorageParser},
    {"LightVehicleModelStorageComponent", StorageParser},
    {"BarrageBalloonStorageComponent", StorageParser},
    {"bool", BoolParser},
    {"float", scalarParser<float>},
    {"ecs::EntityId", EidParser},
    {"TMatrix", scalarParser<TMatrix>},
    {"E3DCOLOR", scalarParser<E3DColor>},
    {"int", scalarParser<std::int32_t>},
    {"uint32_t", scalarParser<std::uint32_t>},
    {"Point2", scalarParser<Point2>},
    {"Point3", scalarParser<Point3>},
    {"Point4", scalarParser<Point4>},
    {"IPoint2", scalarParser<IPoint2>},
    {"IPoint3", scalarParser<IPoint3>},
    {"IPoint4", scalarParser<IPoint4>},
    {"ecs::string", StringParser},
    {"ecs::Object", ObjectParser},
    {"ecs::Array", ArrayParser},
    {"ecs::UInt8List", listParser<std::uint8_t>},
    {"ecs::UInt16List", listParser<std::uint16_t>},
    {"ecs::UInt32List", listParser<std::uint32_t>},
    {"ecs::UInt64List", listParser<std::uint64_t>},
    {"ecs::StringList", StringListParser},
    {"ecs::EidList", EidListParser},
    {"ecs::FloatList", listParser<float>},
    {"ecs::Point2List", listParser<Point2>},
    {"ecs::Point3List", listParser<Point3>},
    {"ecs::Point4List", listParser<Point4>},
    {"ecs::IPoint2List", listParser<IPoint2>},
    {"ecs::IPoint3List", listParser<IPoint3>},
    {"ecs::IPoint4List", listParser<IPoint4>},
    {"ecs::BoolList", BoolListParser},
    {"ecs::TMatrixList", listParser<TMatrix>},
    {"ecs::ColorList", listParser<E3DColor>},
    {"ecs::Int8List", listParser<std::int8_t>},
    {"ecs::Int16List", listParser<std::int16_t>},
    {"ecs::IntList", listParser<std::int32_t>},
    {"ecs::Int64List", listParser<std::int64_t>},
    {"dm::PartIdList", DmPartIdListParser},
    {"uint8_t", scalarParser<std::uint8_t>},
    {"uint16_t", listParser<std::uint16_t>},
    {"dm::PartId", DmPartIdParser},
    {"Payload", RocketSerializer},
    {"Bomb", RocketSerializer},
    {"Rocket", RocketSerializer},
    {"Jettisoned", RocketSerializer},
    {"Torpedo", RocketSerializer},
    {"BufferedHudData", listParser<std::uint8_t>},
};
// Has to be changed together with the table, so that an entry cannot be lost or added unnoticed.
static_assert(std::size(kTypeTable) == 55);

// A separate set of keys for values whose encoding differs from the general one: "transform" uses
// the flagged form of TransformParser, while the type TMatrix is read as twelve plain floats.
constexpr ComponentTypeEntry kCustomLoaders[] = {
    {"ri_extra__riSyncDesc", RendInstDescParser},
    {"transform", TransformParser},
    {"ri_extra__handle", RendInstSerializer},
};

// Scans in table order, so the first of two equal names would win. An unknown name gives nullptr,
// which callers must test for before calling the result.
ComponentParserFunc find(std::span<const ComponentTypeEntry> table, std::string_view name) {
    for (const ComponentTypeEntry& e : table) {
        if (e.Name == name) return e.Parser;
    }
    return nullptr;
}

}  // namespace

// The span refers to a constant array with static lifetime, so it can be kept for as long as the
// program runs.
std::span<const ComponentTypeEntry> ComponentTypeTable() { return kTypeTable; }
ComponentParserFunc FindComponentTypeParser(std::string_view typeName) { return find(kTypeTable, typeName); }
std::span<const ComponentTypeEntry> CustomLoaderTable() { return kCustomLoaders; }
ComponentParserFunc FindCustomLoader(std::string_view name) { return find(kCustomLoaders, name); }

}  // namespace cs::ecs2
