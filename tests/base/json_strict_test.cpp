#include "base/json_strict.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(StrictJson, AcceptsOneValueWithTrailingWhiteSpace) {
    // The string member holds a brace, an escaped quote and a bracket, so a scanner that looked
    // for the closing bracket without tracking strings would end the value too early.
    Result<Json> v = parseStrictJson(" {\"a\":[1,\"}\\\"]\"]}\r\n\t ", 100);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ((*v)["a"][1], "}\"]");
    // The size limit is inclusive: "null" is 4 bytes against a limit of 4. White space counts too,
    // as "-12.5e3 " needs all 8 bytes with its final space, and "{}  " in the next test is refused
    // at a limit of 3 although its value takes 2.
    EXPECT_TRUE(parseStrictJson("null", 4).ok());
    EXPECT_TRUE(parseStrictJson("-12.5e3 ", 8).ok());
}

TEST(StrictJson, RefusesEachFaultWithItsOwnText) {
    struct Case {
        const char* text;
        std::size_t max;
        const char* error;
    } cases[] = {
        {"{}  ", 3, "json too large"},
        {"{\"a\":1} {}", 100, "unexpected trailing data"},
        {"[1]]", 100, "unexpected trailing data"},
        {"1 2", 100, "unexpected trailing data"},
        {"123abc", 100, "unexpected trailing data"},
        {"truex", 100, "invalid json"},
        {"-", 100, "invalid json"},
        {"{\"a\":1} x", 100, "unexpected trailing data"},
        {"", 100, "invalid json"},
        {"   ", 100, "invalid json"},
        {"{\"a\":1", 100, "invalid json"},
        {"{\"a\":}", 100, "invalid json"},
        {"[1,]", 100, "invalid json"},
        {"tru", 100, "invalid json"},
        {"\"open", 100, "invalid json"},
        {"{'a':1}", 100, "invalid json"},
        {"{\"a\":1,\"a\":2}", 100, "json: duplicate field \"a\""},
        {"{\"o\":{\"k\":1,\"k\":1}}", 100, "json: duplicate field \"k\""},
    };
    // The error depends on whether a complete value came first. In "123abc" the number 123 is
    // complete, so the rest is trailing data, while "truex" is a broken literal and so invalid
    // json. Repeated names are refused at any depth shown, even when both values are equal.
    for (const Case& c : cases) {
        Result<Json> v = parseStrictJson(c.text, c.max);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
    // The same name in sibling objects is not a repetition.
    EXPECT_TRUE(parseStrictJson(R"([{"k":1},{"k":2},{"o":{"k":3},"k":4}])", 100).ok());
}

TEST(StrictJson, FirstValueReportsWhereItEnded) {
    Result<FirstJsonValue> first = parseFirstJsonValue("  {\"a\":\"x}\"} {\"b\":2}");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->value["a"], "x}");
    // The offset counts the leading white space: 2 spaces plus the 10 bytes of the object give 12.
    // The brace inside the string does not end the value.
    EXPECT_EQ(first->consumed, 12u);

    Result<FirstJsonValue> number = parseFirstJsonValue("42\n");
    ASSERT_TRUE(number.ok());
    EXPECT_EQ(number->value, 42);
    // The rest is tested for white space instead of fixing consumed at 2, so the parser may stop
    // before or after the newline.
    EXPECT_TRUE(onlyJsonWhiteSpace(std::string_view("42\n").substr(number->consumed)));

    // A broken first value is a decode error, not trailing data.
    EXPECT_FALSE(parseFirstJsonValue("{\"a\":tru} {}").ok());
    EXPECT_FALSE(parseFirstJsonValue("{\"a\":1").ok());
    EXPECT_FALSE(onlyJsonWhiteSpace(" x"));
    EXPECT_TRUE(onlyJsonWhiteSpace(""));
}

TEST(StrictObject, ReadsDeclaredMembersAndRefusesTheRest) {
    Result<Json> v =
        parseStrictJson(R"({"s":"t","i":-3,"u":7,"n":1.5,"b":true,"o":{},"a":[],"oi":null,"ot":"x"})", 1000);
    ASSERT_TRUE(v.ok());
    StrictObject o(*v);
    EXPECT_EQ(o.text("s"), "t");
    EXPECT_EQ(o.integer("i"), -3);
    EXPECT_EQ(o.unsignedInteger("u"), 7u);
    EXPECT_EQ(o.number("n"), 1.5);
    EXPECT_TRUE(o.boolean("b"));
    EXPECT_TRUE(o.object("o").is_object());
    EXPECT_TRUE(o.array("a").is_array());
    EXPECT_EQ(o.optionalInteger("oi"), std::nullopt);
    EXPECT_EQ(o.optionalText("ot"), "x");
    EXPECT_EQ(o.optionalBoolean("absent", false), std::nullopt);
    EXPECT_TRUE(o.finish().ok());

    StrictObject partial(*v);
    (void)partial.text("s");
    Status st = partial.finish();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "json: unknown field \"a\"");
}

TEST(StrictObject, RefusesMembersOfTheWrongType) {
    struct Case {
        const char* json;
        int accessor;  // 0 integer, 1 unsigned, 2 text, 3 boolean, 4 optional integer, 5 number
        const char* error;
    } cases[] = {
        {R"({"x":1.5})", 0, "json: field \"x\" must be an integer"},
        {R"({"x":1e3})", 0, "json: field \"x\" must be an integer"},
        {R"({"x":1.0})", 0, "json: field \"x\" must be an integer"},
        {R"({"x":"1"})", 0, "json: field \"x\" must be an integer"},
        {R"({"x":9223372036854775808})", 0, "json: field \"x\" is out of range"},
        {R"({"x":-1})", 1, "json: field \"x\" must be a non-negative integer"},
        {R"({"x":2.0})", 1, "json: field \"x\" must be a non-negative integer"},
        {R"({"x":1})", 2, "json: field \"x\" must be a string"},
        {R"({"x":null})", 2, "json: field \"x\" must be a string"},
        {R"({"x":0})", 3, "json: field \"x\" must be a boolean"},
        {R"({"x":1.5})", 4, "json: field \"x\" must be an integer"},
        {R"({"x":"1"})", 5, "json: field \"x\" must be a number"},
        {R"({})", 0, "json: missing field \"x\""},
        {R"({})", 4, "json: missing field \"x\""},
        {R"([])", 0, "json: expected an object"},
    };
    // An integer is judged by how it is written, not by its value: 1.0 and 1e3 are refused
    // although both are whole. 9223372036854775808 is one above the largest signed 64-bit integer,
    // so it gets the range error and not the type error.
    for (const Case& c : cases) {
        Result<Json> v = parseStrictJson(c.json, 100);
        ASSERT_TRUE(v.ok()) << c.json;
        StrictObject o(*v);
        // A failing accessor still returns a neutral value (0, empty text or false), so callers
        // can read all members first and check only finish(). That value cannot be told from real
        // data until finish() has been asked.
        switch (c.accessor) {
            case 0: EXPECT_EQ(o.integer("x"), 0); break;
            case 1: EXPECT_EQ(o.unsignedInteger("x"), 0u); break;
            case 2: EXPECT_EQ(o.text("x"), ""); break;
            case 3: EXPECT_FALSE(o.boolean("x")); break;
            case 4: (void)o.optionalInteger("x"); break;
            case 5: EXPECT_EQ(o.number("x"), 0); break;
        }
        Status st = o.finish();
        ASSERT_FALSE(st.ok()) << c.json;
        EXPECT_EQ(st.error().text(), c.error) << c.json;
    }
}

TEST(StrictObject, KeepsTheFirstFault) {
    Result<Json> v = parseStrictJson(R"({"a":"x","b":1,"c":2})", 100);
    ASSERT_TRUE(v.ok());
    // Three faults are waiting here: "a" is no integer, "b" is no string and "c" is never read.
    // Only the one met first is reported, so the order of the accessor calls decides the message.
    StrictObject o(*v);
    (void)o.integer("a");
    (void)o.text("b");
    Status st = o.finish();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "json: field \"a\" must be an integer");
}

TEST(LenientJson, ReadsAnyValueAndRefusesBrokenText) {
    Result<Json> v = parseLenientJson(R"({"known":1,"extra":{"deep":[true]}})");
    ASSERT_TRUE(v.ok());
    // Unlike with StrictObject, the unread member "extra" is no error here.
    EXPECT_EQ((*v)["known"], 1);
    EXPECT_FALSE(parseLenientJson("{").ok());
}

// The whole text as parseAnswerJson reads it, or its first value as parseFirstAnswerValue does.
Result<Json> readAnswer(const std::string& text, bool first) {
    if (!first) return parseAnswerJson(text);
    Result<FirstJsonValue> v = parseFirstAnswerValue(text + " ");
    if (!v.ok()) return v.error();
    return std::move(v->value);
}

// How each number of an outside answer reads: what a double holds reads as that double, what lies
// beyond the largest finite one reads as the infinity of its sign, and the rest of the text
// reads as it would without it.
TEST(AnswerJson, NumbersBeyondADoubleReadAsInfinityOfTheirSign) {
    const double inf = std::numeric_limits<double>::infinity();
    const double max = std::numeric_limits<double>::max();
    struct Case {
        const char* number;
        const char* kind;  // "float", "integer" or "unsigned"
        double value;
    } cases[] = {
        {"1e400", "float", inf},
        {"-1e400", "float", -inf},
        {"1E+400", "float", inf},
        {"1.7976931348623157e308", "float", max},
        {"-1.7976931348623157e308", "float", -max},
        {"1.7976931348623158e308", "float", max},  // rounds down to the largest double
        {"1.8e308", "float", inf},
        {"-1.8e308", "float", -inf},
        {"0.0000000000000000000001e331", "float", inf},
        {"100000e304", "float", inf},
        {"1e99999999999999999999", "float", inf},
        {"-0", "integer", 0},
        {"-0.0", "float", 0},
        {"1e-400", "float", 0},
        {"-1e-400", "float", 0},
        {"123456789e-99999999999999999999", "float", 0},
        {"9223372036854775807", "unsigned", 9223372036854775807.0},
        {"9223372036854775808", "unsigned", 9223372036854775808.0},
        {"-9223372036854775808", "integer", -9223372036854775808.0},
        {"18446744073709551615", "unsigned", 18446744073709551615.0},
        {"18446744073709551616", "float", 18446744073709551616.0},
        {"-9223372036854775809", "float", -9223372036854775809.0},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(R"({"before":"1e400","n":)") + c.number + R"(,"after":[2,-1e400,3]})";
        for (bool first : {false, true}) {
            const Result<Json> read = readAnswer(text, first);
            ASSERT_TRUE(read.ok()) << c.number;
            const Json& n = (*read)["n"];
            const std::string kind = n.is_number_unsigned()  ? "unsigned"
                                     : n.is_number_integer() ? "integer"
                                     : n.is_number_float()   ? "float"
                                                             : "other";
            EXPECT_EQ(kind, c.kind) << c.number;
            EXPECT_EQ(n.get<double>(), c.value) << c.number;
            EXPECT_EQ((*read)["before"], "1e400") << c.number;
            EXPECT_EQ((*read)["after"][0], 2) << c.number;
            EXPECT_EQ((*read)["after"][1].get<double>(), -inf) << c.number;
            EXPECT_EQ((*read)["after"][2], 3) << c.number;
        }
        // Our own files keep refusing what a double cannot hold.
        EXPECT_EQ(parseStrictJson(c.number, 1000).ok(), std::isfinite(c.value)) << c.number;
        EXPECT_EQ(parseLenientJson(c.number).ok(), std::isfinite(c.value)) << c.number;
    }
}

TEST(AnswerJson, BrokenTextStaysBroken) {
    // What is not a JSON number is not made one by reading huge numbers leniently.
    for (const char* text : {"[01e400]", "[1.e400]", "[.1e400]", "[1e400.5]", "[+1e400]", "[1e400", "[1e400 1]",
                             "[1e400x]", "{\"a\":1e400,}", "[--1e400]", "[1e+-400]", "1e400 2"}) {
        EXPECT_FALSE(parseAnswerJson(text).ok()) << text;
    }
    Result<FirstJsonValue> first = parseFirstAnswerValue("{\"a\":1e400} {\"b\":2}");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->consumed, 11u);
    EXPECT_FALSE(parseFirstAnswerValue(R"({"a":1e400,"a":1})").ok());  // repeated names still refused
    Result<Json> repeated = parseAnswerJson(R"({"a":1e400,"a":1})");
    ASSERT_TRUE(repeated.ok());  // the game's answers keep their last value, as before
    EXPECT_EQ((*repeated)["a"], 1);
    // Inside strings, escapes included, nothing is a number.
    Result<Json> strings = parseAnswerJson(R"(["\"1e400", "\\", 1e400, "x\\\"-1e400"])");
    ASSERT_TRUE(strings.ok());
    EXPECT_EQ((*strings)[0], "\"1e400");
    EXPECT_EQ((*strings)[1], "\\");
    EXPECT_EQ((*strings)[2].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*strings)[3], "x\\\"-1e400");
    // A number of 400 digits is as large as 1e400.
    EXPECT_EQ((*parseAnswerJson("[" + std::string(1, '9') + std::string(399, '0') + "]"))[0].get<double>(),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ((*parseAnswerJson("[0." + std::string(399, '0') + "1]"))[0].get<double>(), 0);
}

TEST(StrictElements, DecodesInOrderAndStopsAtTheFirstFault) {
    std::vector<std::int64_t> seen;
    // The callback's own error comes back from decodeEachElement unchanged, without the list name
    // added.
    auto collect = [&](const Json& element) -> Status {
        if (!element.is_number_integer()) return Error("not a number");
        seen.push_back(element.get<std::int64_t>());
        return okStatus();
    };
    EXPECT_TRUE(decodeEachElement(Json::parse("[3,1,2]"), "list", collect).ok());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 1, 2}));

    seen.clear();
    // Elements before the fault have already been handed over: 7 stays in seen, "x" fails and 9 is
    // not visited. Callers that need all or nothing must drop the partial result themselves.
    Status bad = decodeEachElement(Json::parse("[7,\"x\",9]"), "list", collect);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "not a number");
    EXPECT_EQ(seen, (std::vector<std::int64_t>{7}));

    for (const char* text : {"{}", "1", "\"[]\"", "null"}) {
        Status st = decodeEachElement(Json::parse(text), "list", collect);
        ASSERT_FALSE(st.ok()) << text;
        EXPECT_EQ(st.error().text(), "json: field \"list\" must be an array") << text;
    }
    // The fourth argument lets null stand for a list without elements; it does not admit other
    // types, so {} is still refused.
    EXPECT_TRUE(decodeEachElement(Json(nullptr), "list", collect, true).ok());
    EXPECT_FALSE(decodeEachElement(Json::parse("{}"), "list", collect, true).ok());
}

}  // namespace
}  // namespace cv
