#include "base/text_match.h"

#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

TEST(WholeTextPattern, MatchesOnlyTheWholeText) {
    const WholeTextPattern version("^[0-9]+(?:\\.[0-9]+){2,4}$");
    const WholeTextPattern patch("^2\\.63\\.0\\.(0|[1-9][0-9]{0,5})$");
    struct Case {
        const WholeTextPattern& pattern;
        std::string text;
        bool match;
    } cases[] = {
        {version, "2.63.0.13", true},    {version, "1.2.3", true},        {version, "1.2", false},
        {version, "1.2.3.4.5.6", false}, {version, "2.63.0.13\n", false}, {version, " 2.63.0.13", false},
        {patch, "2.63.0.0", true},       {patch, "2.63.0.999999", true},  {patch, "2.63.0.1000000", false},
        {patch, "2.63.0.01", false},     {patch, "x2.63.0.1", false},     {patch, std::string("2.63.0.1\0", 9), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pattern.matches(c.text), c.match) << c.text;
}

TEST(WholeTextPattern, CapturesGroups) {
    const WholeTextPattern blow("^(.+) has delivered the (first strike|final blow)!$");
    auto groups = blow.capture("=ABC= pilot has delivered the final blow!");
    ASSERT_TRUE(groups.has_value());
    // Three entries for two groups: index 0 is the whole match.
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[1], "=ABC= pilot");
    EXPECT_EQ((*groups)[2], "final blow");
    EXPECT_FALSE(blow.capture("pilot has delivered the final blow!!x").has_value());
}

TEST(WholeTextPattern, LongTextsNeverMatchInsteadOfExhaustingTheStack) {
    const WholeTextPattern blow("^(.+) has delivered the (first strike|final blow)!$");
    const std::string tail = " has delivered the first strike!";
    // fits plus tail is exactly as long as the limit, which is therefore still allowed; the last
    // check adds one byte and fails.
    const std::string fits(WholeTextPattern::kDefaultMaxTextBytes - tail.size(), 'a');
    EXPECT_TRUE(blow.matches(fits + tail));
    // Long enough to overflow the stack of the standard matcher if it were run.
    const std::string huge(200'000, 'a');
    // The pattern itself would accept this text, so the length has to be checked before matching
    // starts.
    EXPECT_FALSE(blow.matches(huge + tail));
    EXPECT_FALSE(blow.capture(huge + tail).has_value());
    EXPECT_FALSE(blow.matches("a" + fits + tail));
}

}  // namespace
}  // namespace cv
