// The real worker in collector-console records game-sim's flight on the game's local service and
// delivers the battle as battle, lineup, flight, flight-v2 and hud-expanded, in that order, each
// chained to its parent; the site loses the first answer of each flight kind, and the member
// restarts the collector, which resends the very same bytes.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "tests/e2e/flight_support.h"
#include "tests/e2e/report_support.h"

namespace cv::e2e {
namespace {

// The aircraft of every opponent the member shoots down, as the HUD names it: markup a page
// must show as text.
constexpr const char* kMarkupLabel = "<b>&\"'";

TEST(EndToEnd, DeliversTheFlightChainOfABattle) {
    collectorRig rig(true);
    ASSERT_TRUE(rig.site->ready()) << rig.dir.path;
    ASSERT_TRUE(rig.installGame());
    writeText(
        rig.site->controlPath,
        R"({"routes":{"flight":{"lose_answer":true},"flight-v2":{"lose_answer":true},"hud-expanded":{"lose_answer":true}}})");

    child game = spawn(flightBattles(rig, 1, 10, 14, {"--victim-label", kMarkupLabel}, "battles"));
    const std::string base = telemetryBase(game);
    ASSERT_FALSE(base.empty()) << game.out() << game.err();
    int run = 0;
    child console = spawn(rig.console({"--telemetry", base}, "console-" + std::to_string(run)));

    std::vector<std::string> lost;  // the kinds whose first answer the site lost
    std::string session;
    const bool done = waitFor(
        [&] {
            if (session.empty()) {
                std::vector<json> battles = gameSimBattles(game.out());
                if (!battles.empty()) session = battles[0]["session_id"];
            }
            const requestGroups groups = groupRequests(rig.site->log());
            for (const char* kind : kFlightKinds) {
                const std::vector<json> sent = requestsOf(groups, session, kind);
                if (sent.empty() || std::find(lost.begin(), lost.end(), kind) != lost.end()) continue;
                // The answer was lost: the site keeps its later answers, the member restarts.
                lost.push_back(kind);
                json control = json::parse(readText(rig.site->controlPath));
                control["routes"].erase(kind);
                writeText(rig.site->controlPath, control.dump());
                console.signal(SIGINT);
                EXPECT_EQ(console.wait(seconds(40)), 0);
                console = spawn(rig.console({"--telemetry", base}, "console-" + std::to_string(++run)));
            }
            return (!session.empty() && accepted(requestsOf(groups, session, "hud-expanded"))) || !console.running();
        },
        seconds(330));
    ASSERT_TRUE(done && console.running()) << console.out() << console.err() << rig.site->diagnostics();
    ASSERT_TRUE(waitFor(
        [&] {
            return companionsOnDisk(rig.stateRoot())[{"hud-expanded", session}].receipt.has_value();
        },
        seconds(10)));
    console.signal(SIGINT);
    EXPECT_EQ(console.wait(seconds(40)), 0);
    ASSERT_EQ(game.wait(seconds(60)), 0) << game.err();
    const std::vector<json> battles = gameSimBattles(game.out());
    ASSERT_EQ(battles.size(), 1u);
    const json& b = battles[0];

    // Battle and lineup exactly once; each flight kind lost once and resent with the same bytes,
    // stored by the site once.
    const requestGroups groups = groupRequests(rig.site->log());
    EXPECT_EQ(requestsOf(groups, session, "battles").size(), 1u);
    EXPECT_EQ(requestsOf(groups, session, "lineup").size(), 1u);
    const auto stored = companionsOnDisk(rig.stateRoot());
    std::int64_t previousSeq = requestsOf(groups, session, "lineup").front()["seq"];
    std::string parentDigest;
    for (const char* kind : kFlightKinds) {
        SCOPED_TRACE(kind);
        const std::vector<json> sent = requestsOf(groups, session, kind);
        // The HTTP client itself retries once on the kept-alive connection the site closed, so
        // an attempt may reach the site twice; either way every resend is the same body, stored
        // by the site only the first time, and only the restarted run got an answer.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0]["disposition"], "stored");
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["status"], i + 1 == sent.size() ? 200 : 0) << sent[i].dump();
            if (i > 0) {
                EXPECT_EQ(sent[i]["disposition"], "duplicate");
            }
            EXPECT_EQ(sent[i]["body_sha256"], sent[0]["body_sha256"]) << "resent with other bytes";
        }
        std::printf("%s: %zu requests\n", kind, sent.size());
        EXPECT_GT(sent[0]["seq"].get<std::int64_t>(), previousSeq) << "sent before its parent was accepted";
        previousSeq = sent.back()["seq"];

        // The stored body is what was sent, and its receipt names those bytes.
        const storedCompanion& mine = stored.at({kind, session});
        EXPECT_EQ(sha256Hex(mine.body), sent[0]["body_sha256"]);
        ASSERT_TRUE(mine.receipt.has_value());
        EXPECT_EQ((*mine.receipt)["digest"], sent[0]["body_sha256"]);
        EXPECT_EQ((*mine.receipt)["attempt"]["disposition"], "duplicate");

        const json body = json::parse(sent[0]["body"].get<std::string>());
        EXPECT_EQ(body["session_id"], session);
        EXPECT_EQ(body["player"], "Pilot");
        EXPECT_EQ(body["base_results_sha256"], b["replay_results_sha256"]);
        EXPECT_EQ(body["official_verified"], false);
        EXPECT_EQ(body["ranking_eligible"], false);
        if (std::string(kind) == "flight") {
            EXPECT_EQ(body["status"], "provisional_local_candidate");
            EXPECT_EQ(body["map_generation"], b["map_generation"]);
            EXPECT_GE(body["valid_samples"].get<int>(), 5);
            std::set<std::string> lineup;
            for (const json& slot : b["selected_lineup"]) lineup.insert(slot["unit_id"].get<std::string>());
            for (const json& unit : body["aircraft"]) EXPECT_TRUE(lineup.count(unit["unit_id"])) << unit.dump();
            if (b["kills"] == 0 && b["losses"] == 0) {
                // game-sim draws such a battle now and then: for a member the HUD then says
                // nothing, rather than a count of zero it could not tell from a silent log.
                EXPECT_EQ(body["hud"]["status"], "unavailable") << body.dump();
                EXPECT_TRUE(body["hud"]["observed_kills"].is_null()) << body.dump();
                EXPECT_TRUE(body["hud"]["observed_losses"].is_null()) << body.dump();
            } else {
                EXPECT_EQ(body["hud"]["observed_kills"], b["kills"]) << body.dump();
                EXPECT_EQ(body["hud"]["observed_losses"], b["losses"]) << body.dump();
            }
        } else if (std::string(kind) == "flight-v2") {
            EXPECT_EQ(body["v1_evidence_sha256"], parentDigest);
            EXPECT_EQ(body["telemetry_version"], 2);
            EXPECT_FALSE(body["aircraft"].empty());
        } else {
            EXPECT_EQ(body["v2_evidence_sha256"], parentDigest);
            EXPECT_EQ(body["hud"]["status"], "partial_local_observation");
        }
        parentDigest = sent[0]["body_sha256"];
    }

    // The activity log names the uploads with their labels.
    std::string out;
    for (int i = 0; i <= run; ++i) out += readText(rig.dir / ("console-" + std::to_string(i) + ".out"));
    for (const char* label : {"Flight V1", "Flight V2", "HUD"}) {
        EXPECT_NE(out.find(std::string("  ") + label + " " + session + ": accepted by site (duplicate).\n"),
                  std::string::npos)
            << label << "\n"
            << out;
    }

    // The operator's view of the same link.
    const std::map<std::string, json> links = inspectFlights(rig, CV_COLLECTOR_INSPECT, false);
    ASSERT_EQ(links.count(session), 1u);
    const json& link = links.at(session);
    EXPECT_EQ(link["status"], "provisional_local_candidate");

    // The member's history of the same folder: the whole chain accepted, the flight drawn from
    // the journals still on disk with the HUD's own names, markup and all.
    json seen = historyBattle(inspectHistory(rig, CV_COLLECTOR_INSPECT), session);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["kills"], b["kills"]);
    EXPECT_EQ(seen["losses"], b["losses"]);
    EXPECT_EQ(seen["complete"], true);
    for (const json& kind : seen["kinds"]) {
        const bool credit = kind["kind"] == "replay-credit";
        EXPECT_EQ(kind["state"], credit ? "not_applicable" : "accepted") << kind.dump();
        if (!credit) {
            EXPECT_EQ(kind["site_status"],
                      kind["kind"] == "battles" || kind["kind"] == "lineup" ? "stored" : "duplicate");
        }
    }
    EXPECT_EQ(seen["telemetry"], "present");
    ASSERT_TRUE(seen["flight"].is_object()) << seen.dump();
    EXPECT_GE(seen["flight"]["samples"].get<int>(), 5);
    int kills = 0, losses = 0;
    for (const json& mark : seen["flight"]["marks"]) {
        if (mark["role"] == "kill") {
            ++kills;
            EXPECT_EQ(mark["target"], kMarkupLabel) << mark.dump();
        } else {
            ++losses;
        }
    }
    EXPECT_EQ(kills, b["kills"].get<int>()) << seen.dump();
    EXPECT_EQ(losses, b["losses"].get<int>()) << seen.dump();

    // The member's report of the same folder: the flight drawn, the HUD's names shown as text,
    // and the page clean in a real browser.
    std::string page = reportPage(rig, CV_COLLECTOR_REPORT, "report-flight");
    EXPECT_NE(page.find("<td class=\"sid\">" + session + "</td>"), std::string::npos);
    EXPECT_NE(page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"flight\""), std::string::npos);
    if (b["kills"].get<int>() > 0) {
        EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;&#39;"), std::string::npos);
    }
    EXPECT_EQ(page.find(kMarkupLabel), std::string::npos);
    browseReport(rig, "report-flight");

    // A week later retention retires the chunk: the history keeps every receipt and says where
    // the flight went.
    ASSERT_EQ(inspectRetire(rig, CV_COLLECTOR_INSPECT, RealClock().now() + cv::seconds(8 * 86400)), 1);
    seen = historyBattle(inspectHistory(rig, CV_COLLECTOR_INSPECT), session);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["telemetry"], "retired");
    EXPECT_TRUE(seen["flight"].is_null());
    EXPECT_EQ(seen["complete"], true);
    page = reportPage(rig, CV_COLLECTOR_REPORT, "report-retired");
    EXPECT_NE(page.find("\">retired</td>"), std::string::npos);
    EXPECT_EQ(page.find("class=\"flight\""), std::string::npos);
    expectKeyNowhere(rig);
}

}  // namespace
}  // namespace cv::e2e
