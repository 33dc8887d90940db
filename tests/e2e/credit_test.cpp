// Replay credit end to end: the real worker in collector-console runs the real probe laid out
// beside it on game-sim's replays and uploads each battle's credit to the site simulator, once,
// with the same bytes on a resend and one receipt.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/e2e/credit_files.h"
#include "tests/e2e/e2e_support.h"

namespace cv::e2e {
namespace {

bool creditAccepted(const std::vector<json>& log, const std::string& session) {
    for (const json& e : log) {
        if (e["kind"] != kCredit || e["status"] != 200 || !e["body"].is_string()) continue;
        if (json::parse(e["body"].get<std::string>(), nullptr, false).value("session_id", "") == session) return true;
    }
    return false;
}

TEST(EndToEndCredit, EachBattleEarnsItsCreditOnceWithTheSameBytesOnAResend) {
    collectorRig rig(true);
    ASSERT_TRUE(rig.site->ready()) << rig.dir.path;
    ASSERT_TRUE(rig.installGame());
    // The first credit upload is stored by the site but its answer is lost.
    writeText(rig.site->controlPath, R"({"routes":{"replay-credit":{"lose_answer":true}}})");

    launchPlan plan = rig.console({}, "console");
    plan.env.emplace_back("CV_WT_REPLAY_CANDIDATE", "1");
    child console = spawn(plan);
    child game = spawn(rig.battles(2, 1, 4, "battles"));
    ASSERT_EQ(game.wait(seconds(60)), 0) << game.err();
    const std::vector<json> battles = gameSimBattles(game.out());
    ASSERT_EQ(battles.size(), 2u);

    auto creditRequests = [&] {
        int n = 0;
        for (const json& e : rig.site->log()) n += e["kind"] == kCredit ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return creditRequests() >= 1 || !console.running(); }, seconds(150))) << console.out();
    writeText(rig.site->controlPath, "{}");

    auto allCredited = [&] {
        const std::vector<json> log = rig.site->log();
        for (const json& b : battles) {
            if (!creditAccepted(log, b["session_id"])) return false;
        }
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return allCredited() || !console.running(); }, seconds(240))) << console.out();
    ASSERT_TRUE(waitFor([&] { return creditUnder(rig.stateRoot()).receipts.size() == battles.size(); }, seconds(10)));
    console.signal(SIGTERM);
    EXPECT_EQ(console.wait(seconds(60)), 0) << console.err();

    const std::vector<json> log = rig.site->log();
    const creditFiles files = creditUnder(rig.stateRoot());
    // The battles and lineups as without credit: each once, each with its receipt.
    std::vector<json> baseLog;
    for (const json& e : log) {
        if (e["kind"] != kCredit) baseLog.push_back(e);
    }
    receiptsOnDisk baseReceipts = receiptsUnder(rig.stateRoot());
    baseReceipts.files -= static_cast<int>(files.receipts.size());
    expectDelivered(baseLog, battles, baseReceipts, true);
    ASSERT_EQ(files.folders.size(), 1u);
    const requestGroups groups = groupRequests(log);
    int resent = 0;
    for (const json& b : battles) {
        const std::string session = b["session_id"];
        auto it = groups.find({session, kCredit});
        ASSERT_NE(it, groups.end()) << session;
        const std::vector<json>& requests = it->second;
        resent += requests.size() > 1 ? 1 : 0;
        for (const json& r : requests) {
            EXPECT_EQ(r["body"], requests.front()["body"]) << session;
            EXPECT_NE(r["status"], 409) << session;
        }
        EXPECT_EQ(requests.back()["status"], 200);

        // The stored record is the body sent, and the one receipt is for its digest.
        ASSERT_EQ(files.records.count(session), 1u) << session;
        EXPECT_EQ(files.records.at(session), requests.front()["body"].get<std::string>());
        ASSERT_EQ(files.receipts.count(session), 1u);
        EXPECT_EQ(files.receipts.at(session)["digest"], requests.front()["body_sha256"]);

        // Each kill and loss of the battle, credited to an aircraft of its lineup.
        const json record = json::parse(files.records.at(session));
        EXPECT_EQ(record["schema"], "replay-credit-candidate-v1");
        EXPECT_EQ(record["kills"], b["kills"]);
        EXPECT_EQ(record["losses"], b["losses"]);
        ASSERT_EQ(record["events"].size(), b["kills"].get<std::size_t>() + b["losses"].get<std::size_t>());
        std::set<std::string> lineup;
        for (const json& slot : b["selected_lineup"]) lineup.insert(slot["unit_id"].get<std::string>());
        for (const json& e : record["events"]) EXPECT_EQ(lineup.count(e["unit_id"].get<std::string>()), 1u) << e.dump();
    }
    EXPECT_EQ(resent, 1);
    EXPECT_NE(console.out().find(": accepted by site (duplicate)."), std::string::npos) << console.out();
    expectKeyNowhere(rig);
}

}  // namespace
}  // namespace cv::e2e
