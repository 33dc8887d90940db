#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <limits>

namespace cv {
namespace {

constexpr Nanos kMay1 = 1714587725 * kNanosPerSecond;  // 2024-05-01T18:22:05Z

TEST(Rfc3339, FormatsUtcWithTrimmedFraction) {
    struct Case {
        Nanos instant;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {kMay1, "2024-05-01T18:22:05Z"},
        {seconds(1714588812) + 500'000'000, "2024-05-01T18:40:12.5Z"},
        {kMay1 + 1, "2024-05-01T18:22:05.000000001Z"},
        {kMay1 + 120'000, "2024-05-01T18:22:05.00012Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {-kNanosPerSecond, "1969-12-31T23:59:59Z"},
        {seconds(951782400), "2000-02-29T00:00:00Z"},
        {seconds(-2203891200), "1900-03-01T00:00:00Z"},
        {std::numeric_limits<Nanos>::max(), "2262-04-11T23:47:16.854775807Z"},
        {std::numeric_limits<Nanos>::min(), "1677-09-21T00:12:43.145224192Z"},
    };
    // Instants before 1970 round down to the earlier second and the fraction counts forward: -1 is
    // second -1 plus 999999999 ns, hence 23:59:59.999999999. For the smallest instant that whole
    // second alone, -9223372037 s, lies below the 64-bit range and only the added fraction brings
    // it back, so the range must be judged on the sum.
    for (const Case& c : cases) {
        EXPECT_EQ(formatRfc3339(c.instant), c.text);
        Result<Nanos> back = parseRfc3339(c.text);
        ASSERT_TRUE(back.ok()) << c.text;
        EXPECT_EQ(*back, c.instant) << c.text;
    }
}

TEST(Rfc3339, FormatsWholeSeconds) {
    EXPECT_EQ(formatRfc3339Seconds(1714587725), "2024-05-01T18:22:05Z");
    EXPECT_EQ(formatRfc3339Seconds(0), "1970-01-01T00:00:00Z");
    // 4294967295 is 2^32 - 1, which a signed 32-bit count of seconds could not hold.
    EXPECT_EQ(formatRfc3339Seconds(4294967295), "2106-02-07T06:28:15Z");
    EXPECT_EQ(formatRfc3339Seconds(-1), "1969-12-31T23:59:59Z");
}

TEST(Rfc3339, ParsesOffsetsAndLowerCaseLetters) {
    struct Case {
        const char* text;
        Nanos instant;
    } cases[] = {
        {"2024-05-01T18:22:05Z", kMay1},
        {"2024-05-01t18:22:05z", kMay1},
        {"2024-05-01T20:22:05+02:00", kMay1},
        {"2024-05-01T13:52:05-04:30", kMay1},
        {"2024-05-02T00:22:05+06:00", kMay1},
        {"2024-05-01T18:22:05-00:00", kMay1},
        {"2024-05-01T18:22:05.1Z", kMay1 + 100'000'000},
        {"2024-05-01T18:22:05.000Z", kMay1},
        {"2024-05-01T19:22:05.123456789+01:00", kMay1 + 123'456'789},
        {"1800-01-01T00:00:00Z", seconds(-5364662400)},
    };
    // The offset is subtracted from the written time: 20:22:05+02:00 and 13:52:05-04:30 both mean
    // 18:22:05Z, and 00:22:05+06:00 on 2 May falls back to 1 May. Fraction digits are scaled by
    // their place, so .1 is 100000000 ns and not 1.
    for (const Case& c : cases) {
        Result<Nanos> got = parseRfc3339(c.text);
        ASSERT_TRUE(got.ok()) << c.text;
        EXPECT_EQ(*got, c.instant) << c.text;
    }
}

TEST(Rfc3339, RefusesMalformedAndOutOfRangeTexts) {
    const char* bad[] = {
        "",
        "2024-05-01",
        "2024-05-01 18:22:05Z",             // space instead of T
        "2024-05-01T18:22:05",              // no zone
        "2024-05-01T18:22:05+0200",         // offset without colon
        "2024-05-01T18:22:05+02",           // offset without minutes
        "2024-05-01T18:22:05.Z",            // empty fraction
        "2024-05-01T18:22:05.1234567891Z",  // ten fractional digits
        "2024-05-01T18:22:05,5Z",
        "2024-5-01T18:22:05Z",
        "24-05-01T18:22:05Z",
        "2024-13-01T18:22:05Z",
        "2024-00-01T18:22:05Z",
        "2024-04-31T18:22:05Z",
        "2023-02-29T00:00:00Z",  // not a leap year
        "1900-02-29T00:00:00Z",  // century, not a leap year
        "2024-05-00T18:22:05Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T18:60:05Z",
        "2024-05-01T18:22:60Z",  // leap seconds are refused
        "2024-05-01T18:22:05+24:00",
        "2024-05-01T18:22:05+02:60",
        "2024-05-01T18:22:05Zx",
        "2024-05-01T18:22:05Z ",
        " 2024-05-01T18:22:05Z",
        "+024-05-01T18:22:05Z",
        "9999-12-31T23:59:59Z",  // beyond the nanosecond range
        "0000-01-01T00:00:00Z",
        "1677-09-21T00:12:43.145224191Z",
        "2262-04-11T23:47:16.854775808Z",
    };
    for (const char* text : bad) {
        Result<Nanos> got = parseRfc3339(text);
        EXPECT_FALSE(got.ok()) << text;
    }
    EXPECT_EQ(parseRfc3339("2024-05-01 18:22:05Z").error().text(), "invalid time");
    EXPECT_EQ(parseRfc3339("0000-01-01T00:00:00Z").error().text(), "time out of range");
    EXPECT_TRUE(parseRfc3339("2024-02-29T00:00:00Z").ok());
    EXPECT_TRUE(parseRfc3339("2000-02-29T00:00:00Z").ok());
}

TEST(Rfc3339, RoundTripsAcrossManyInstants) {
    // Whole seconds on both sides of 1970 combined with fractions of every length.
    const Nanos fractions[] = {0, 1, 10, 999, 120'000, 5'000'000, 500'000'000, 999'999'999};
    // 6000000000 s is about 190 years on either side, well inside the 64-bit limit of about 292,
    // so neither the step nor the fraction can overflow. The step is no multiple of 60, so the
    // time of day changes from one round to the next. About 1516 seconds times 8 fractions are
    // tried.
    for (Nanos s = -seconds(6'000'000'000); s < seconds(6'000'000'000); s += seconds(7'919'003)) {
        for (Nanos f : fractions) {
            const Nanos t = s + f;
            Result<Nanos> back = parseRfc3339(formatRfc3339(t));
            ASSERT_TRUE(back.ok()) << formatRfc3339(t);
            ASSERT_EQ(*back, t) << formatRfc3339(t);
        }
    }
}

}  // namespace
}  // namespace cv
