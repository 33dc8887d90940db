#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace cv {
namespace {

// appendJsonString appends to its target, so each call starts from a fresh string.
std::string quoted(std::string_view text, JsonEscaping escaping) {
    std::string out;
    appendJsonString(out, text, escaping);
    return out;
}

TEST(JsonWriter, EscapesStringsInBothModes) {
    struct Case {
        std::string in;
        const char* htmlSafe;
        const char* plain;
    } cases[] = {
        {"plain", R"("plain")", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
        {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
        {"\b\f\x01\x1f", R"("\u0008\u000c\u0001\u001f")", R"("\u0008\u000c\u0001\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")", R"("a\u0000b")"},
        {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")",
         R"("<a href=\"x\">&amp;</a>")"},
        {"\x7f", "\"\x7f\"", "\"\x7f\""},
        {"\u00e9\u03a3\u20ac\U0001F600", "\"\u00e9\u03a3\u20ac\U0001F600\"", "\"\u00e9\u03a3\u20ac\U0001F600\""},
        {"a\u2028b\u2029c", R"("a\u2028b\u2029c")", R"("a\u2028b\u2029c")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.in, JsonEscaping::html_safe), c.htmlSafe) << c.in;
        EXPECT_EQ(quoted(c.in, JsonEscaping::plain), c.plain) << c.in;
    }
}

TEST(JsonWriter, ReplacesInvalidUtf8WithReplacementCharacter) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong: neither byte can start a sequence
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xe2\x82", R"("\ufffd")"},                  // truncated at the end: one maximal subpart
        {"\xe2\x82x", R"("\ufffdx")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\x80\xe2\x82\xac", "\"\\ufffd\u20ac\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.in, JsonEscaping::html_safe), c.out);
}

TEST(JsonWriter, FormatsNumbersInShortestRoundTripForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e100, "1e+100"},
    };
    for (const Case& c : cases) {
        Result<std::string> text = formatJsonNumber(c.value);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, c.text);
        EXPECT_EQ(std::strtod(text->c_str(), nullptr), c.value) << c.text;
    }
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Result<std::string> text = formatJsonNumber(bad);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().text(), "json: unsupported value");
    }
}

TEST(JsonWriter, ManagesSeparatorsAndNulls) {
    JsonWriter w;
    w.beginObject()
        .member("s", "a<b")
        .member("i", std::int64_t{-9223372036854775807 - 1})
        .key("u")
        .unsignedInteger(18446744073709551615u)
        .member("f", 0.5)
        .member("b", false)
        .key("none")
        .optionalInteger(std::nullopt)
        .key("r")
        .optionalReal(std::nullopt)
        .key("o")
        .optionalBoolean(true)
        .key("arr")
        .beginArray()
        .integer(1)
        .beginObject()
        .endObject()
        .beginArray()
        .endArray()
        .null()
        .endArray()
        .key("raw")
        .raw(R"({"x":[1]})")
        .endObject();
    Result<std::string> text = w.result();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"s":"a\u003cb","i":-9223372036854775808,"u":18446744073709551615,"f":0.5,"b":false,)"
                     R"("none":null,"r":null,"o":true,"arr":[1,{},[],null],"raw":{"x":[1]}})");

    JsonWriter plain(JsonEscaping::plain);
    plain.beginObject().member("<k>", "a&b").key("n").beginObject().member("x", "<").endObject().endObject();
    EXPECT_EQ(plain.text(), R"({"<k>":"a&b","n":{"x":"<"}})");
}

TEST(JsonWriter, RecordsNonFiniteNumbersAndUnfinishedOutput) {
    JsonWriter w;
    // The NaN sits between two good numbers, so the fault must survive the later calls that
    // succeed.
    w.beginArray().real(1).real(std::nan("")).real(2).endArray();
    Result<std::string> text = w.result();
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), "json: unsupported value");

    // The object is never closed, so result() fails although every call so far was valid.
    JsonWriter open;
    open.beginObject().member("a", 1);
    EXPECT_FALSE(open.result().ok());
}

}  // namespace
}  // namespace cv
