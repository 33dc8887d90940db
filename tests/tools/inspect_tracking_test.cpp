// collector-inspect's lineup and track subcommands, run as a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "tests/tools/inspect_program.h"
#include "tests/replay/battle_fixture.h"

namespace cv::inspect_tracking_test {
namespace {

using testfix::Battle;
using testfix::ScratchDir;

// Runs collector-inspect's lineup and track subcommands on replays written from a battle fixture,
// and compares what they print and what track leaves in the state folder. All instants are fixed
// and passed in: the battle starts at 11:30, its file is dated 11:59 and now is 12:00, so the
// results do not depend on the day the test runs. The session text must equal the fixture's
// default session, which battle() leaves unchanged.
const std::string kSession = "0123456789abcdef";

using inspecttest::inspect;

Battle battle() {
    Battle b;
    // testfix::instant gives nanoseconds, while the replay header holds whole seconds in 32 bits.
    b.startTime = static_cast<std::uint32_t>(testfix::instant("2026-03-01T11:30:00Z") / kNanosPerSecond);
    b.nickname = "Ace&Co";
    // The slots are listed as 4 then 0 on purpose; the expected output has them sorted by slot
    // number.
    b.crafts = {{"4", "p-51d-20"}, {"0", "spitfire_mk1"}};
    return b;
}

std::string resultsSha(const Battle& b) { return sha256Hex(b.results()); }

// Holds the three folders that track takes as arguments, separate for each test. Nothing is ever
// put into `game`: the build comes from the command line, and the runs succeed without any game
// files.
struct Folders {
    ScratchDir state;
    ScratchDir replays;
    ScratchDir game;
    void write(const Battle& b, const std::string& name = "battle.wrpl") {
        ASSERT_TRUE(b.replay().writeTo(replays / name, testfix::instant("2026-03-01T11:59:00Z")).ok());
    }
    std::vector<std::string> track(const std::string& build = "2.63.0.13",
                                   const std::string& cutoff = "2026-03-01T10:00:00Z") {
        // The order is positional and one test relies on it: the replay folder is argument 5,
        // counting "track" as 0.
        return {"track", state.path, "ACE&CO", build, cutoff, replays.path, game.path, "--now", "2026-03-01T12:00:00Z"};
    }
};

TEST(InspectLineup, PrintsTheStoredFormOrTheRefusal) {
    Folders f;
    const Battle b = battle();
    f.write(b);
    const std::vector<std::string> window{"--cutoff", "2026-03-01T10:00:00Z", "--now", "2026-03-01T12:00:00Z"};
    auto args = [&](const std::string& file, const std::string& nick) {
        std::vector<std::string> a{"lineup", f.replays / file, nick};
        a.insert(a.end(), window.begin(), window.end());
        return a;
    };
    testkit::ProgramRun run = inspect(args("battle.wrpl", "ACE&CO"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The player is printed as typed on the command line, with & escaped, and the hash is that of
    // the results section, not of the whole file.
    EXPECT_EQ(run.out, "{\"session_id\":\"0123456789abcdef\",\"player\":\"ACE\\u0026CO\",\"base_results_sha256\":\"" +
                           resultsSha(b) +
                           "\",\"research_tree_id\":\"country_usa\",\"selected_lineup\":[{\"slot\":0,"
                           "\"unit_id\":\"spitfire_mk1\"},{\"slot\":4,\"unit_id\":\"p-51d-20\"}]}\n");

    // The zero time and an instant past 2262 still work as open bounds of the window.
    const std::string stored = run.out;
    run = inspect({"lineup", f.replays / "battle.wrpl", "ACE&CO", "--cutoff", "0001-01-01T00:00:00Z", "--now",
                   "9999-12-31T23:59:59Z"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, stored);

    run = inspect(args("battle.wrpl", "Someone"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"error\":\"author mismatch\"}\n");

    // A replay without any aircraft is otherwise valid, so the refusal is about the lineup and not
    // about the file or its author.
    Battle noCrafts = battle();
    noCrafts.crafts.clear();
    f.write(noCrafts, "bare.wrpl");
    run = inspect(args("bare.wrpl", "ACE&CO"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "{\"error\":\"selected lineup unavailable or ambiguous\"}\n");

    run = inspect(args("missing.wrpl", "ACE&CO"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind("{\"error\":", 0), 0u) << run.out;
}

TEST(InspectTrack, TracksOnceAndListsTheLedger) {
    Folders f;
    const Battle b = battle();
    f.write(b);
    Battle stranger = battle();
    // The second replay gets its own session, so it cannot be mistaken for another copy of the
    // first; only its author differs.
    stranger.session = 0xfedcba9876543210ULL;
    stranger.nickname = "Stranger";
    f.write(stranger, "other.wrpl");

    testkit::ProgramRun run = inspect(f.track());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> scopes = *platform::listDir(f.state.path);
    // One state folder and one set of arguments lead to exactly one scope folder, whose name the
    // test takes from the listing instead of computing it.
    ASSERT_EQ(scopes.size(), 1u);
    const std::string scope = f.state / scopes[0];
    std::string file;
    const std::vector<std::string> entries = *platform::listDir(scope);
    for (const std::string& name : entries) {
        // The ledger record's name starts with the session and a dash; the rest is taken as found
        // and then expected back in the printed row.
        if (name.rfind(kSession + "-", 0) == 0) file = name;
    }
    ASSERT_FALSE(file.empty());
    const std::string row = "{\"file\":\"" + file + "\",\"state\":\"awaiting_results\",\"session\":\"" + kSession +
                            "\"}\n";
    EXPECT_EQ(run.out, "{\"line\":\"" + kSession +
                           " snapshot saved locally: 3 kills / 1 losses; not final\"}\n"
                           "{\"line\":\"Replay held: author mismatch\"}\n" +
                           row);
    // The lineup is kept beside the ledger under the session and the hash of the results, so it
    // can be found from the replay alone.
    const std::string lineup =
        platform::joinPath(scope, "aircraft-lineups-v1", kSession + "-" + resultsSha(b) + ".json");
    EXPECT_TRUE(platform::examine(lineup).ok());

    // A second pass finds the battle already tracked: no snapshot line, the same ledger.
    run = inspect(f.track());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "{\"line\":\"Replay held: author mismatch\"}\n" + row);
}

TEST(InspectTrack, ReportsAnEmptyFolderAndRefusals) {
    Folders f;
    testkit::ProgramRun run = inspect(f.track());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "{\"line\":\"Waiting for a new replay.\"}\n");

    // The three refusals are an unknown build, a cutoff one nanosecond more than a second after
    // now (12:00:00), and the zero time, which lineup accepts as an open bound but track does not.
    for (const auto& [build, cutoff] :
         std::vector<std::pair<std::string, std::string>>{{"2.64.0.1", "2026-03-01T10:00:00Z"},
                                                          {"2.63.0.13", "2026-03-01T12:00:01.000000001Z"},
                                                          {"2.63.0.13", "0001-01-01T00:00:00Z"}}) {
        run = inspect(f.track(build, cutoff));
        EXPECT_EQ(run.exitCode, 1) << build << " " << cutoff;
        EXPECT_EQ(run.out, "{\"error\":\"invalid reviewed tracking build or cutoff\"}\n") << build << " " << cutoff;
    }

    Folders missing;
    std::vector<std::string> args = missing.track();
    // Argument 5 is the replay folder. A folder that does not exist is an error with exit code 1,
    // unlike an empty one, which only reports waiting.
    args[5] = missing.replays / "absent";
    run = inspect(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind("{\"error\":", 0), 0u) << run.out;
}

}  // namespace
}  // namespace cv::inspect_tracking_test
