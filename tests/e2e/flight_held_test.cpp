// A battle flown partly in an aircraft outside its lineup: its battle record and lineup are
// delivered, its flight is held, and no flight body of any kind leaves the collector, however
// many flight scans pass.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/flight_support.h"

namespace cv::e2e {
namespace {

TEST(EndToEnd, AHeldFlightSendsNoFlightBody) {
    collectorRig rig(true);
    ASSERT_TRUE(rig.site->ready()) << rig.dir.path;
    ASSERT_TRUE(rig.installGame());

    child game = spawn(flightBattles(rig, 1, 10, 14, {"--held", "outside-lineup"}, "battles"));
    const std::string base = telemetryBase(game);
    ASSERT_FALSE(base.empty()) << game.out() << game.err();
    child console = spawn(rig.console({"--telemetry", base}, "console"));

    ASSERT_EQ(game.wait(seconds(90)), 0) << game.err();
    const std::vector<json> battles = gameSimBattles(game.out());
    ASSERT_EQ(battles.size(), 1u);
    EXPECT_EQ(battles[0]["held"], "outside-lineup");
    const std::string session = battles[0]["session_id"];

    ASSERT_TRUE(waitFor([&] { return allAcknowledged(rig.site->log(), battles) || !console.running(); }, seconds(90)));
    ASSERT_TRUE(console.running()) << console.out() << console.err();
    // Both link versions say why; the chunk of the flight is sealed by now.
    for (bool v2 : {false, true}) {
        const std::map<std::string, json> links = inspectFlights(rig, CV_COLLECTOR_INSPECT, v2);
        ASSERT_EQ(links.count(session), 1u);
        EXPECT_EQ(links.at(session)["status"], "held_lineup_mismatch") << links.at(session).dump();
        EXPECT_FALSE(links.at(session).contains("aircraft")) << "a held link carries no statistics";
    }
    // The flight scan runs at least once a minute: give it one full minute after the lineup.
    std::this_thread::sleep_for(seconds(62));
    ASSERT_TRUE(console.running());
    console.signal(SIGINT);
    EXPECT_EQ(console.wait(seconds(40)), 0);

    const requestGroups groups = groupRequests(rig.site->log());
    EXPECT_EQ(requestsOf(groups, session, "battles").size(), 1u);
    EXPECT_EQ(requestsOf(groups, session, "lineup").size(), 1u);
    for (const char* kind : kFlightKinds) EXPECT_TRUE(requestsOf(groups, session, kind).empty()) << kind;
    EXPECT_TRUE(companionsOnDisk(rig.stateRoot()).empty()) << "no flight body was even frozen";
    EXPECT_EQ(console.err(), "");
}

}  // namespace
}  // namespace cv::e2e
