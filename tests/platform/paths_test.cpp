/*
 * Runs path cleaning, joining, splitting and absoluteness checks over literal strings, with one
 * set of expectations for Windows and another for other systems, chosen by the preprocessor. Table
 * rows go through the functions that take one path, and the remaining expectations stand after the
 * loop.
 */
#include <gtest/gtest.h>

#include <string>

#include "collector/platform/platform.h"

namespace cv::platform {
namespace {

#ifndef _WIN32
TEST(Paths, CleanJoinBaseParent) {
    struct Case {
        const char* in;
        const char* clean;
        const char* base;
        // Compared after cleaning, so a row may hold the parent uncleaned: "a/../.." for
        // "a/../../b" is compared as "..".
        const char* parent;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b/c", "c", "/a/b"},
        {"/a//b/./c/", "/a/b/c", "c", "/a/b/c"},
        {"a/../../b", "../b", "b", "a/../.."},
        {"/../x", "/x", "x", "/.."},
        {"/a/b/../..", "/", "..", "/a/b/.."},
        {"", ".", ".", "."},
        {".", ".", ".", "."},
        {"/", "/", "/", "/"},
        {"x", "x", "x", "."},
        {"x/", "x", "x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanPath(c.in), c.clean);
        // The base name comes from the raw text: "/a/b/../.." gives ".." although its clean form
        // is "/".
        EXPECT_EQ(baseName(c.in), c.base);
        EXPECT_EQ(parentDir(c.in), cleanPath(c.parent));
    }
    EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a", "../b", "c/"), "/b/c");
    EXPECT_EQ(joinPath("", "WarThunder", "Replays"), "WarThunder/Replays");
    // Joining nothing but empty parts stays empty, unlike cleanPath(""), which gives ".".
    EXPECT_EQ(joinPath("", ""), "");
    EXPECT_TRUE(isAbsolute("/x"));
    EXPECT_FALSE(isAbsolute("x/y"));
    EXPECT_FALSE(isAbsolute(""));
    EXPECT_EQ(separator(), '/');
}
#else
TEST(Paths, CleanJoinBaseParent) {
    struct Case {
        const char* in;
        const char* clean;
        // True needs both a drive or share and a root: "C:a\\..\\b" lacks the root and "\\a" lacks
        // the drive.
        bool absolute;
    };
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a\\b", true},
        {"C:/a//b/./c/", "C:\\a\\b\\c", true},
        {"C:\\..\\x", "C:\\x", true},
        {"C:a\\..\\b", "C:b", false},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y", true},
        {"//server/share", "\\\\server\\share\\", true},
        {"\\a", "\\a", false},
        {"a/b", "a\\b", false},
        {"", ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanPath(c.in), c.clean);
        EXPECT_EQ(isAbsolute(c.in), c.absolute);
    }
    EXPECT_EQ(joinPath("C:\\Users", "x", "AppData"), "C:\\Users\\x\\AppData");
    EXPECT_EQ(baseName("C:\\a\\b.wrpl"), "b.wrpl");
    EXPECT_EQ(parentDir("C:\\a\\b.wrpl"), "C:\\a");
    // The backslash must stay, since "C:" alone means the current folder of that drive.
    EXPECT_EQ(parentDir("C:\\a"), "C:\\");
    EXPECT_EQ(separator(), '\\');
}
#endif

}  // namespace
}  // namespace cv::platform
