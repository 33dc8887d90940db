/*
 * Exercises the life of a JSON record on a real file system: publishing under a name that must be
 * free, reading back with a size bound and a strict decoder, and clearing away temporaries left by
 * failed removals. The tests work in the temporary folder of their fixture and look at the result
 * through the platform layer, so they check what is on disk as well as the returned status.
 * Reading goes from the file to its bytes, then to a JSON value and, where a decoder is given, to
 * a Note; the expected errors depend on which of these steps refuses first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json_strict.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "testkit/links.h"
#include "tests/platform/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using platform::TempDirTest;

using RecordFile = TempDirTest;

// rfind with position 0 can match at the start alone, so this is a prefix test. It looks at one
// folder without descending, and a failed ASSERT leaves this helper, not the calling test.
void expectNoPending(const std::string& dir) {
    Result<std::vector<std::string>> names = platform::listDir(dir);
    ASSERT_TRUE(names.ok());
    for (const std::string& name : *names) EXPECT_NE(name.rfind(".pending-", 0), 0u) << name;
}

TEST_F(RecordFile, PublishesExactBytesOnce) {
    // The length is given because the text holds a NUL: seven bytes of JSON, a newline, the NUL
    // and 0xff make 10. Without it the string would end after 8 bytes. The last byte is not valid
    // UTF-8, so publishing must neither parse nor convert.
    const std::string bytes = std::string("{\"a\":1}\n\0\xff", 10);
    ASSERT_TRUE(publishRecord(dir_, "rec.json", bytes).ok());
    EXPECT_EQ(contents("rec.json"), bytes);
    ASSERT_TRUE(publishRecord(dir_, "empty.json", "").ok());
    EXPECT_EQ(contents("empty.json"), "");

    // A record is final once published: a second attempt has to fail and leave the first bytes in
    // place.
    Status second = publishRecord(dir_, "rec.json", "{\"a\":2}");
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().alreadyExists()) << second.error().text();
    EXPECT_EQ(contents("rec.json"), bytes);

    // Comparing the full listing also shows that neither the successful publishes nor the refused
    // one left a temporary behind.
    Result<std::vector<std::string>> names = platform::listDir(dir_);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, (std::vector<std::string>{"empty.json", "rec.json"}));
}

TEST_F(RecordFile, PublishIntoMissingFolderFailsCleanly) {
    Status s = publishRecord(path("absent"), "rec.json", "{}");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().notExist());
    // The failed publish must not have created the folder on its way.
    EXPECT_TRUE(platform::examine(path("absent")).error().notExist());
}

TEST_F(RecordFile, ConcurrentWritersOfOneNameHaveOneWinner) {
    constexpr int kWriters = 8;
    std::vector<Status> results(kWriters);
    std::vector<std::string> bodies;
    // Each writer fills its body with its own letter, 'a' for writer 0 to 'h' for writer 7, so a
    // file mixed from two writers would match no body.
    for (int i = 0; i < kWriters; ++i) bodies.push_back(std::string(40000, static_cast<char>('a' + i)));
    // Holds the threads back until all of them have been created; otherwise the first could finish
    // before the last starts and nothing would compete.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed;
            // the main thread reads the slots after the joins.
            results[static_cast<std::size_t>(i)] = publishRecord(dir_, "one.json", bodies[static_cast<std::size_t>(i)]);
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();

    int winners = 0;
    std::string winnerBody;
    for (int i = 0; i < kWriters; ++i) {
        const Status& r = results[static_cast<std::size_t>(i)];
        if (r.ok()) {
            ++winners;
            winnerBody = bodies[static_cast<std::size_t>(i)];
        } else {
            // Losing the race has to look like any other taken name, not like an I/O error.
            EXPECT_TRUE(r.error().alreadyExists()) << r.error().text();
        }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(contents("one.json"), winnerBody);
    expectNoPending(dir_);
}

struct Note {
    std::string name;
};

// Reads the one known member and leaves the verdict to finish(), which also reports members nobody
// asked for. The name is assigned before that verdict, so out may be changed even on failure.
Status decodeNote(const Json& value, Note& out) {
    StrictObject object(value);
    out.name = object.text("name");
    return object.finish();
}

TEST_F(RecordFile, LeftoverTemporariesGoAndNothingElse) {
    // What failed removals left: temporaries beside records, in nested record folders.
    ASSERT_TRUE(publishRecord(dir_, "rec.json", "{}").ok());
    // Puts a temporary three levels down, so the cleanup has to descend into subfolders to find
    // it.
    ASSERT_TRUE(platform::createDirs(path("delivery-v1/42/member_private_upload")).ok());
    // A temporary's name is ".pending-" and exactly 20 digits. The near misses below break one
    // part each: too few digits, a letter as the twentieth character, or text in front.
    write(".pending-01234567890123456789", "{\"torn");
    write("delivery-v1/42/member_private_upload/.pending-98765432109876543210", "");
    // Names that only look alike, a folder of that name and a folder with a dot are left.
    write(".pending-0123", "x");
    write(".pending-0123456789012345678x", "x");
    write("note.pending-01234567890123456789", "x");
    ASSERT_TRUE(platform::createDir(path(".pending-11111111111111111111")).ok());
    ASSERT_TRUE(platform::createDirs(path("odd.dir")).ok());
    write("odd.dir/.pending-22222222222222222222", "x");
    // A link with a perfectly matching name must stay, as the cleanup takes regular files only.
    // Where links can't be made, this part is left out.
    const std::string linked = path(".pending-33333333333333333333");
    const bool haveLink = testkit::makeFileLink(path("rec.json"), linked).ok();

    removePublishLeftovers(dir_);

    EXPECT_TRUE(platform::examine(path(".pending-01234567890123456789")).error().notExist());
    expectNoPending(path("delivery-v1/42/member_private_upload"));
    EXPECT_EQ(contents("rec.json"), "{}");
    for (const char* kept : {".pending-0123", ".pending-0123456789012345678x", "note.pending-01234567890123456789",
                             ".pending-11111111111111111111", "odd.dir/.pending-22222222222222222222"}) {
        EXPECT_TRUE(platform::examine(path(kept)).ok()) << kept;
    }
    if (haveLink) {
        Result<platform::FileInfo> link = platform::examine(linked);
        ASSERT_TRUE(link.ok());
        // Still a link, so it was neither removed nor replaced by its target.
        EXPECT_EQ(link->type, platform::FileType::link);
    }
    // A folder that cannot be walked is no error: nothing to remove.
    removePublishLeftovers(path("absent"));
}

TEST_F(RecordFile, ReadTrackIsStrictAndBounded) {
    // Exactly at the limit: a value padded with trailing white space.
    std::string atLimit = "{\"name\":\"x\"}";
    // The JSON is 12 bytes and spaces fill the rest, so the size is exactly the limit while the
    // value stays valid. One more space then makes the file too large without making the JSON
    // wrong.
    atLimit.resize(kRecordFileLimit, ' ');
    write("at-limit.json", atLimit);
    write("over-limit.json", atLimit + " ");
    write("good.json", "\n {\"name\":\"ok\"}\r\n\t ");
    write("trailing.json", "{\"name\":\"x\"} {}");
    write("trailing-garbage.json", "{\"name\":\"x\"}x");
    write("unknown.json", "{\"name\":\"x\",\"note\":1}");
    write("unknown-and-trailing.json", "{\"name\":\"x\",\"note\":1} {}");
    write("broken.json", "{\"name\":");
    write("empty.json", "");
    ASSERT_TRUE(platform::createDir(path("folder")).ok());
    // Wine cannot make links; then the other cases still run and the test reports the skip.
    const Status linkMade = testkit::makeFileLink(path("good.json"), path("link.json"));

    Note unknownNote;
    // The expected texts come from the decoder and the parser themselves, so rewording their
    // messages does not break this test; what it checks is that readRecord passes them on
    // unchanged.
    const std::string unknownError = decodeNote(Json::parse("{\"name\":\"x\",\"note\":1}"), unknownNote).error().text();
    const std::string brokenError = parseFirstJsonValue("{\"name\":").error().text();

    const std::string trailing = "unexpected tracking data";
    const std::string invalid = "invalid tracking state file";
    struct Case {
        const char* file;
        std::string error;       // of readRecord with the strict decoder; empty: accepted
        std::string valueError;  // of readRecordValue, which has no decoder
    };
    std::vector<Case> cases = {
        {"at-limit.json", "", ""},
        {"good.json", "", ""},
        {"over-limit.json", invalid, invalid},
        {"folder", invalid, invalid},
        {"trailing.json", trailing, trailing},
        {"trailing-garbage.json", trailing, trailing},
        // The decoder's verdict comes before the check for trailing data.
        {"unknown.json", unknownError, ""},
        {"unknown-and-trailing.json", unknownError, trailing},
        {"broken.json", brokenError, brokenError},
        {"empty.json", parseFirstJsonValue("").error().text(), parseFirstJsonValue("").error().text()},
    };
    // The link points to good.json, which is accepted under its own name, so the refusal is due to
    // the link and not to the content.
    if (linkMade.ok()) cases.push_back({"link.json", invalid, invalid});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Note note;
        Status s = readRecord(path(c.file), note, decodeNote);
        if (c.error.empty()) {
            ASSERT_TRUE(s.ok()) << s.error().text();
            EXPECT_EQ(note.name, c.file == std::string("good.json") ? "ok" : "x");
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error().text(), c.error);
        }
        // The same file without a decoder: unknown.json is accepted here, while trailing data is
        // still refused.
        Result<Json> value = readRecordValue(path(c.file));
        if (c.valueError.empty()) {
            EXPECT_TRUE(value.ok()) << value.error().text();
        } else {
            ASSERT_FALSE(value.ok());
            EXPECT_EQ(value.error().text(), c.valueError);
        }
    }
    // If both messages were equal, the unknown-and-trailing case could not tell which check came
    // first.
    EXPECT_NE(unknownError, "unexpected tracking data");

    Note note;
    Status missing = readRecord(path("missing.json"), note, decodeNote);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist());
    // A missing file keeps the error of the platform layer, so callers can tell "no record yet"
    // from an invalid one.
    EXPECT_EQ(missing.error().text(), platform::examine(path("missing.json")).error().text());
    // Comes last because a skip ends the test: by now the other cases have been checked.
    if (!linkMade.ok()) GTEST_SKIP() << "the link case: " << linkMade.error().text();
}

TEST_F(RecordFile, ReadTrackBytesHoldsTheFileNotTheBound) {
    // Not JSON at all: reading bytes applies the size bound but no parser.
    std::string atLimit(kRecordFileLimit, 'x');
    write("small.json", "{\"name\":\"x\"}");
    write("at-limit.json", atLimit);
    Result<std::string> small = readRecordBytes(path("small.json"));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(*small, "{\"name\":\"x\"}");
    // Records are read on every tick and some are kept: a few bytes must not hold 64 KiB.
    EXPECT_LT(small->capacity(), 1024u);
    Result<std::string> full = readRecordBytes(path("at-limit.json"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(*full, atLimit);
}

TEST_F(RecordFile, ReadsWhatWasPublished) {
    // Omega takes two bytes in UTF-8, so this covers text outside ASCII on the whole way from
    // publishing to the decoded field.
    ASSERT_TRUE(publishRecord(dir_, "n.json", "{\"name\":\"Ω\"}").ok());
    Note note;
    ASSERT_TRUE(readRecord(path("n.json"), note, decodeNote).ok());
    EXPECT_EQ(note.name, "Ω");
}

}  // namespace
}  // namespace cv
