// collector-console killed with SIGKILL at random moments while it tracks and delivers, and
// started again: in the end every battle and lineup is acknowledged, the site stored each one
// once (resends carry the same bytes), no record file was lost or rewritten, and no receipt
// exists without an acceptance.
#include <signal.h>

#include <cstdio>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace cv::e2e {
namespace {

// Files that are replaced whole by design (the settings on every Start) or are the lock; and
// the transient names of interrupted writes, which start with a dot.
bool writeOnce(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name != "member-app.lock" && name != "settings.json" && name.front() != '.';
}

// Every write-once file seen before is still there with the same bytes.
void expectNothingLostOrRewritten(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& now) {
    for (const auto& [path, bytes] : before) {
        if (!writeOnce(path)) continue;
        auto it = now.find(path);
        if (it == now.end()) {
            ADD_FAILURE() << "lost: " << path;
        } else {
            EXPECT_EQ(it->second, bytes) << "rewritten: " << path;
        }
    }
}

TEST(EndToEnd, SurvivesBeingKilledWhileDelivering) {
    collectorRig rig(true);
    ASSERT_TRUE(rig.site->ready()) << rig.dir.path;
    ASSERT_TRUE(rig.installGame());
    // A slow site keeps requests in flight long enough for some kills to land mid-upload: the
    // site has stored the record but the collector never saw the answer.
    writeText(rig.site->controlPath, R"({"routes":{"*":{"delay":2}}})");

    const unsigned seed = std::random_device{}();
    std::printf("kill schedule seed %u\n", seed);
    std::mt19937 random(seed);

    // Three battles are on disk before the first start, so that the first run tracks them all
    // and the following runs have uploads to be killed in; a fourth arrives during the kills.
    ASSERT_EQ(runToEnd(rig.battles(3, 0, 0.5, "battles"), seconds(30)), 0);
    child late = spawn(rig.battles(1, 30, 0, "late-battle"));
    std::map<std::string, std::string> seen;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        // The first run must live past the 15-second settling to track anything; later runs
        // find the tracked battles on disk and deliver from their first tick. Every other kill
        // is aimed into a tick's upload (ticks start at once and then every 5 seconds, and the
        // site holds each request for 2 seconds); the rest fall anywhere.
        int ms = 0;
        if (round == 0) {
            ms = std::uniform_int_distribution<int>(16000, 23000)(random);
        } else if (round % 2 == 1) {
            ms = 5000 * std::uniform_int_distribution<int>(0, 2)(random) +
                 std::uniform_int_distribution<int>(900, 1600)(random);
        } else {
            ms = std::uniform_int_distribution<int>(500, 16000)(random);
        }
        child console = spawn(rig.console({}, "round-" + std::to_string(round)));
        std::this_thread::sleep_for(milliseconds(ms));
        ASSERT_TRUE(console.running()) << "round " << round << " ended by itself:\n" << console.out() << console.err();
        console.signal(SIGKILL);
        EXPECT_EQ(console.wait(seconds(10)), 128 + SIGKILL);
        std::printf("round %d killed after %d ms\n", round, ms);

        const std::map<std::string, std::string> now = filesUnder(rig.stateRoot());
        expectNothingLostOrRewritten(seen, now);
        seen = now;
        // No receipt without an acceptance, at every point.
        const std::vector<json> log = rig.site->log();
        const requestGroups groups = groupRequests(log);
        const receiptsOnDisk receipts = receiptsUnder(rig.stateRoot());
        for (const auto& [session, receipt] : receipts.battles) {
            auto it = groups.find({session, "battles"});
            ASSERT_NE(it, groups.end()) << "battle receipt without a request: " << session;
            bool accepted = false;
            for (const json& r : it->second) accepted = accepted || r["status"] == 200;
            EXPECT_TRUE(accepted) << "battle receipt without an acceptance: " << session;
        }
        for (const auto& [session, receipt] : receipts.lineups) {
            auto it = groups.find({session, "lineup"});
            ASSERT_NE(it, groups.end()) << "lineup receipt without a request: " << session;
            bool accepted = false;
            for (const json& r : it->second) {
                accepted = accepted || (r["status"] == 200 && r["body_sha256"] == receipt["digest"]);
            }
            EXPECT_TRUE(accepted) << "lineup receipt without an acceptance of its bytes: " << session;
        }
    }
    ASSERT_EQ(late.wait(seconds(60)), 0) << late.err();
    std::vector<json> battles = gameSimBattles(readText(rig.dir / "battles.out"));
    for (json& b : gameSimBattles(late.out())) battles.push_back(std::move(b));
    ASSERT_EQ(battles.size(), 4u);

    child last = spawn(rig.console({}, "final"));
    const bool done = waitFor(
        [&] {
            return (allAcknowledged(rig.site->log(), battles) && receiptsUnder(rig.stateRoot()).files == 8) ||
                   !last.running();
        },
        seconds(150));
    ASSERT_TRUE(done && last.running()) << last.out() << last.err();
    last.signal(SIGINT);
    EXPECT_EQ(last.wait(seconds(40)), 0);
    EXPECT_EQ(splitLines(last.out()).back().substr(10), "Stopped. Pending data retained.");

    expectNothingLostOrRewritten(seen, filesUnder(rig.stateRoot()));
    expectDelivered(rig.site->log(), battles, receiptsUnder(rig.stateRoot()), false);
    int sent = 0;
    for (const auto& [key, requests] : groupRequests(rig.site->log())) sent += static_cast<int>(requests.size());
    std::printf("%d requests for %zu records\n", sent, 2 * battles.size());
    expectKeyNowhere(rig);
}

}  // namespace
}  // namespace cv::e2e
