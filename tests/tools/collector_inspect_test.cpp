// Runs the built collector-inspect on fixture files and reads its lines back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "testkit/blk_writer.h"
#include "testkit/replay_builder.h"
#include "tests/tools/inspect_program.h"

namespace cv::collector_inspect_test {
namespace {

using testkit::BlkWriter;
using testkit::ReplayBuilder;

constexpr Nanos kCutoff = seconds(1714586400);  // 2024-05-01T18:00:00Z
// Ten minutes and a quarter of a second past the cutoff. Scan must print it as 18:10:00.25Z, so
// the fraction is kept and its trailing zeros are dropped.
constexpr Nanos kModified = kCutoff + seconds(600) + 250'000'000;

using inspecttest::inspect;

// Encodes a root block with one child, covering an integer, a text and a real. The angle brackets
// in the name exercise JSON escaping. The same bytes serve as a bare document, as the results part
// of a replay and as the input of the expected hash, so every use must get identical output from
// this function.
std::vector<std::uint8_t> resultsBlk() {
    BlkWriter w;
    w.integer(BlkWriter::root, "kills", 2);
    std::size_t player = w.addBlock(BlkWriter::root, "player");
    w.text(player, "name", "pilot<1>").real(player, "score", 1.5f);
    return w.encodeFat();
}

// The replay that the tests start from. kHeaderJson repeats these values in decoded form: 0xAB
// becomes sixteen hex digits, and the start time, 60 seconds after the cutoff, becomes 18:01:00Z.
// A change here needs the matching change there.
ReplayBuilder replay() {
    ReplayBuilder b;
    b.set("SessionID", 0xAB)
        .set("StartTime", 1714586400 + 60)
        .set("Difficulty", 2)
        .setText("Raw_Level", "levels/avg_stalingrad.bin")
        .packets(std::vector<std::uint8_t>(64, 7))
        .results(resultsBlk());
    return b;
}

class Inspect : public testing::Test {
protected:
    // A failed assertion here leaves dir_ empty and keeps the test body from running, but TearDown
    // still runs.
    void SetUp() override {
        Result<std::string> d = platform::makeTempDir(platform::tempRoot(), "cv-inspect-test-");
        ASSERT_TRUE(d.ok()) << d.error().text();
        dir_ = *d;
    }
    void TearDown() override {
        // An empty dir_ means SetUp made no folder, so there is nothing to remove. A failed
        // removal is ignored and does not fail the test.
        if (!dir_.empty()) (void)platform::removeTree(dir_);
    }
    std::string path(const std::string& name) const { return platform::joinPath(dir_, name); }
    std::string dir_;
};

// Held without a newline because it is used two ways: as a whole output line of the header command
// and as a nested value in a scan line.
const std::string kHeaderJson =
    "{\"version_raw\":101431,\"level_candidate\":\"levels/avg_stalingrad.bin\",\"mission_path_candidate\":\"\","
    "\"battle_type_candidate\":\"\",\"difficulty_raw\":2,\"session_type_raw\":0,"
    "\"session_id_hex_candidate\":\"00000000000000ab\",\"part_raw\":0,\"start_time_raw\":1714586460,"
    "\"start_utc_candidate\":\"2024-05-01T18:01:00Z\",\"results_offset_raw\":1298}";

TEST_F(Inspect, Header) {
    // The offset 1298 is written out in kHeaderJson and in the arguments of the Fat test. If the
    // builder's layout moves, this stops the test before the harder to read mismatches.
    ASSERT_EQ(replay().resultsStart(), 1298u);
    ASSERT_TRUE(replay().writeTo(path("a.wrpl")).ok());
    std::vector<std::uint8_t> shortFile = replay().bytes();
    // One byte less than the header needs.
    shortFile.resize(911);
    ASSERT_TRUE(testkit::writeFileBytes(path("short.wrpl"), shortFile).ok());
    // Only the first 912 bytes are read: a file of exactly that many decodes.
    std::vector<std::uint8_t> exact = replay().bytes();
    exact.resize(912);
    ASSERT_TRUE(testkit::writeFileBytes(path("exact.wrpl"), exact).ok());
    // The length stays sufficient and only the first byte changes, so the signature check is what
    // refuses this file. exact.wrpl is already on disk and keeps the good byte.
    exact[0] = 0xE6;
    ASSERT_TRUE(testkit::writeFileBytes(path("other.wrpl"), exact).ok());

    struct Case {
        std::string file;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {"a.wrpl", 0, kHeaderJson + "\n"},
        {"exact.wrpl", 0, kHeaderJson + "\n"},
        {"short.wrpl", 1, "{\"error\":\"short header\"}\n"},
        {"other.wrpl", 1, "{\"error\":\"unrecognized signature\"}\n"},
    };
    for (const Case& c : cases) {
        testkit::ProgramRun run = inspect({"header", path(c.file)});
        EXPECT_EQ(run.exitCode, c.code) << c.file;
        EXPECT_EQ(run.out, c.out) << c.file;
    }
    testkit::ProgramRun missing = inspect({"header", path("none.wrpl")});
    EXPECT_EQ(missing.exitCode, 1);
    // Parsing without exceptions turns bad output into a value that is not an object, so the
    // assertion below can show the raw text.
    Json error = Json::parse(missing.out, nullptr, false);
    ASSERT_TRUE(error.is_object()) << missing.out;
    EXPECT_TRUE(error["error"].is_string());
}

TEST_F(Inspect, Fat) {
    ASSERT_TRUE(replay().writeTo(path("a.wrpl")).ok());
    ASSERT_TRUE(testkit::writeFileBytes(path("doc.blk"), resultsBlk()).ok());
    // A complete document followed by a single extra byte must be refused, not decoded with the
    // rest ignored.
    std::vector<std::uint8_t> trailing = resultsBlk();
    trailing.push_back(0);
    ASSERT_TRUE(testkit::writeFileBytes(path("trailing.blk"), trailing).ok());
    // Children are given as positions in the flat block list, so 1 under ROOT is the player block.
    // The real number written as 1.5 is expected as null.
    const std::string tree =
        "{\"blocks\":[{\"name\":\"ROOT\",\"params\":[{\"name\":\"kills\",\"value\":2}],\"children\":[1]},"
        "{\"name\":\"player\",\"params\":[{\"name\":\"name\",\"value\":\"pilot\\u003c1\\u003e\"},"
        "{\"name\":\"score\",\"value\":null}],\"children\":[]}]}\n";
    testkit::ProgramRun whole = inspect({"fat", path("doc.blk")});
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(whole.out, tree);
    testkit::ProgramRun inReplay = inspect({"fat", path("a.wrpl"), "--offset", "1298"});
    EXPECT_EQ(inReplay.exitCode, 0);
    EXPECT_EQ(inReplay.out, tree);
    // The option may also come before the file and be joined to its value by an equals sign.
    testkit::ProgramRun equals = inspect({"fat", "--offset=1298", path("a.wrpl")});
    EXPECT_EQ(equals.out, tree);

    const std::pair<std::vector<std::string>, std::string> failures[] = {
        {{"fat", path("a.wrpl")}, "{\"error\":\"unsupported FAT\"}\n"},  // the header's first byte
        {{"fat", path("trailing.blk")}, "{\"error\":\"invalid FAT\"}\n"},
        {{"fat", path("a.wrpl"), "--offset", "99999"}, "{\"error\":\"unsupported FAT\"}\n"},
        // Past anything a file system allows: still no bytes, not a read error.
        {{"fat", path("a.wrpl"), "--offset", "9223372036854775807"}, "{\"error\":\"unsupported FAT\"}\n"},
    };
    for (const auto& [args, out] : failures) {
        testkit::ProgramRun run = inspect(args);
        EXPECT_EQ(run.exitCode, 1) << args.back();
        EXPECT_EQ(run.out, out) << args.back();
    }
}

TEST_F(Inspect, Scan) {
    ReplayBuilder good = replay();
    ASSERT_TRUE(good.writeTo(path("a.wrpl"), kModified).ok());
    ReplayBuilder old = replay();
    old.set("Version", 1);
    ASSERT_TRUE(old.writeTo(path("b.wrpl"), kModified).ok());
    // The content is the same unsupported version as b.wrpl, so reading this file would add a
    // second diagnostic line. Its time is one nanosecond before the cutoff.
    ASSERT_TRUE(old.writeTo(path("c.wrpl"), kCutoff - 1).ok());  // stale: never read

    // Both times are fixed arguments, so the result does not depend on the day the test runs.
    testkit::ProgramRun run =
        inspect({"scan", dir_, "--cutoff", "2024-05-01T18:00:00Z", "--now", "2024-05-01T19:00:00Z"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::uint8_t> results = resultsBlk();
    // The hash covers the results block alone, not the whole replay. The held file gives a
    // diagnostic line without its name, and the exit code is still 0.
    const std::string want = "{\"file\":\"a.wrpl\",\"size\":" + std::to_string(good.bytes().size()) +
                             ",\"modified\":\"2024-05-01T18:10:00.25Z\",\"header\":" + kHeaderJson +
                             ",\"results_sha256\":\"" + sha256Hex(results) + "\"}\n" +
                             "{\"diagnostic\":\"Replay held: unsupported replay format\"}\n";
    EXPECT_EQ(run.out, want);

    testkit::ProgramRun missing =
        inspect({"scan", path("none"), "--cutoff", "2024-05-01T18:00:00Z", "--now", "2024-05-01T19:00:00Z"});
    EXPECT_EQ(missing.exitCode, 1);
    Json line = Json::parse(missing.out, nullptr, false);
    ASSERT_TRUE(line.is_object()) << missing.out;
    EXPECT_TRUE(line["error"].is_string());
    EXPECT_EQ(line["diagnostic"], "Replay directory unavailable");
    // Exactly the error and the diagnostic, with no further member.
    EXPECT_EQ(line.size(), 2u);
}

TEST_F(Inspect, WrongUsage) {
    // Each row breaks the usage in its own way, such as a missing value, a negative or partly
    // numeric offset, an unreadable time or a repeated option. Bad usage exits with 2, while input
    // that cannot be read or decoded exits with 1.
    const std::vector<std::string> cases[] = {
        {},
        {"nosuch"},
        {"header"},
        {"header", "a", "b"},
        {"fat", "a", "--offset"},
        {"fat", "a", "--offset", "-1"},
        {"fat", "a", "--offset", "12x"},
        {"fat", "a", "--size", "1"},
        {"scan", dir_, "--cutoff", "2024-05-01T18:00:00Z"},
        {"scan", dir_, "--cutoff", "yesterday", "--now", "2024-05-01T19:00:00Z"},
        {"scan", dir_, "--now", "2024-05-01T19:00:00Z", "--now", "2024-05-01T19:00:00Z", "--cutoff",
         "2024-05-01T18:00:00Z"},
    };
    for (const auto& args : cases) {
        testkit::ProgramRun run = inspect(args);
        EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(args);
        EXPECT_EQ(run.out, "") << testing::PrintToString(args);
        EXPECT_NE(run.err.find("usage"), std::string::npos) << testing::PrintToString(args);
    }
}

}  // namespace
}  // namespace cv::collector_inspect_test
