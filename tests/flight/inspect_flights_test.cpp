// collector-inspect flights as a program: the links of a scope on disk, one serialised link per
// line in session order, version 2 with --v2, and its usage faults.
#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "testkit/run_program.h"
#include "tests/flight/link_fixture.h"

namespace cv::linktest {
namespace {

// A program that cannot be started is recorded as a failure here and comes back as a default run,
// so callers compare its exit code and output without touching a failed result.
testkit::ProgramRun inspect(const std::vector<std::string>& args) {
    Result<testkit::ProgramRun> run = testkit::runProgram(CV_COLLECTOR_INSPECT, args);
    EXPECT_TRUE(run.ok()) << run.error().text();
    return run.ok() ? *run : testkit::ProgramRun{};
}

TEST(InspectFlights, PrintsTheLinksOfAScope) {
    linkRig rig;
    rig.addBattle(battleAt(kStart), kStart + seconds(600), "a.wrpl");
    // The hangar tick is element 0, so element 7 is the seventh observed tick. That one tick in
    // another aircraft, among p_51d ticks, is enough to turn this battle's link into a lineup
    // mismatch.
    std::vector<flightTick> ticks = usualFlight();
    ticks[7].Unit = "bf_109f_4";
    rig.journal("a", ticks);
    rig.addBattle(battleAt(kStart + seconds(3600), 0x00000000000000ffULL), kStart + seconds(4200), "b.wrpl");
    rig.journal("b", usualFlight(kStart + seconds(3602)));

    const std::string parent = platform::parentDir(rig.queue.ledger.dir);
    // The instant is fixed with --now because rig.links below also works at kNow; the expected
    // lines are computed in-process from the same inputs.
    const std::vector<std::string> scope = {"flights", parent, "Pilot", "2.63.0.13", formatRfc3339(kCutoff),
                                            rig.replays, rig.scratch / "Game", "--now", formatRfc3339(kNow)};
    for (bool v2 : {false, true}) {
        std::vector<std::string> args = scope;
        if (v2) args.push_back("--v2");
        const testkit::ProgramRun r = inspect(args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // Sorted by session: the second battle's session is the smaller one.
        const std::vector<flightCandidateLink> links = *rig.links(v2);
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0].Session, "00000000000000ff");
        EXPECT_EQ(links[0].Status, flight::kLinkCandidate);
        EXPECT_EQ(links[1].Status, flight::kLinkLineupMismatch);
        EXPECT_EQ(r.out, *flight::flightLinkJson(links[0]) + "\n" + *flight::flightLinkJson(links[1]) + "\n");
    }

    // The collector's state folder names the same scope.
    std::vector<std::string> fromState = scope;
    // Only the folder argument changes, so equal output shows that both folders lead to the same
    // scope.
    fromState[1] = rig.scratch / "state";
    const testkit::ProgramRun state = inspect(fromState);
    EXPECT_EQ(state.exitCode, 0) << state.out;
    EXPECT_EQ(state.out, inspect(scope).out);

    // In order: no game folder, a cutoff that is not a time, no --now, and --v2 given twice. The
    // argument counts 6, 9, 7 and 11 differ, so the printed size tells which case failed.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"flights", parent, "Pilot", "2.63.0.13", formatRfc3339(kCutoff), rig.replays},
          std::vector<std::string>{"flights", parent, "Pilot", "2.63.0.13", "yesterday", rig.replays, rig.scratch / "Game",
                                   "--now", formatRfc3339(kNow)},
          std::vector<std::string>{"flights", parent, "Pilot", "2.63.0.13", formatRfc3339(kCutoff), rig.replays,
                                   rig.scratch / "Game"},
          std::vector<std::string>{"flights", parent, "Pilot", "2.63.0.13", formatRfc3339(kCutoff), rig.replays,
                                   rig.scratch / "Game", "--now", formatRfc3339(kNow), "--v2", "--v2"}}) {
        EXPECT_EQ(inspect(bad).exitCode, 2) << bad.size();
    }
    // A collection-wide fault is the tool's error line.
    rolltest::writeFile(platform::joinPath(rig.queue.ledger.dir, "flight-ticks-v1", "flight-ticks-c.jsonl"), "{");
    // Journals a and b are still whole, yet the error is the entire output: one broken journal
    // withholds the links of every battle, with exit code 1 instead of the 2 of a usage fault.
    const testkit::ProgramRun r = inspect(scope);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"error\":\"incomplete flight journal\"}\n");
}

}  // namespace
}  // namespace cv::linktest
