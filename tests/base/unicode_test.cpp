#include "base/unicode.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(Unicode, GeneralCategories) {
    struct Case {
        char32_t cp;
        const char* category;
    } cases[] = {
        {U'A', "Lu"},     {U'z', "Ll"},     {U'0', "Nd"},    {U' ', "Zs"},   {0x0000, "Cc"}, {0x007F, "Cc"},
        {0x00AD, "Cf"},   {0x200B, "Cf"},   {0x2028, "Zl"},  {0x2029, "Zp"}, {0x0378, "Cn"}, {0x01C5, "Lt"},
        {0x0301, "Mn"},   {0x4E00, "Lo"},   {0x9FA5, "Lo"},  // inside a First/Last range
        {0xAC01, "Lo"},   {0xD800, "Cs"},   {0xDFFF, "Cs"},  {0xE000, "Co"}, {0xF8FF, "Co"}, {0x10FFFD, "Co"},
        {0x10FFFF, "Cn"}, {0x110000, "Cn"}, {0x1F600, "So"}, {U'$', "Sc"},
    };
    for (const Case& c : cases) EXPECT_EQ(generalCategory(c.cp), c.category) << std::hex << unsigned(c.cp);
}

TEST(Unicode, WhiteSpace) {
    for (char32_t cp : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                        char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x202F}, char32_t{0x3000}}) {
        EXPECT_TRUE(isWhiteSpace(cp)) << std::hex << unsigned(cp);
    }
    for (char32_t cp : {U'a', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0}}) {
        EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << unsigned(cp);
    }
}

TEST(Unicode, SimpleFolding) {
    struct Case {
        char32_t from;
        char32_t to;
    } cases[] = {
        {U'A', U'a'},     {U'a', U'a'},     {U'1', U'1'},       {0x212A, U'k'}, {0x017F, U's'},
        {0x03A3, 0x03C3}, {0x03C2, 0x03C3}, {0x0130, 0x0130},  // U+0130 folds only fully (status T/F)
        {0x1E9E, 0x00DF},                                      // capital sharp s, status S
        {0x00DF, 0x00DF}, {0x0410, 0x0430}, {0x10400, 0x10428},
    };
    for (const Case& c : cases) EXPECT_EQ(simpleFold(c.from), c.to) << std::hex << unsigned(c.from);
}

TEST(Unicode, EqualFold) {
    EXPECT_TRUE(equalFold("Pilot_One", "pILOT_oNE"));
    EXPECT_TRUE(equalFold("\u212Aelvin", "kELVIN"));
    EXPECT_TRUE(equalFold("\u03A3\u03C3\u03C2", "\u03C3\u03A3\u03A3"));
    EXPECT_TRUE(equalFold("\u017F", "S"));
    EXPECT_TRUE(equalFold("\u0416\u0443\u043A", "\u0436\u0423\u041A"));
    EXPECT_TRUE(equalFold("", ""));
    EXPECT_FALSE(equalFold("abc", "abcd"));
    EXPECT_FALSE(equalFold("abc", "abd"));
    EXPECT_FALSE(equalFold("\u0130", "i"));
    EXPECT_FALSE(equalFold("stra\u00DFe", "strasse"));  // full folding is not simple folding
    EXPECT_FALSE(equalFold("a\xff", "a\xff"));          // invalid UTF-8 never equals
    EXPECT_FALSE(equalFold("\xc0\x80", "\xc0\x80"));
    EXPECT_FALSE(equalFold("[", "{"));  // ASCII folds letters only
}

}  // namespace
}  // namespace cv
