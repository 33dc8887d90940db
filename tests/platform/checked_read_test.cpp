// The one checked read of a trusted file and its digest: what each kind of path gives, the bound
// to the byte, and a file swapped between the examination and the open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "tests/platform/temp_dir.h"

namespace cv::platform {
namespace {

namespace fs = std::filesystem;

using CheckedRead = TempDirTest;

TEST_F(CheckedRead, EachPathGivesItsOwnFault) {
    write("ten", "0123456789");
    write("empty", "");
    ASSERT_TRUE(createDir(path("dir")).ok());
    const bool linked = testkit::makeFileLink(path("ten"), path("link")).ok();

    struct readCase {
        const char* name;
        readBounds bounds;
        readFault fault;
    } cases[] = {
        {"ten", {.limit = 10}, readFault::none},     // exactly the bound
        {"ten", {.limit = 9}, readFault::tooLarge},  // one byte over it
        {"ten", {.limit = 10, .refuseEmpty = true, .unchanged = true}, readFault::none},
        {"missing", {.limit = 10}, readFault::examine},
        {"dir", {.limit = 1 << 20}, readFault::notRegular},
        {"link", {.limit = 1 << 20}, readFault::notRegular},
        {"empty", {.limit = 10}, readFault::none},
        {"empty", {.limit = 10, .refuseEmpty = true}, readFault::empty},
    };
    for (const readCase& c : cases) {
        if (std::string(c.name) == "link" && !linked) continue;  // no links under Wine
        SCOPED_TRACE(c.name);
        const checkedRead read = readChecked(path(c.name), c.bounds);
        const checkedRead digest = digestChecked(path(c.name), c.bounds);
        EXPECT_EQ(read.fault, c.fault) << read.error.text();
        EXPECT_EQ(digest.fault, c.fault) << digest.error.text();
        if (c.fault == readFault::none) {
            // The digest is the SHA-256 of exactly the bytes the read gives.
            EXPECT_EQ(read.bytes, std::string(c.name) == "ten" ? "0123456789" : "");
            EXPECT_EQ(digest.bytes, sha256Hex(read.bytes));
        } else {
            EXPECT_FALSE(read.error.text().empty());
        }
    }
    EXPECT_TRUE(readChecked(path("missing"), {.limit = 10}).error.notExist());
}

TEST_F(CheckedRead, DigestStreamsPastOnePiece) {
    // Longer than the pieces the digest reads, and not a multiple of them.
    std::string big(200'003, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    write("big", big);
    const std::int64_t size = static_cast<std::int64_t>(big.size());
    EXPECT_EQ(digestChecked(path("big"), {.limit = size}).bytes, sha256Hex(big));
    EXPECT_EQ(digestChecked(path("big"), {.limit = size - 1}).fault, readFault::tooLarge);
    const checkedRead read = readChecked(path("big"), {.limit = size});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.bytes, big);

    // The same bytes in bounded pieces, and the same faults.
    std::string pieces;
    std::size_t largest = 0;
    const checkedRead each = eachPieceChecked(path("big"), {.limit = size}, [&](std::string_view piece) {
        pieces += piece;
        largest = std::max(largest, piece.size());
    });
    ASSERT_TRUE(each.ok()) << each.error.text();
    EXPECT_EQ(pieces, big);
    EXPECT_LE(largest, std::size_t{65536});
    EXPECT_TRUE(each.bytes.empty());
    EXPECT_EQ(eachPieceChecked(path("big"), {.limit = size - 1}, [](std::string_view) {}).fault, readFault::tooLarge);
    EXPECT_TRUE(eachPieceChecked(path("missing"), {.limit = size}, [](std::string_view) {}).error.notExist());
}

TEST_F(CheckedRead, AWholeReplacementWrittenInPiecesIsAllOrNothing) {
    write("index", "old");
    const std::string folder = dir_;
    const auto pieces = [](std::vector<std::string> parts, bool fail) {
        return [parts, fail](const std::function<Status(std::string_view)>& put) -> Status {
            for (const std::string& part : parts) CV_TRY(put(part));
            return fail ? Status(Error("no more pieces")) : okStatus();
        };
    };
    Status failed = replaceWholeWith(folder, "index", ".index-", ".tmp", pieces({"new ", "bytes"}, true));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "no more pieces");
    EXPECT_EQ(contents("index"), "old");
    EXPECT_EQ(listDir(folder)->size(), 1u) << "the temporary file is left";
    ASSERT_TRUE(replaceWholeWith(folder, "index", ".index-", ".tmp", pieces({"new ", "bytes"}, false)).ok());
    EXPECT_EQ(contents("index"), "new bytes");
    EXPECT_EQ(listDir(folder)->size(), 1u);
}

TEST_F(CheckedRead, FileSwappedAfterItsExaminationIsRefused) {
    write("record", "first");
    Result<FileInfo> examined = examine(path("record"));
    ASSERT_TRUE(examined.ok());
    // Another file takes the name between the look and the open.
    write("other", "other");
    ASSERT_TRUE(renameOver(path("other"), path("record")).ok());
    for (const bool unchanged : {false, true}) {
        const checkedFile opened = openExamined(path("record"), *examined, unchanged);
        EXPECT_EQ(opened.fault, readFault::changed) << unchanged;
    }

    // The same file, grown after its examination: the same file still, but no longer unchanged.
    Result<FileInfo> now = examine(path("record"));
    ASSERT_TRUE(now.ok());
    {
        std::ofstream grow(fs::path(path("record")), std::ios::binary | std::ios::app);
        grow << ", longer";
    }
    EXPECT_TRUE(openExamined(path("record"), *now, false).ok());
    EXPECT_EQ(openExamined(path("record"), *now, true).fault, readFault::changed);
    EXPECT_EQ(openExamined(path("missing"), *now, false).fault, readFault::open);
}

}  // namespace
}  // namespace cv::platform
