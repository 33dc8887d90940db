// collector-inspect retire: a retention run over a collector state folder at a chosen instant.
#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "testkit/run_program.h"
#include "tests/flight/retire_fixture.h"

namespace cv::retiretest {
namespace {

// The retention instant is passed in as `now`, so a test can age the same folder without waiting;
// `build` selects the scope by its version.
testkit::ProgramRun inspect(const retireRig& rig, Nanos now, std::string build = "2.63.0.13") {
    Result<testkit::ProgramRun> run = testkit::runProgram(
        CV_COLLECTOR_INSPECT, {"retire", rig.scratch / "state", "Pilot", std::move(build), formatRfc3339(kCutoff),
                               rig.replays, rig.scratch / "Game", "--now", formatRfc3339(now)});
    EXPECT_TRUE(run.ok());
    return run.ok() ? *run : testkit::ProgramRun{};
}

TEST(InspectRetire, AgesTheHistoryOfAStateFolder) {
    retireRig rig;
    rig.battle(0);
    rig.battle(1);
    rig.deliverAll();
    // The runs share one state folder, so their order matters. One second before kWeekLater
    // nothing is retired; exactly at it both battles are, so the bound is inclusive.
    testkit::ProgramRun early = inspect(rig, kWeekLater - seconds(1));
    EXPECT_EQ(early.exitCode, 0) << early.err;
    EXPECT_EQ(early.out, "{\"retired\":0}\n");
    testkit::ProgramRun week = inspect(rig, kWeekLater);
    EXPECT_EQ(week.out, "{\"retired\":2}\n") << week.err;
    EXPECT_EQ(rig.presence(rig.chunks[0]), "---");
    EXPECT_TRUE(rig.exists(rig.markerPath(rig.chunks[1])));

    // A well-formed build that names no scope in the folder is a failed run, not a usage fault.
    testkit::ProgramRun missing = inspect(rig, kWeekLater, "2.63.0.9");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "{\"error\":\"no such tracking scope\"}\n");

    // Called directly because the helper always supplies the full argument list.
    Result<testkit::ProgramRun> usage = testkit::runProgram(CV_COLLECTOR_INSPECT, {"retire", rig.scratch / "state"});
    ASSERT_TRUE(usage.ok());
    EXPECT_EQ(usage->exitCode, 2);
}

}  // namespace
}  // namespace cv::retiretest
