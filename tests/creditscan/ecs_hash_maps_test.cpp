/*
 * Checks how component hash maps are loaded from JSON: which names, definitions and parsers a
 * document yields, and which texts stop the load. Literal documents go through load(), which
 * passes their bytes to ParseComponentHashMaps and hands back either the maps or the error. One
 * test reads the fixture's own document through ReadComponentHashMaps, from a source that delivers
 * it in small pieces. The last test leaves the loader and runs nested child components through a
 * parser built on the fixture's maps, to pin the depth limit. Each test builds its own input, so
 * the tests share no state.
 */
#include "creditscan/wrpl/packet/parser/ecs2/hash_maps_file.h"

#include <gtest/gtest.h>

#include <string>

#include "creditscan/wrpl/packet/parser/ecs2/component_parsers.h"
#include "ecs_fixture.h"

namespace {

using cs::ecs2::ComponentHashMaps;

// The span only views the caller's characters, so the text has to live until the call returns.
cv::Result<ComponentHashMaps> load(std::string_view json) {
    return cs::ecs2::ParseComponentHashMaps(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(HashMaps, LoadsNamesDefinitionsAndBindsParsers) {
    auto m = load(R"({
        "components": {"0x10": "int", "0x0000ABCD": "ecs::string", "0x11": "SomethingElse", "0x12": "TMatrix"},
        "dataComponents": {
            "0x20": {"name": "uid", "comp": "0x10", "has_loader": false},
            "0x21": {"name": "transform", "comp": "0x12", "has_loader": true},
            "0x22": {"name": "ri_extra__handle", "comp": "0x10", "has_loader": false},
            "0x23": {"name": "no_loader_named_so", "comp": "0x10", "has_loader": true},
            "0x24": {"name": "odd", "comp": "0x11"},
            "0x25": {"name": "unknown_type", "comp": "0x99", "has_loader": false, "extra": 1}
        },
        "version": "ignored"
    })");
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->ComponentNames.at(0xABCD), "ecs::string");
    EXPECT_EQ(m->DataComponents.at(0x20).Name, "uid");
    EXPECT_EQ(m->DataComponents.at(0x20).ComponentHash, 0x10u);
    EXPECT_TRUE(m->DataComponents.at(0x21).CustomLoader);
    EXPECT_FALSE(m->DataComponents.at(0x24).CustomLoader) << "absent has_loader is false";

    // Type 0x11 has a name, SomethingElse, but gets no parser, so four named types give three
    // parsers.
    EXPECT_EQ(m->ComponentParsers.size(), 3u) << "int, ecs::string, TMatrix";
    EXPECT_FALSE(m->ComponentParsers.contains(0x11));
    EXPECT_EQ(m->DataComponentParsers.at(0x20).Func, cs::ecs2::FindComponentTypeParser("int"));
    EXPECT_EQ(m->DataComponentParsers.at(0x21).Func, &cs::ecs2::TransformParser);
    // The loader is used only when the file says the component has one.
    EXPECT_EQ(m->DataComponentParsers.at(0x22).Func, cs::ecs2::FindComponentTypeParser("int"));
    // has_loader is true here but no loader has this name. The component stays unbound although
    // its type 0x10 (int) has a parser: there is no fallback from loader to type.
    EXPECT_FALSE(m->DataComponentParsers.contains(0x23));
    // The definition itself is loaded, as the CustomLoader check above shows; only the binding is
    // absent, because type 0x11 has no parser.
    EXPECT_FALSE(m->DataComponentParsers.contains(0x24));
    // Type 0x99 is not listed under "components". That does not fail the load, and neither do the
    // unknown keys "extra" and "version".
    EXPECT_FALSE(m->DataComponentParsers.contains(0x25));
}

TEST(HashMaps, EmptyAndPartialDocuments) {
    auto empty = load("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->ComponentNames.empty());
    auto onlyTypes = load(R"({"components":{"0x1":"bool"}})");
    ASSERT_TRUE(onlyTypes.ok());
    EXPECT_EQ(onlyTypes->ComponentParsers.size(), 1u);
}

TEST(HashMaps, MalformedHashesStopTheLoad) {
    struct Case {
        std::string json;
        std::string error;
    };
    // A hash needs a lower-case "0x", at least one hex digit and a value that fits 32 bits;
    // 0x100000000 needs 33. A missing "comp" is reported as an empty text. The last row loads:
    // scanning takes 0x1 and stops at the quote.
    const Case cases[] = {
        {R"({"components":{"12":"int"}})", R"(not scanned hex number: "12")"},
        {R"({"components":{"0x":"int"}})", R"(not scanned hex number: "0x")"},
        {R"({"components":{"0xg1":"int"}})", R"(not scanned hex number: "0xg1")"},
        {R"({"components":{"0x100000000":"int"}})", R"(not scanned hex number: "0x100000000")"},
        {R"({"components":{"0X10":"int"}})", R"(not scanned hex number: "0X10")"},
        {R"({"dataComponents":{"zz":{"name":"a","comp":"0x1"}}})", R"(not scanned hex number: "zz")"},
        {R"({"dataComponents":{"0x1":{"name":"a","comp":"1"}}})", R"(not scanned hex number: "1")"},
        {R"({"dataComponents":{"0x1":{"name":"a"}}})", R"(not scanned hex number: "")"},
        {R"({"dataComponents":{"0x1":{"name":"a","comp":"0x1\"x"}}})", "ok"},
    };
    for (const Case& c : cases) {
        auto m = load(c.json);
        // Success is turned into the text "ok", so one table can hold accepted and refused
        // documents.
        EXPECT_EQ(m.ok() ? "ok" : m.error().text(), c.error) << c.json;
    }
    // Text after the number is ignored.
    auto tail = cs::ecs2::parseHexHash("0x1fzz");
    ASSERT_TRUE(tail.ok());
    EXPECT_EQ(*tail, 0x1Fu);
    EXPECT_EQ(*cs::ecs2::parseHexHash("0x00000000FFFFFFFF"), 0xFFFFFFFFu) << "leading zeros do not count";
}

TEST(HashMaps, DocumentsOfTheWrongShapeAreRefused) {
    const char* cases[] = {
        "", "not json", "[1,2]", R"({"components":[]})", R"({"components":{"0x1":5}})",
        R"({"dataComponents":{"0x1":"x"}})", R"({"dataComponents":{"0x1":{"name":1,"comp":"0x1"}}})",
        R"({"dataComponents":{"0x1":{"name":"a","comp":"0x1","has_loader":"yes"}}})",
    };
    // These failures carry the "hash maps: " prefix, unlike the bad hashes of the test above,
    // whose whole message is the scan error.
    for (const char* json : cases) {
        auto m = load(json);
        ASSERT_FALSE(m.ok()) << json;
        EXPECT_TRUE(m.error().text().starts_with("hash maps: ")) << m.error().text();
    }
}

// A byte source handing out a few bytes per call.
class SlowSource : public cs::ByteSource {
public:
    explicit SlowSource(std::string text) : text_(std::move(text)) {}
    // Gives at most 3 bytes per call, so a reader has to loop until the end: a 7-byte text arrives
    // as 3, 3 and 1. The end is an error result of the following call, not a count of 0.
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        if (pos_ == text_.size()) return cs::eofError();
        const std::size_t n = std::min<std::size_t>({dst.size(), 3, text_.size() - pos_});
        std::memcpy(dst.data(), text_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string text_;
    // Stays between 0 and text_.size(), so the subtraction in Read cannot wrap.
    std::size_t pos_ = 0;
};

TEST(HashMaps, ReadFromAByteSource) {
    SlowSource src(ecsfix::hashMapsJson());
    auto m = cs::ecs2::ReadComponentHashMaps(src);
    ASSERT_TRUE(m.ok()) << m.error().text();
    // The fixture's document lists each type of ComponentTypeTable plus NoSuchType, which gets no
    // parser. The number therefore moves with the table and must be updated when a type is added
    // there.
    EXPECT_EQ(m->ComponentParsers.size(), 55u);
    EXPECT_EQ(m->DataComponents.at(ecsfix::H("uid")).Name, "uid");
}

TEST(ChildComponents, NestingIsBounded) {
    using ecsfix::H;
    ecsfix::Harness h;
    // Arrays of one array each, 70 deep, around an int.
    ecsfix::BitWriter inner = ecsfix::i32(5);
    // Type of whatever inner holds at the moment. ecsChild writes it in front of the child, so it
    // may change to ecs::Array only after the wrapping.
    std::uint32_t type = H("int");
    for (int i = 0; i < 70; ++i) {
        ecsfix::BitWriter arr;
        cv::testkit::ecsCount(arr, 1);
        cv::testkit::ecsChild(arr, type, inner);
        inner = std::move(arr);
        type = H("ecs::Array");
    }
    auto bytes = inner.data();
    cs::danet::BitReader r(bytes);
    // The outermost array has no type hash of its own in the bytes, so its type is passed in. With
    // 70 levels the limit of 64 is passed before the int is reached.
    auto c = h.p.deserialize_init_component_typeless(r, H("ecs::Array"), 0);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text(), "child components nested deeper than 64");
    // The parser is usable afterwards: shallow nesting decodes.
    ecsfix::BitWriter shallow;
    cv::testkit::ecsCount(shallow, 1);
    cv::testkit::ecsChild(shallow, H("int"), ecsfix::i32(5));
    auto sb = shallow.data();
    cs::danet::BitReader r2(sb);
    EXPECT_TRUE(h.p.deserialize_init_component_typeless(r2, H("ecs::Array"), 0).ok());
}

}  // namespace
