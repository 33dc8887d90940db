/*
 * Checks how the platform layer creates, recognises, lists and removes folders, makes unique
 * names, holds a lock file and reads the environment. The folder tests work inside a temporary
 * folder that starts empty, so a listing can be compared name by name. Where links cannot be made,
 * a test skips only after its other checks have run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "tests/platform/temp_dir.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

using Folders = TempDirTest;

TEST_F(Folders, CreateDirsMakesOwnerOnlyParents) {
    const std::string deep = path("a/b/c");
    ASSERT_TRUE(createDirs(deep).ok());
    ASSERT_TRUE(createDirs(deep).ok());  // existing is fine
    // Every level is checked, since the parents made on the way need the same owner-only mode as
    // the last folder.
    for (const std::string& p : {path("a"), path("a/b"), deep}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(validDir(p));
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    }
    write("file", "x");
    // An existing name is accepted only when it is a folder.
    EXPECT_FALSE(createDirs(path("file")).ok());
    EXPECT_FALSE(createDirs(path("file/below")).ok());

    // The single-level call, unlike createDirs, reports an existing folder as an error.
    Status again = createDir(path("a"));
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().alreadyExists());
}

TEST_F(Folders, RealDirTest) {
    write("file", "x");
    ASSERT_TRUE(createDir(path("dir")).ok());
    EXPECT_TRUE(validDir(dir_));
    EXPECT_TRUE(validDir(path("dir")));
    EXPECT_FALSE(validDir(path("file")));
    EXPECT_FALSE(validDir(path("missing")));
    // The working folder, named relatively (the test folder may be on another drive).
    const std::string relative = ".";
    EXPECT_TRUE(fs::is_directory(relative));
    // Stricter than is_directory: the same name passes the line above but is refused for being
    // relative.
    EXPECT_FALSE(validDir(relative));

    if (Status made = testkit::makeDirLink(path("dir"), path("link")); !made.ok()) GTEST_SKIP() << made.error().text();
    EXPECT_FALSE(validDir(path("link")));
}

TEST_F(Folders, ListDirSortsByBytes) {
    // No two names differ in case only: Windows folders do not tell them apart.
    for (const char* name : {"b", "a0", "C", ".hidden", "a"}) write(name, "");
    ASSERT_TRUE(createDir(path("sub")).ok());
    Result<std::vector<std::string>> names = listDir(dir_);
    ASSERT_TRUE(names.ok());
    // Byte order puts the dot (46) before "C" (67) and "a" (97), and "a" before the longer "a0".
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "C", "a", "a0", "b", "sub"}));
    EXPECT_TRUE(listDir(path("missing")).error().notExist());
    EXPECT_FALSE(listDir(path("b")).ok());
}

TEST_F(Folders, RemoveTreeDoesNotFollowLinks) {
    ASSERT_TRUE(createDirs(path("outside")).ok());
    write("outside/keep", "x");
    ASSERT_TRUE(createDirs(path("tree/sub")).ok());
    write("tree/sub/file", "y");
    // Without links (Wine) the tree is still removed; the test then reports the skip.
    const Status linked = testkit::makeDirLink(path("outside"), path("tree/sub/link"));
    // The link inside the tree must go without its target being entered; otherwise outside/keep
    // would be lost.
    ASSERT_TRUE(removeTree(path("tree")).ok());
    EXPECT_TRUE(examine(path("tree")).error().notExist());
    EXPECT_EQ(contents("outside/keep"), "x");
    // A tree that is already gone counts as removed, unlike a missing file given to removeFile.
    EXPECT_TRUE(removeTree(path("tree")).ok());
    if (!linked.ok()) GTEST_SKIP() << linked.error().text();
}

TEST_F(Folders, UniqueNamesAndTempDirs) {
    const std::regex shape("^pre[0-9a-f]{16}\\.tmp$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string name = uniqueName("pre", ".tmp");
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        seen.insert(name);
    }
    // The set drops duplicates, so 100 entries mean that no name came twice.
    EXPECT_EQ(seen.size(), 100u);

    Result<std::string> a = makeTempDir(dir_, "t-");
    Result<std::string> b = makeTempDir(dir_, "t-");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(validDir(*a));
    EXPECT_EQ(parentDir(*a), dir_);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // check.
    EXPECT_EQ(baseName(*a).rfind("t-", 0), 0u);
    EXPECT_FALSE(makeTempDir(path("missing"), "t-").ok());
}

TEST_F(Folders, LockIsExclusiveUntilReleased) {
    const std::string lockPath = path("app.lock");
    {
        Result<FileLock> first = lockExclusive(lockPath);
        ASSERT_TRUE(first.ok()) << first.error().text();
        // Both attempts come from one process, so a lock owned per process, as POSIX record locks
        // are, would wrongly be granted again.
        Result<FileLock> second = lockExclusive(lockPath);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().text(), "lock held");

        // Moving the lock keeps it held.
        FileLock moved = std::move(*first);
        EXPECT_FALSE(lockExclusive(lockPath).ok());
    }
    // No explicit unlock: leaving the block destroyed the moved lock, and that alone must free it.
    Result<FileLock> after = lockExclusive(lockPath);
    EXPECT_TRUE(after.ok());
    EXPECT_TRUE(examine(lockPath)->type == FileType::regular);
}

TEST(Environment, GetEnv) {
    // An unset variable gives no value at all, which keeps it apart from one set to empty.
    EXPECT_FALSE(getEnv("CV_PLATFORM_TEST_SURELY_UNSET").has_value());
    std::optional<std::string> path = getEnv("PATH");
    EXPECT_TRUE(path.has_value() && !path->empty());
}

}  // namespace
}  // namespace cv::platform
