/*
 * Checks the exact text that writeTrace makes from nested trace objects and lists. Values are
 * built with chained set calls, written once and compared byte for byte. Names come out in byte
 * order whatever the order of the calls, so the trace of equal contents is the same text.
 */
#include "creditscan/main/trace_json.h"

#include <gtest/gtest.h>

namespace {

using cs::probe::TraceList;
using cs::probe::TraceObject;
using cs::probe::TraceValue;
using cs::probe::writeTrace;

TEST(TraceJson, IndentsSortsByBytesAndEndsWithLineFeed) {
    TraceObject inner;
    inner.set("b", true).set("a", std::int64_t{-3});
    TraceObject fields;
    // Names sort as texts, not as numbers: "11" comes before "2".
    for (const char* k : {"4", "11", "2", "1", "3"}) fields.set(k, true);
    TraceObject root;
    root.set("zeta", std::uint64_t{18446744073709551615ull})
        .set("Alpha", "x")  // capitals sort before lower case
        .set("list", TraceList{TraceValue(1), TraceValue(inner)})
        .set("fields", fields)
        .set("empty_list", TraceList{})
        .set("empty_object", TraceObject{})
        .set("_under", false);
    EXPECT_EQ(writeTrace(root),
              "{\n"
              "  \"Alpha\": \"x\",\n"
              "  \"_under\": false,\n"
              "  \"empty_list\": null,\n"
              "  \"empty_object\": {},\n"
              "  \"fields\": {\n"
              "    \"1\": true,\n"
              "    \"11\": true,\n"
              "    \"2\": true,\n"
              "    \"3\": true,\n"
              "    \"4\": true\n"
              "  },\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": -3,\n"
              "      \"b\": true\n"
              "    }\n"
              "  ],\n"
              "  \"zeta\": 18446744073709551615\n"
              "}\n");
}

TEST(TraceJson, EscapesTexts) {
    TraceObject root;
    root.set("t", std::string("<a&b>\"q\"\\\n\x01") + "\xff" + "\xce\xb1");
    EXPECT_EQ(writeTrace(root), "{\n  \"t\": \"\\u003ca\\u0026b\\u003e\\\"q\\\"\\\\\\n\\u0001\\ufffd\xce\xb1\"\n}\n");
}

TEST(TraceJson, SetReplacesAndNonAsciiNamesSortAfterAscii) {
    TraceObject root;
    // The second "k" replaces the value 1 with 3 and adds no second member.
    root.set("k", 1).set("\xce\xb1", 2).set("k", 3);
    EXPECT_EQ(writeTrace(root), "{\n  \"k\": 3,\n  \"\xce\xb1\": 2\n}\n");
}

}  // namespace
