/*
 * Checks UTF-8 validation, decoding and encoding, and the conversions to and from UTF-16, with
 * code points taken from both sides of the limits. Text that is well formed has to survive the
 * round trip unchanged. What has no encoding comes out as U+FFFD.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(Utf8, ValidatesByTheUnicodeRules) {
    struct Case {
        // A std::string, so that a NUL can sit inside: that case passes its length, 10, because
        // the literal alone would end at the NUL.
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string("nul\0inside", 10), true},
        {"\xc2\x80", true},  // U+0080, smallest two-byte
        {"\xdf\xbf", true},
        {"\xe0\xa0\x80", true},  // U+0800
        {"\xed\x9f\xbf", true},  // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},  // U+E000, just above them
        {"\xef\xbf\xbf", true},
        {"\xf0\x90\x80\x80", true},  // U+10000
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xc0\x80", false},         // overlong NUL
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},      // overlong three-byte
        {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte
        {"\xed\xa0\x80", false},      // U+D800
        {"\xed\xbf\xbf", false},      // U+DFFF
        {"\xf4\x90\x80\x80", false},  // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\x80", false},  // lone continuation
        {"\xc2", false},  // truncated
        {"\xe2\x82", false},
        {"\xf0\x9f\x98", false},
        {"\xe2\x82"
         "a",
         false},
        {"ok\xe2\x82\xac", true},
    };
    for (const Case& c : cases) EXPECT_EQ(validUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, DecodesAndEncodesCodePoints) {
    const std::string text = "a\u00e9\u20ac\U0001F600";
    const std::vector<char32_t> cps = decodeUtf8(text);
    EXPECT_EQ(cps, (std::vector<char32_t>{U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}));
    std::string back;
    for (char32_t cp : cps) appendUtf8(back, cp);
    EXPECT_EQ(back, text);
    std::string bad;
    // A surrogate and a value above U+10FFFF are each replaced, not skipped, hence two U+FFFD.
    appendUtf8(bad, 0xD800);
    appendUtf8(bad, 0x110000);
    EXPECT_EQ(bad, "\uFFFD\uFFFD");
}

TEST(Utf8, ConvertsToAndFromUtf16) {
    const std::string text = "C:\\Users\\\u00e9l\u00e8ve\\\U0001F600";
    const std::u16string wide = utf8ToUtf16(text);
    EXPECT_EQ(wide, u"C:\\Users\\\u00e9l\u00e8ve\\\U0001F600");
    EXPECT_EQ(utf16ToUtf8(wide), text);

    // The literal is split because \xff would otherwise take the b as another hex digit. The
    // truncated E2 82 gives one U+FFFD, not one per byte.
    EXPECT_EQ(utf8ToUtf16("a\xff"
                          "b\xe2\x82"),
              u"a\uFFFDb\uFFFD");
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
    EXPECT_EQ(utf16ToUtf8(lone), "x\uFFFDy\uFFFD");
    // A low surrogate before a high one makes no pair, so both are replaced.
    const char16_t reversed[] = {0xDC00, 0xD800, 0};
    EXPECT_EQ(utf16ToUtf8(reversed), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace cv
