// Outside texts on the page: a table of hostile names, each escaped so that it stays text.
#include <gtest/gtest.h>

#include <string>

#include "collector/report/html_text.h"
#include "collector/report/page_policy.h"

namespace cv::report {
namespace {

TEST(HtmlText, HostileNamesStayText) {
    struct row {
        std::string in;
        std::string out;
    };
    const row rows[] = {
        {"Bf 109 F-4", "Bf 109 F-4"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"' onmouseover='x", "&#39; onmouseover=&#39;x"},
        {"&amp; &lt;", "&amp;amp; &amp;lt;"},
        {"-TAG-<b>", "-TAG-&lt;b&gt;"},
        {"Πιλότος «Α»", "Πιλότος «Α»"},  // Greek and other valid UTF-8 pass unchanged
        {"a\tb\nc", "a b c"},
        {std::string("nul\0byte", 8),
         "nul\xEF\xBF\xBD"
         "byte"},
        {"esc\x1b[31m", "esc\xEF\xBF\xBD[31m"},
        {"bad \xC0\xAF utf-8", "bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8"},
        {"c1 \xC2\x85 next-line", "c1 \xEF\xBF\xBD next-line"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {"</title><script>", "&lt;/title&gt;&lt;script&gt;"},
        {"]]><!--", "]]&gt;&lt;!--"},
    };
    for (const row& r : rows) EXPECT_EQ(htmlText(r.in), r.out) << r.in;
}

TEST(PagePolicy, HashSourcesAreTheBase64OfTheSha256) {
    // The digests of "" and "abc" as a browser computes them for a policy.
    EXPECT_EQ(hashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(hashSource("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(PagePolicy, AllowsNothingButTheGivenScriptAndStyle) {
    const std::string policy = pagePolicy("let a = 1;", "body{}");
    EXPECT_EQ(policy, "default-src 'none'; script-src " + hashSource("let a = 1;") + "; style-src " +
                          hashSource("body{}") + "; base-uri 'none'; form-action 'none'");
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

}  // namespace
}  // namespace cv::report
