// The real worker, started by collector-console, against the site simulator over HTTPS while
// game-sim writes replays: each battle reaches the site once, then its lineup, and the receipts
// on disk say exactly that. On Linux and, with the Windows programs, under Wine.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace cv::e2e {
namespace {

TEST(EndToEnd, DeliversEachBattleOnceThenItsLineupOverHttps) {
    collectorRig rig(true);
    ASSERT_TRUE(rig.site->ready()) << rig.dir.path;
    ASSERT_TRUE(rig.installGame());

    child console = spawn(rig.console({}, "console"));
    // Replays appear while the collector runs: one at once, then one every 6 seconds.
    child game = spawn(rig.battles(3, 1, 6, "battles"));
    ASSERT_EQ(game.wait(seconds(60)), 0) << game.err();
    const std::vector<json> battles = gameSimBattles(game.out());
    ASSERT_EQ(battles.size(), 3u);

    const bool done =
        waitFor([&] { return allAcknowledged(rig.site->log(), battles) || !console.running(); }, seconds(150));
    ASSERT_TRUE(done && console.running()) << console.out() << console.err() << rig.site->diagnostics();
    // Receipts are written right after the answer; give the last one its moment.
    ASSERT_TRUE(waitFor([&] { return receiptsUnder(rig.stateRoot()).files == 6; }, seconds(10))) << [&] {
        std::string names;
        for (const auto& [path, bytes] : filesUnder(rig.stateRoot())) names += path + "\n";
        return names;
    }();

    console.askToStop();
    EXPECT_EQ(console.wait(seconds(40)), 0) << console.err();

    expectDelivered(rig.site->log(), battles, receiptsUnder(rig.stateRoot()), true);

    // The activity log, line by line as the view stores it.
    const std::vector<std::string> lines = splitLines(console.out());
    ASSERT_GE(lines.size(), 4u);
    for (const std::string& line : lines) EXPECT_TRUE(isActivityLine(line)) << line;
    EXPECT_EQ(lines.front().substr(10), "Starting local collector...");
    EXPECT_EQ(lines[lines.size() - 2].substr(10), "Stopping safely; waiting for current work to finish...");
    EXPECT_EQ(lines.back().substr(10), "Stopped. Pending data retained.");
    const std::string out = console.out();
    for (const json& b : battles) {
        const std::string s = b["session_id"];
        EXPECT_NE(out.find("  Battle " + s + ": accepted by site (stored).\n"), std::string::npos) << s;
        EXPECT_NE(out.find("  Lineup " + s + ": accepted by site (stored).\n"), std::string::npos) << s;
    }
    EXPECT_EQ(console.err(), "");

    expectKeyNowhere(rig);
}

}  // namespace
}  // namespace cv::e2e
