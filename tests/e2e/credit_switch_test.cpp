// Replay credit end to end with the member's switch unset: the console delivers the battle and
// its lineup, and past the next credit scan it has read no replay for credit and sent nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/credit_files.h"
#include "tests/e2e/e2e_support.h"

namespace cv::e2e {
namespace {

TEST(EndToEndCredit, WithTheSwitchUnsetNothingIsReadOrSent) {
    unsetenv("CV_WT_REPLAY_CANDIDATE");  // the console inherits the test's environment
    collectorRig rig(true);
    ASSERT_TRUE(rig.site->ready()) << rig.dir.path;
    ASSERT_TRUE(rig.installGame());
    child console = spawn(rig.console({}, "console"));
    child game = spawn(rig.battles(1, 1, 4, "battles"));
    ASSERT_EQ(game.wait(seconds(60)), 0) << game.err();
    const std::vector<json> battles = gameSimBattles(game.out());
    ASSERT_TRUE(waitFor([&] { return allAcknowledged(rig.site->log(), battles) || !console.running(); }, seconds(150)));
    // Past the next credit scan, which would have found the battle ready.
    ASSERT_FALSE(waitFor([&] { return !console.running(); }, seconds(70)));
    console.signal(SIGTERM);
    EXPECT_EQ(console.wait(seconds(60)), 0) << console.err();

    for (const json& e : rig.site->log()) EXPECT_NE(e["kind"], kCredit);
    EXPECT_TRUE(creditUnder(rig.stateRoot()).folders.empty());
    EXPECT_TRUE(placesHolding(rig.stateRoot(), "replay-credit").empty());
}

}  // namespace
}  // namespace cv::e2e
