// collector-console killed with SIGKILL at random moments while it tracks and delivers, and
// started again: in the end every battle and lineup is acknowledged, and so is the whole flight
// chain (flight, flight-v2, hud-expanded) of the battle whose flight it recorded; the site stored
// each one once (resends carry the same bytes), no record file was lost or rewritten, and no
// receipt exists without an acceptance of the same bytes.
#include <signal.h>

#include <cstdio>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/flight_support.h"

namespace cv::e2e {
namespace {

// Files that are replaced whole by design (the settings on every Start, the closed-battle index
// whenever battles close) or are the lock; and the transient names of interrupted writes, which
// start with a dot.
bool writeOnce(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name != "member-app.lock" && name != "settings.json" && name != "closed-battles-v1.json" &&
           name.front() != '.';
}

// A receipt of a flight kind is only ever written for an acceptance of the bytes it names.
void expectFlightReceiptsAccepted(const std::string& stateRoot, const requestGroups& groups) {
    for (const auto& [key, stored] : companionsOnDisk(stateRoot)) {
        if (!stored.receipt) continue;
        const std::vector<json> sent = requestsOf(groups, key.second, key.first);
        bool accepted = false;
        for (const json& r : sent)
            accepted = accepted || (r["status"] == 200 && r["body_sha256"] == (*stored.receipt)["digest"]);
        EXPECT_TRUE(accepted) << key.first << " receipt without an acceptance of its bytes: " << key.second;
    }
}

bool chainComplete(const std::string& stateRoot, const std::string& session) {
    const auto stored = companionsOnDisk(stateRoot);
    for (const char* kind : kFlightKinds) {
        auto it = stored.find({kind, session});
        if (it == stored.end() || !it->second.receipt) return false;
    }
    return true;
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

    // First a battle whose flight the collector records on game-sim's service; the first run
    // lives through it. Three more battles are written once that flight has ended (they start
    // too soon after it for flights of their own), so that the first run tracks them all and the
    // following runs have uploads to be killed in; a fifth arrives during the kills.
    child flown = spawn(flightBattles(rig, 1, 10, 14, {}, "flown"));
    const std::string telemetry = telemetryBase(flown);
    ASSERT_FALSE(telemetry.empty()) << flown.out() << flown.err();
    child first = spawn(rig.console({"--telemetry", telemetry}, "round-0"));
    ASSERT_TRUE(waitFor([&] { return !gameSimBattles(flown.out()).empty(); }, seconds(60)));
    std::this_thread::sleep_for(seconds(6));  // the idle cut seals the flight's chunk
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
        child console = round == 0 ? std::move(first)
                                   : spawn(rig.console({"--telemetry", telemetry}, "round-" + std::to_string(round)));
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
        expectFlightReceiptsAccepted(rig.stateRoot(), groups);
    }
    ASSERT_EQ(late.wait(seconds(60)), 0) << late.err();
    ASSERT_EQ(flown.wait(seconds(60)), 0) << flown.err();
    std::vector<json> battles = gameSimBattles(flown.out());
    ASSERT_EQ(battles.size(), 1u);
    const std::string flownSession = battles[0]["session_id"];
    for (json& b : gameSimBattles(readText(rig.dir / "battles.out"))) battles.push_back(std::move(b));
    for (json& b : gameSimBattles(late.out())) battles.push_back(std::move(b));
    ASSERT_EQ(battles.size(), 5u);

    child last = spawn(rig.console({"--telemetry", telemetry}, "final"));
    // The final run's flight scans come once a minute: up to three of them.
    const bool done = waitFor(
        [&] {
            return (allAcknowledged(rig.site->log(), battles) && chainComplete(rig.stateRoot(), flownSession) &&
                    receiptsUnder(rig.stateRoot()).files == 13) ||
                   !last.running();
        },
        seconds(240));
    ASSERT_TRUE(done && last.running()) << last.out() << last.err();
    last.signal(SIGINT);
    EXPECT_EQ(last.wait(seconds(40)), 0);
    EXPECT_EQ(splitLines(last.out()).back().substr(10), "Stopped. Pending data retained.");

    expectNothingLostOrRewritten(seen, filesUnder(rig.stateRoot()));
    // Battles and lineups as always; the flight kinds below.
    std::vector<json> baseLog;
    for (const json& r : rig.site->log()) {
        if (r["kind"] == "battles" || r["kind"] == "lineup") baseLog.push_back(r);
    }
    receiptsOnDisk receipts = receiptsUnder(rig.stateRoot());
    receipts.files -= 3;
    expectDelivered(baseLog, battles, receipts, false);
    const requestGroups groups = groupRequests(rig.site->log());
    expectFlightReceiptsAccepted(rig.stateRoot(), groups);
    for (const auto& [key, requests] : groups) {
        if (key.second == "battles" || key.second == "lineup") continue;
        SCOPED_TRACE(key.second + " " + key.first);
        EXPECT_EQ(key.first, flownSession) << "a flight kind for a battle without a recorded flight";
        int stored = 0;
        for (const json& r : requests) {
            stored += r.value("disposition", json()) == "stored" ? 1 : 0;
            EXPECT_EQ(r["body_sha256"], requests.front()["body_sha256"]) << "resent with other bytes";
        }
        EXPECT_EQ(stored, 1);
    }
    // The chain: each body names its parent's bytes.
    const auto bodies = companionsOnDisk(rig.stateRoot());
    const json v2 = json::parse(bodies.at({"flight-v2", flownSession}).body);
    const json expanded = json::parse(bodies.at({"hud-expanded", flownSession}).body);
    EXPECT_EQ(v2["v1_evidence_sha256"], (*bodies.at({"flight", flownSession}).receipt)["digest"]);
    EXPECT_EQ(expanded["v2_evidence_sha256"], (*bodies.at({"flight-v2", flownSession}).receipt)["digest"]);
    int sent = 0;
    for (const auto& [key, requests] : groups) sent += static_cast<int>(requests.size());
    std::printf("%d requests for %zu records\n", sent, 2 * battles.size() + 3);
    expectKeyNowhere(rig);
}

}  // namespace
}  // namespace cv::e2e
