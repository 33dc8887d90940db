// The worker against the site simulator with battles for which no telemetry was recorded: it
// delivers each battle and lineup once, settles every battle, and a later start passes over them
// without reading their files, sending nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "collector/desktop/member_parts.h"
#include "collector/desktop/member_worker.h"
#include "collector/flight/flight_evidence.h"
#include "collector/member/closed_battles.h"
#include "collector/member/guard.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "tests/desktop/tracked_history.h"
#include "tests/desktop/worker_site_fixture.h"
#include "tests/product_kinds.h"
#include "tests/replay/history_battle.h"

namespace cv::desktop {
namespace {

using workertest::kStart;
using workertest::steppedClock;

// Seeds a member's state folder with tracked but undelivered battles, then runs the worker over it
// repeatedly, each run with a new stepped clock set to kStart. What carries over between runs is
// on disk (ledger, journal and settled index) and in the site's request log, so the test judges a
// run by the index bytes and the request count. seedHistory must come first, since it fills the
// folder paths and session list that the checks use. The later stages damage one pending record,
// with and without the index in place, then restore it.
constexpr int kBattles = 6;
constexpr std::string_view kBuild = "2.63.0.13";

class SettledWorkerTest : public workertest::WorkerSiteTest {
protected:
    member::Settings settings() const { return member::Settings{dir / "Replays", dir / "Game"}; }

    // Tracked battles with their lineups, not yet delivered, and no flight of any kind.
    void seedHistory() {
        // The build, key and settings match those run() hands the worker, so both work on the same
        // queue.
        workertest::trackedHistory history;
        ASSERT_NO_FATAL_FAILURE(history.open(dir / "state", connection.Key, settings(), kBuild, kStart));
        ledger = history.ledger;
        journal = history.journal;
        // Spreads the battles strictly inside the tracked period: with 6 battles the span is cut
        // into 8 parts and starts fall on marks 1 to 6, leaving two whole parts before kStart.
        const Nanos spacing = (kStart - history.cutoff) / (kBattles + 2);
        for (int i = 0; i < kBattles; ++i) {
            // Sixteen hex digits and the terminating null; the sessions run from 5000000000000000
            // to 5000000000000005.
            char session[17];
            std::snprintf(session, sizeof session, "%016llx",
                          0x5000000000000000ULL + static_cast<unsigned long long>(i));
            ASSERT_NO_FATAL_FAILURE(history.track(session, history.cutoff + (i + 1) * spacing));
            sessions.push_back(session);
        }
    }

    std::string run(Nanos length) {
        steppedClock clock(kStart);
        StopSignal stop;
        // Simulated time: the stop is requested at the first wait at or past `length`, so 600
        // seconds does not take that long in real time.
        clock.stopAfter(length, stop);
        flight::memberFlightEvidence flights;
        member::workerParts parts;
        parts.kinds = suppliedEvidenceKinds(flights);
        workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
        member::reportFunction report = [](std::string_view) {};
        // A copy, so the fixture's guard stays as SetUp left it.
        member::gameGuard g = guard;
        g.memberBuild = std::string(kBuild);
        return runMemberWorker(dir / "state", settings(), g, connection, stop, report, nullptr, context);
    }

    std::string ledger, journal;
    std::vector<std::string> sessions;
};

TEST_F(SettledWorkerTest, BattlesWithoutTelemetrySettleAndALaterStartPassesThemOver) {
    ASSERT_NO_FATAL_FAILURE(seedHistory());
    EXPECT_EQ(run(seconds(600)), "Stopped. Pending data retained.");

    std::map<std::pair<std::string, std::string>, int> stored;
    for (const Json& r : requests()) {
        Result<Json> body = parseLenientJson(r.value("body", std::string()));
        const std::string session = body.ok() && body->is_object() ? body->value("session_id", std::string()) : "";
        // Counts per kind and session, so a record stored twice shows as 2. A body that does not
        // parse is counted under an empty session.
        if (r.value("disposition", std::string()) == "stored") ++stored[{r.value("kind", std::string()), session}];
    }
    for (const std::string& session : sessions) {
        EXPECT_EQ((stored[{"battles", session}]), 1) << session;
        EXPECT_EQ((stored[{"lineup", session}]), 1) << session;
    }
    // Six sessions times two kinds gives 12 keys. The lookups above insert any missing key with 0,
    // so a lost record fails there, while this line catches an extra kind or session.
    EXPECT_EQ(stored.size(), 2u * kBattles) << "nothing but battles and lineups";

    // Every battle settled, none closed.
    const std::string index = platform::joinPath(ledger, member::kSettledBattlesFile);
    Result<std::string> bytes = platform::readFile(index, member::kClosedBattlesLimit);
    ASSERT_TRUE(bytes.ok()) << "no settled index";
    // The decoder's head is built from the same product kinds that the history was opened with.
    member::settledIndexDecoder decoder(member::settledIndexHead(member::closingKinds(testfix::productTable())));
    decoder.feed(*bytes);
    Result<std::vector<member::settledBattle>> settled = decoder.finish();
    ASSERT_TRUE(settled.ok()) << *bytes;
    EXPECT_EQ(settled->size(), static_cast<std::size_t>(kBattles));
    EXPECT_FALSE(platform::examine(platform::joinPath(ledger, member::kClosedBattlesFile)).ok());

    // A settled battle's pending record is not read again: damage to it goes unseen, nothing is
    // sent, and the index stays as it was.
    const std::string pending = platform::joinPath(journal, sessions[2] + ".pending.json");
    // Kept so that the last stage can put back the exact bytes.
    const std::string kept = *platform::readFile(pending, 1 << 20);
    ASSERT_TRUE(platform::removeFile(pending).ok());
    // JSON cut off after a key, so a worker that did read the record could not parse it.
    ASSERT_TRUE(publishRecord(journal, platform::baseName(pending), "{\"owner\":").ok());
    // Counted from the start of the test across all runs, so an equal count later means that
    // nothing was sent in between.
    const std::size_t before = requests().size();
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");
    EXPECT_EQ(requests().size(), before) << "a later start sent something";
    EXPECT_EQ(*platform::readFile(index, member::kClosedBattlesLimit), *bytes);

    // Without the index every battle is checked once: the damage is found.
    ASSERT_TRUE(platform::removeFile(index).ok());
    // A different closing line from the other runs: the damaged record holds delivery instead of
    // being skipped.
    EXPECT_EQ(run(seconds(60)), "Delivery held; queue retained.");
    ASSERT_TRUE(platform::removeFile(pending).ok());
    ASSERT_TRUE(publishRecord(journal, platform::baseName(pending), kept).ok());
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");
    EXPECT_EQ(*platform::readFile(index, member::kClosedBattlesLimit), *bytes) << "the same index written again";
    // Rebuilding the index delivers nothing again: the count still equals the one taken before the
    // damage.
    EXPECT_EQ(requests().size(), before);
}

}  // namespace
}  // namespace cv::desktop
