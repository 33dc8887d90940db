/*
 * Checks the platform layer's file calls against real files in a temporary folder: what an
 * examination reports, when two examinations count as the same unchanged file, and how names are
 * created, linked, replaced and read. A test usually lays out files with the fixture, makes the
 * call under test, then looks at the folder again by examining a path or reading its contents.
 * Refusals are checked for what they leave behind as well as for their error. Tests that need
 * symbolic links skip themselves where links cannot be made, and the pipe and permission checks
 * are built only outside Windows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "testkit/replay_builder.h"
#include "tests/platform/temp_dir.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

using Files = TempDirTest;

TEST_F(Files, ExamineTellsTypeSizeAndTime) {
    write("file", "hello");
    ASSERT_TRUE(createDir(path("dir")).ok());
#ifndef _WIN32
    // A named pipe is neither file, folder nor link, so it must come back as other.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
#endif

    struct Case {
        const char* name;
        FileType type;
    };
    const Case cases[] = {
        {"file", FileType::regular},
        {"dir", FileType::directory},
#ifndef _WIN32
        {"fifo", FileType::other},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FileInfo> info = examine(path(c.name));
        ASSERT_TRUE(info.ok()) << info.error().text();
        EXPECT_EQ(info->type, c.type);
    }

    Result<FileInfo> file = examine(path("file"));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->size, 5);

    // Modification times keep sub-second precision (100 ns steps, the coarsest file system here).
    ASSERT_TRUE(testkit::setModified(path("file"), 1'700'000'000'123'456'700).ok());
    file = examine(path("file"));
    ASSERT_TRUE(file.ok());
    // The stamp is a whole number of 100 ns steps, so it must return exactly. Kept to the
    // millisecond only, it would come back as 1'700'000'000'123'000'000.
    EXPECT_EQ(file->modified, 1'700'000'000'123'456'700);
}

TEST_F(Files, ExamineDoesNotFollowLinks) {
    write("file", "hello");
    ASSERT_TRUE(createDir(path("dir")).ok());
    // All three links are attempted before the loop looks at the first result; if one cannot be
    // made, the whole test is skipped.
    for (Status made : {testkit::makeFileLink(path("file"), path("link-to-file")),
                        testkit::makeDirLink(path("dir"), path("link-to-dir")),
                        testkit::makeFileLink(path("missing"), path("dangling"))}) {
        if (!made.ok()) GTEST_SKIP() << made.error().text();
    }
    // The dangling link is the sharpest case: following it would report a missing path, while
    // examining the link itself succeeds.
    for (const char* name : {"link-to-file", "link-to-dir", "dangling"}) {
        SCOPED_TRACE(name);
        Result<FileInfo> info = examine(path(name));
        ASSERT_TRUE(info.ok()) << info.error().text();
        EXPECT_EQ(info->type, FileType::link);
        // A link is never the same unchanged file, not even as itself.
        EXPECT_FALSE(same(*info, *info));
    }
    // The link has an identity of its own, not its target's.
    Result<FileInfo> file = examine(path("file"));
    Result<FileInfo> link = examine(path("link-to-file"));
    ASSERT_TRUE(file.ok() && link.ok());
    EXPECT_FALSE(link->identity == file->identity);
}

TEST_F(Files, MissingPathsAreNotExist) {
    write("file", "x");
    // The last path goes through a regular file as if it were a folder. POSIX has a separate error
    // for that, yet it must count as not existing too.
    for (const std::string& missing : {path("nothing"), path("nothing/below"), path("file/below")}) {
        SCOPED_TRACE(missing);
        Result<FileInfo> info = examine(missing);
        ASSERT_FALSE(info.ok());
        EXPECT_TRUE(info.error().notExist());
        EXPECT_NE(info.error().text().find(missing), std::string::npos) << info.error().text();
        Result<File> opened = openRead(missing);
        ASSERT_FALSE(opened.ok());
        EXPECT_TRUE(opened.error().notExist());
    }
    // The same words on every system, so the tools print the same lines.
    EXPECT_EQ(examine(path("nothing")).error().text(), "lstat " + path("nothing") + ": no such file or directory");
}

TEST_F(Files, SameNeedsIdentitySizeAndTime) {
    write("a", "12345");
    Result<FileInfo> before = examine(path("a"));
    ASSERT_TRUE(before.ok());
    // Handed to each change below, so that a change can put the recorded time back and leave just
    // one property different.
    const Nanos stamp = before->modified;

    EXPECT_TRUE(same(*before, *before));
    Result<FileInfo> again = examine(path("a"));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(same(*before, *again));

    // A hard link is the same file.
    ASSERT_TRUE(hardLink(path("a"), path("a-link")).ok());
    Result<FileInfo> linked = examine(path("a-link"));
    ASSERT_TRUE(linked.ok());
    EXPECT_TRUE(same(*before, *linked));

    // The lambdas capture nothing, which lets them convert to plain function pointers; the fixture
    // is therefore passed in as t.
    struct Change {
        const char* what;
        void (*apply)(Files& t, Nanos stamp);
    };
    const Change changes[] = {
        {"replaced by rename with equal size and time",
         [](Files& t, Nanos s) {
             // Five bytes, like "12345", and given the same time below, so only the identity can
             // tell the two files apart.
             t.write("b", "abcde");
             ASSERT_TRUE(testkit::setModified(t.path("b"), s).ok());
             ASSERT_TRUE(renameOver(t.path("b"), t.path("a")).ok());
         }},
        {"size changed, time kept",
         [](Files& t, Nanos s) {
             // Resizing from 5 to 6 bytes also moves the modification time, so the next line
             // restores it and only the size differs.
             fs::resize_file(t.path("a"), 6);
             ASSERT_TRUE(testkit::setModified(t.path("a"), s).ok());
         }},
        {"time changed, size kept",
         [](Files& t, Nanos s) {
             // The smallest step every file system here keeps: 100 ns.
             ASSERT_TRUE(testkit::setModified(t.path("a"), s + 100).ok());
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Start each change from a fresh "a" with the recorded stamp.
        ASSERT_TRUE(removeTree(path("a")).ok());
        write("a", "12345");
        ASSERT_TRUE(testkit::setModified(path("a"), stamp).ok());
        Result<FileInfo> start = examine(path("a"));
        ASSERT_TRUE(start.ok());
        // Confirms that the stamp was restored exactly, so a difference found later comes from the
        // change and not from the setup.
        ASSERT_EQ(start->modified, before->modified);

        change.apply(*this, stamp);
        Result<FileInfo> after = examine(path("a"));
        ASSERT_TRUE(after.ok());
        EXPECT_FALSE(same(*start, *after));
    }

    ASSERT_TRUE(createDir(path("d")).ok());
    Result<FileInfo> dir = examine(path("d"));
    ASSERT_TRUE(dir.ok());
    // A folder, like a link, is not the same unchanged file even when compared with itself.
    EXPECT_FALSE(same(*dir, *dir));
    EXPECT_FALSE(same(*dir, *before));
}

TEST_F(Files, CreateExclusiveRefusesAnyExistingName) {
    write("taken", "original");
    ASSERT_TRUE(createDir(path("folder")).ok());
    for (const char* name : {"taken", "folder"}) {
        SCOPED_TRACE(name);
        Result<File> file = createExclusive(path(name));
        ASSERT_FALSE(file.ok());
        EXPECT_TRUE(file.error().alreadyExists()) << file.error().text();
    }
    // The refused create must neither truncate nor rewrite the file that holds the name.
    EXPECT_EQ(contents("taken"), "original");

    write("new", "");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries. 0600
    // lets the owner read and write, and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(Files, CreateExclusiveRefusesADanglingLink) {
    if (Status made = testkit::makeFileLink(path("elsewhere"), path("dangling")); !made.ok()) {
        GTEST_SKIP() << made.error().text();
    }
    // A create that followed the link would find its target missing and succeed. The link itself
    // has to count as the existing name.
    Result<File> file = createExclusive(path("dangling"));
    ASSERT_FALSE(file.ok());
    EXPECT_TRUE(file.error().alreadyExists()) << file.error().text();
    // Nothing was written through the dangling link.
    EXPECT_TRUE(examine(path("elsewhere")).error().notExist());
}

TEST_F(Files, HardLinkNeverReplaces) {
    write("source", "new content");
    write("target", "kept");
    // Unlike renameOver, which replaces its target, a hard link to a taken name has to fail.
    Status linked = hardLink(path("source"), path("target"));
    ASSERT_FALSE(linked.ok());
    EXPECT_TRUE(linked.error().alreadyExists()) << linked.error().text();
    EXPECT_EQ(contents("target"), "kept");

    ASSERT_TRUE(hardLink(path("source"), path("fresh")).ok());
    EXPECT_EQ(contents("fresh"), "new content");
    // One identity under both names shows a second name for the same file; a copy would have the
    // same content but another identity.
    EXPECT_TRUE(examine(path("fresh"))->identity == examine(path("source"))->identity);

    Status missing = hardLink(path("absent"), path("other"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist());
}

TEST_F(Files, RenameOverReplacesAndRemoveRemoves) {
    write("from", "new");
    write("to", "old");
    ASSERT_TRUE(renameOver(path("from"), path("to")).ok());
    EXPECT_EQ(contents("to"), "new");
    EXPECT_TRUE(examine(path("from")).error().notExist());
    ASSERT_TRUE(removeFile(path("to")).ok());
    EXPECT_TRUE(examine(path("to")).error().notExist());
    // Removing a file twice is an error, but one the caller can recognise as already gone.
    EXPECT_TRUE(removeFile(path("to")).error().notExist());
}

TEST_F(Files, ReadsAtOffsets) {
    // Larger than one read of the kernel's pipe or page size, with a position-dependent pattern.
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    // The pattern repeats every 251 bytes (0, 131, 11, ...), which does not divide a 4096-byte
    // page, so a block read from the wrong page does not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    write("big", bytes);

    Result<File> file = openRead(path("big"));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->examine()->size, static_cast<std::int64_t>(bytes.size()));

    // A buffer 100 bytes longer than the file, so the count returned has to be the bytes read and
    // not the room offered.
    std::vector<std::uint8_t> all(bytes.size() + 100);
    Result<std::size_t> n = file->readAt(0, all);
    ASSERT_TRUE(n.ok());
    ASSERT_EQ(*n, bytes.size());
    EXPECT_EQ(std::string(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(*n)), bytes);

    std::vector<std::uint8_t> part(10);
    ASSERT_TRUE(file->readExactAt(1000, part).ok());
    EXPECT_EQ(std::string(part.begin(), part.end()), bytes.substr(1000, 10));
    // Only 5 bytes remain for a buffer of 10. The exact read must fail here instead of returning a
    // short piece.
    Status past = file->readExactAt(static_cast<std::int64_t>(bytes.size()) - 5, part);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().text(), "unexpected end of file");
    // Reading right at the end gives zero bytes and no error.
    EXPECT_EQ(*file->readAt(static_cast<std::int64_t>(bytes.size()), part), 0u);

    // Sequential reads continue where the previous one ended.
    std::vector<std::uint8_t> first(4), second(4);
    // Starts at byte 0: the reads at offsets above must not have moved the sequential position.
    // The second read then gets bytes 4 to 7.
    ASSERT_EQ(*file->read(first), 4u);
    ASSERT_EQ(*file->read(second), 4u);
    EXPECT_EQ(std::string(second.begin(), second.end()), bytes.substr(4, 4));
}

TEST_F(Files, ReadFileBoundsAndRefusesFolders) {
    write("ten", "0123456789");
    EXPECT_EQ(*readFile(path("ten"), 10), "0123456789");
    // The bound is inclusive: 10 bytes pass a limit of 10, and a limit of 9 gives an error, not
    // the first 9 bytes.
    Result<std::string> big = readFile(path("ten"), 9);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text(), "file too large");
    ASSERT_TRUE(createDir(path("dir")).ok());
    EXPECT_FALSE(readFile(path("dir"), 100).ok());
#ifndef _WIN32
    // A pipe must not hang the reader.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A plain open of a pipe for reading waits for a writer, and none exists here.
    EXPECT_FALSE(readFile(path("fifo"), 100).ok());
#endif
}

}  // namespace
}  // namespace cv::platform
