// collector-inspect's candidate, guard and cutoff subcommands, run as a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "testkit/blk_writer.h"
#include "testkit/replay_builder.h"
#include "tests/tools/inspect_program.h"

namespace cv::inspect_guard_test {
namespace {

using testkit::BlkWriter;

// Runs collector-inspect as a separate process and compares exit codes and printed JSON with
// literals, so member order, escaping and the closing newline are part of what is checked. The
// candidate and guard tests build their input in a temp folder made anew for each test, while the
// cutoff test needs no files. Across the cases exit code 0 comes with a result, 1 with a refusal
// printed as JSON on standard output, and 2 with a command line the program could not use.
constexpr std::int64_t kStart = 1797372000;  // 2026-12-15T22:00:00Z
constexpr const char* kMission = "gamedata/missions/cta/planes/historical/a_b-c.blk";

using inspecttest::inspect;

// The "player" block carries the counters and the "__int_77" block repeats the author's name under
// the same user id, 77. The name is spelled "Ace&Co" in one and "ace&co" in the other, so a match
// has to ignore case. The encoding must give the same bytes on each call, because the test hashes
// a second call to get the expected replay_results_sha256.
std::vector<std::uint8_t> resultsBlk() {
    BlkWriter w;
    w.text(BlkWriter::root, "authorUserId", "77").text(BlkWriter::root, "status", "fail");
    std::size_t own = w.addBlock(BlkWriter::root, "player");
    w.text(own, "userId", "77").text(own, "name", "Ace&Co");
    w.integer(own, "kills", 4).integer(own, "deaths", 1).integer(own, "assists", 0).integer(own, "score", 310);
    std::size_t c = w.addBlock(BlkWriter::root, "__int_77");
    w.text(c, "name", "ace&co");
    return w.encodeFat();
}

class InspectGuard : public testing::Test {
protected:
    void SetUp() override {
        Result<std::string> d = platform::makeTempDir(platform::tempRoot(), "cv-inspect-guard-test-");
        ASSERT_TRUE(d.ok()) << d.error().text();
        dir_ = *d;
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed; dir_ is then still empty and
        // there is no folder to remove.
        if (!dir_.empty()) {
            (void)platform::removeTree(dir_);
        }
    }
    std::string path(const std::string& name) const { return platform::joinPath(dir_, name); }
    void write(const std::string& p, std::string_view bytes) {
        (void)platform::createDirs(platform::parentDir(p));
        // A failed ASSERT leaves only this helper, not the calling test, so a test can go on after
        // a failed write and fail again further down. A folder that could not be created shows up
        // here too, as a failed write.
        ASSERT_TRUE(testkit::writeFileBytes(p, std::span<const std::uint8_t>(
                                                   reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                        .ok());
    }
    std::string dir_;
};

TEST_F(InspectGuard, Candidate) {
    testkit::ReplayBuilder b;
    b.setText("Raw_LevelSettings", kMission).set("SessionID", 0x1234abcd).set("StartTime", kStart);
    b.results(resultsBlk());
    // The file time is 22:15, inside the 22:00 to 23:00 window that the runs below pass.
    ASSERT_TRUE(b.writeTo(path("a.wrpl"), seconds(kStart + 900)).ok());

    // The cutoff equals the battle's start to the second, so the first run also shows that the
    // lower bound is inclusive.
    const std::string window[] = {"--cutoff", "2026-12-15T22:00:00Z", "--now", "2026-12-15T23:00:00Z"};
    auto args = [&](std::string file, std::string nick) {
        std::vector<std::string> a{"candidate", path(file), nick};
        a.insert(a.end(), std::begin(window), std::end(window));
        return a;
    };
    // The nickname is given in a third spelling, and the output repeats it as typed on the command
    // line, not as stored in the replay.
    testkit::ProgramRun run = inspect(args("a.wrpl", "ACE&CO"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The stored form: HTML-safe escapes, absent optionals as null.
    EXPECT_EQ(run.out,
              "{\"payload\":{\"session_id\":\"000000001234abcd\",\"player\":\"ACE\\u0026CO\","
              "\"started_at_utc\":\"2026-12-15T22:00:00Z\","
              "\"mission_path\":\"gamedata/missions/cta/planes/historical/a_b-c.blk\","
              "\"mode_hint\":\"air_realistic\",\"battle_kind_hint\":\"matchmaking_candidate\","
              "\"result_hint\":\"loss\",\"kills\":4,\"losses\":1,\"assists\":0,\"score\":310,"
              "\"missile_evades\":null,\"replay_results_sha256\":\"" +
                  sha256Hex(resultsBlk()) + "\"},\"ai_kills_replay\":null,\"combined_air_kills_candidate\":null}\n");

    run = inspect(args("a.wrpl", "Other"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"error\":\"author mismatch\"}\n");
    // Moving the cutoff to 22:30 puts both the start (22:00) and the file time (22:15) before it,
    // so the same replay is now refused.
    run = inspect(
        {"candidate", path("a.wrpl"), "Ace&Co", "--cutoff", "2026-12-15T22:30:00Z", "--now", "2026-12-15T23:00:00Z"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"error\":\"unsupported file\"}\n");
    run = inspect(args("missing.wrpl", "Ace&Co"));
    EXPECT_EQ(run.exitCode, 1);
    // Only the start of the message is compared, leaving the wording of the open error free.
    EXPECT_EQ(run.out.rfind("{\"error\":", 0), 0u) << run.out;
    // Without --now the command line is incomplete: exit code 2 and nothing on standard output,
    // not even an error object.
    run = inspect({"candidate", path("a.wrpl"), "Ace&Co", "--cutoff", "2026-12-15T22:00:00Z"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
}

TEST_F(InspectGuard, Guard) {
    const std::string game = path("game");
    write(platform::joinPath(game, "aces.exe"), "x");
    // The version file starts with a UTF-8 byte order mark and ends with CR LF; both must be gone
    // from the value reported below.
    write(platform::joinPath(game, "version"),
          "\xEF\xBB\xBF"
          "2.63.0.9\r\n");
    // The folder path is only known at run time and may hold characters JSON must escape, such as
    // backslashes on Windows, so the expected text is built with the same html_safe escaping as
    // the output.
    auto json = [](std::string_view text) {
        std::string out;
        appendJsonString(out, text, JsonEscaping::html_safe);
        return out;
    };
    testkit::ProgramRun run = inspect({"guard", game});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "{\"root\":" + json(game) + ",\"observed\":\"2.63.0.9\",\"files\":[{\"path\":" +
                           json(platform::joinPath(game, "aces.exe")) +
                           ",\"version\":false,\"value\":\"\"},{\"path\":" + json(platform::joinPath(game, "version")) +
                           ",\"version\":true,\"value\":\"2.63.0.9\"}]}\n");

    // A second version file with another build turns the result into a refusal, yet the list of
    // files and the observed build stay as they were before it.
    write(platform::joinPath(game, "version.txt"), "2.64.0.1");
    run = inspect({"guard", game});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"root\":" + json(game) + ",\"observed\":\"2.63.0.9\",\"files\":[{\"path\":" +
                           json(platform::joinPath(game, "aces.exe")) +
                           ",\"version\":false,\"value\":\"\"},{\"path\":" + json(platform::joinPath(game, "version")) +
                           ",\"version\":true,\"value\":\"2.63.0.9\"}],\"error\":\"unreviewed game version\"}\n");

    run = inspect({"guard", path("none")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"root\":" + json(path("none")) +
                           ",\"observed\":\"\",\"files\":[],\"error\":\"aces.exe not found in game directory\"}\n");
}

TEST(InspectCutoff, BuildsAndInstants) {
    struct Case {
        std::string build;
        std::string now;
        std::string out;
    };
    // The first two rows share a build: once 2026-12-16T22:00:00Z has passed the cutoff is that
    // instant, before it the cutoff is now itself, fraction included. Builds without an instant of
    // their own get the next whole second strictly after now, so 12:00:00.4 and 12:00:00 both give
    // 12:00:01. The last row shows that the build is compared exactly, since a trailing newline
    // makes it unknown.
    const std::vector<Case> cases = {
        {"2.63.0.13", "2026-12-16T23:00:00Z", "{\"cutoff\":\"2026-12-16T22:00:00Z\",\"tracking_build\":true}\n"},
        {"2.63.0.13", "2026-12-16T12:00:00.5Z", "{\"cutoff\":\"2026-12-16T12:00:00.5Z\",\"tracking_build\":true}\n"},
        {"2.63.0.9", "2027-03-01T00:00:00Z", "{\"cutoff\":\"2026-12-15T22:00:00Z\",\"tracking_build\":true}\n"},
        {"2.63.0.15", "2026-12-20T12:00:00.4Z", "{\"cutoff\":\"2026-12-20T12:00:01Z\",\"tracking_build\":true}\n"},
        {"2.61.0.71", "2026-12-20T12:00:00Z", "{\"cutoff\":\"2026-12-20T12:00:01Z\",\"tracking_build\":true}\n"},
        {"2.64.0.1", "2026-12-20T12:00:00Z", "{\"cutoff\":\"2026-12-20T12:00:01Z\",\"tracking_build\":false}\n"},
        {"2.63.0.13\n", "2026-12-20T12:00:00Z", "{\"cutoff\":\"2026-12-20T12:00:01Z\",\"tracking_build\":false}\n"},
    };
    for (const Case& tc : cases) {
        testkit::ProgramRun run = inspect({"cutoff", tc.build, tc.now});
        EXPECT_EQ(run.exitCode, 0) << tc.build << " " << run.err;
        EXPECT_EQ(run.out, tc.out) << tc.build << " at " << tc.now;
    }
    // An instant that does not parse is a usage fault, unlike an unknown build, which still exits
    // with 0.
    testkit::ProgramRun run = inspect({"cutoff", "2.63.0.9", "yesterday"});
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
}  // namespace cv::inspect_guard_test
