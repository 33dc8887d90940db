// Each way game-sim can make a battle's flight unlinkable, recorded by the real worker in
// collector-console and read back through collector-inspect flights: the held status that says
// why. The four runs go side by side; no site is needed for tracking and recording.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/flight_support.h"

namespace cv::e2e {
namespace {

struct heldRun {
    std::string held;
    double flight;
    std::string status;
    std::unique_ptr<collectorRig> rig;
    child game, console;
    std::vector<json> battles;
    std::map<std::string, json> links;
};

TEST(EndToEnd, EachGameSideHeldCase) {
    std::vector<heldRun> runs;
    runs.push_back({"same-second", 14, "held_ambiguous_replay", nullptr, {}, {}, {}, {}});
    runs.push_back({"resumed", 40, "held_resumed_map", nullptr, {}, {}, {}, {}});
    runs.push_back({"mid-battle", 14, "held_missing_boundary", nullptr, {}, {}, {}, {}});
    runs.push_back({"few-samples", 14, "held_insufficient_samples", nullptr, {}, {}, {}, {}});
    for (heldRun& r : runs) {
        r.rig = std::make_unique<collectorRig>(false);
        ASSERT_TRUE(r.rig->installGame());
        r.game = spawn(flightBattles(*r.rig, 1, 10, r.flight, {"--held", r.held}, "battles"));
        const std::string base = telemetryBase(r.game);
        ASSERT_FALSE(base.empty()) << r.held << r.game.out() << r.game.err();
        r.console = spawn(r.rig->console({"--telemetry", base}, "console"));
    }
    for (heldRun& r : runs) {
        SCOPED_TRACE(r.held);
        ASSERT_EQ(r.game.wait(seconds(120)), 0) << r.game.err();
        r.battles = gameSimBattles(r.game.out());
        ASSERT_FALSE(r.battles.empty());
        for (const json& b : r.battles) EXPECT_EQ(b["held"], r.held);
        // Every battle tracked, and the flight's chunk sealed (the recorder cut it after the
        // flight), so the link is final.
        const bool settled = waitFor(
            [&] {
                r.links = inspectFlights(*r.rig, CV_COLLECTOR_INSPECT, false);
                if (r.links.size() != r.battles.size()) return false;
                for (const auto& [session, link] : r.links) {
                    if (link["status"] == "held_unmatched") return false;
                }
                return true;
            },
            seconds(60));
        EXPECT_TRUE(settled) << r.rig->dir.path;
        for (const json& b : r.battles) {
            ASSERT_EQ(r.links.count(b["session_id"]), 1u);
            EXPECT_EQ(r.links.at(b["session_id"])["status"], r.status) << r.links.at(b["session_id"]).dump();
        }
    }
    for (heldRun& r : runs) {
        r.console.signal(SIGINT);
        EXPECT_EQ(r.console.wait(seconds(40)), 0) << r.console.err();
    }
}

}  // namespace
}  // namespace cv::e2e
