// Settled battles: a battle whose battle record and lineup have receipts and whose flight link is
// held for good is passed over by the tick and the flight scan; whatever could change its
// verdict brings it back; the index beside the closed one is used only while it is today's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "collector/flight/flight_association.h"
#include "collector/flight/flight_evidence.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/settled_links.h"
#include "collector/member/companion_scope.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "tests/flight/retire_fixture.h"
#include "tests/product_kinds.h"
#include "tests/replay/battle_fixture.h"
#include "tests/replay/history_battle.h"

namespace cv::flight {
namespace {

const std::string kKey = "cvwtmk.42." + std::string(64, 'e');
const Nanos kCutoff = testfix::instant("2024-01-01T00:00:00Z");

const std::vector<std::string>& productClosing() {
    static const std::vector<std::string> kinds = member::closingKinds(testfix::productTable());
    return kinds;
}

// A member scope whose battles have their battle and lineup receipts and no flight.
struct heldHistory {
    testfix::ScratchDir scratch;
    std::string replays = scratch / "Replays";
    member::memberQueue queue;
    std::vector<member::trackRow> rows;
    std::vector<std::string> replayPaths;  // empty for a battle without its replay

    // `withReplay`: the battles whose replay is still in the folder, modified 10 minutes after start.
    heldHistory(int battles, const std::vector<bool>& withReplay, Nanos now,
                const std::vector<std::string>& kinds = productClosing()) {
        EXPECT_TRUE(platform::createDirs(replays).ok());
        queue = open(now, kinds);
        const std::string lineups = platform::joinPath(queue.ledger.dir, replay::kLineupFolder);
        EXPECT_TRUE(platform::createDirs(lineups).ok());
        for (int i = 0; i < battles; ++i) {
            const Nanos start = startOf(i);
            replay::Candidate c;
            std::string path;
            if (i < static_cast<int>(withReplay.size()) && withReplay[static_cast<std::size_t>(i)]) {
                path = platform::joinPath(replays, "battle-" + std::to_string(i) + ".wrpl");
                writeReplay(i, path, start + seconds(600));
                replay::Evidence e = *replay::readCandidate(path, kCutoff, now);
                c = *replay::decodeCandidateFor(e, "Pilot");
            } else {
                char session[17];
                std::snprintf(session, sizeof session, "%016x", 0x100 + i);
                c = testfix::historyCandidate(session, start);
            }
            const std::string& session = c.Payload.Session;
            const member::trackBytes record = *member::trackBytesFor("Pilot", c);
            write(queue.ledger.dir, record.name, record.bytes);
            const member::deliveryEntry entry = *queue.journal.entry(c);
            write(queue.journal.dir, session + ".pending.json", member::deliveryEntryJson(entry));
            write(queue.journal.dir, session + ".receipt.json",
                  member::deliveryReceiptJson(member::deliveryReceipt{
                      queue.journal.owner, queue.journal.scope, entry.Digest,
                      Attempt{session, 200, "stored", "accepted_private", ""}, formatRfc3339(start)}));
            write(lineups, session + "-" + c.Payload.SHA + ".receipt.json", "{}");
            rows.push_back(member::trackRow{c, std::string(member::kAwaitingResults), record.name});
            replayPaths.push_back(path);
        }
    }

    static void writeReplay(int i, const std::string& path, Nanos modified) {
        testfix::Battle b;
        b.session = 0x3000000000000000ULL + static_cast<std::uint64_t>(i);
        b.startTime = static_cast<std::uint32_t>(startOf(i) / kNanosPerSecond);
        EXPECT_TRUE(b.replay().writeTo(path, modified).ok());
    }

    static Nanos startOf(int i) { return kCutoff + (i + 1) * seconds(3600); }

    member::memberQueue open(Nanos now, const std::vector<std::string>& kinds = productClosing()) {
        Result<member::memberQueue> q = member::openMemberQueueBuild(scratch / "state", kKey, "Pilot", now,
                                                                     member::Settings{replays, scratch / "Game"},
                                                                     "2.63.0.13", kCutoff, kinds);
        EXPECT_TRUE(q.ok()) << q.error().text();
        return *q;
    }

    static void write(const std::string& dir, const std::string& name, std::string_view bytes) {
        EXPECT_TRUE(publishRecord(dir, name, bytes).ok()) << name;
    }

    // What the tick's battle and lineup steps find before the flight scan: both receipts accepted.
    void accepted(const member::memberQueue& q,
                  std::vector<std::string_view> kinds = {member::kBattleKind, member::kLineupKind}) {
        for (const member::trackRow& row : rows) {
            for (std::string_view kind : kinds) member::markAccepted(q.ledger, row, kind);
        }
    }

    // One flight scan, as the companion sender runs it; the links it made.
    std::vector<flightCandidateLink> scan(const member::memberQueue& q, Nanos now) {
        member::ledgerTick tick(q.ledger);
        Result<std::vector<flightCandidateLink>> links = collectFlightLinks(
            member::companions(q), replays, now, false, linkCollection{nullptr, &memberHeldFlightChain()});
        EXPECT_TRUE(links.ok()) << links.error().text();
        return links.ok() ? *links : std::vector<flightCandidateLink>{};
    }

    std::size_t openCount(const member::memberQueue& q) {
        Result<std::vector<member::trackRow>> open = q.ledger.openRows();
        EXPECT_TRUE(open.ok());
        return open.ok() ? open->size() : 0;
    }

    std::vector<std::uint64_t> inputs(const member::memberQueue& q) {
        std::vector<std::uint64_t> out;
        q.ledger.shared->closed.settled().each([&](const member::settledBattle& b) { out.push_back(b.inputs); });
        return out;
    }

    // The recording task's newest chunk, not sealed yet: `ticks` says whether it has any.
    void liveChunk(Nanos began, bool ticks) {
        const rollingDirPair dirs = rollingDirs(queue.ledger.dir);
        ASSERT_TRUE(platform::createDirs(dirs.v1).ok());
        write(dirs.v1, retiretest::chunkName(began), ticks ? "{\"tick\":1}\n" : "");
    }

    void seal(Nanos first, Nanos last) {
        const rollingDirPair dirs = rollingDirs(queue.ledger.dir);
        ASSERT_TRUE(platform::createDirs(dirs.v1).ok());
        rollingSeal s;
        s.Name = retiretest::chunkName(first);
        s.First = {first, std::nullopt};
        s.Last = {last, std::nullopt};
        s.V1 = std::string(64, 'a');
        write(dirs.v1, s.Name + ".seal", *rollingSealJson(s));
    }
};

TEST(SettledBattles, BattlesWithoutTelemetrySettleAndArePassedOverAfterARestart) {
    const Nanos now = kCutoff + seconds(30 * 86400);
    heldHistory h(4, {false, true, false, true}, now);
    h.accepted(h.queue);
    const std::vector<flightCandidateLink> links = h.scan(h.queue, now);
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 4u);
    EXPECT_EQ(h.queue.ledger.shared->closed.size(), 0u) << "settled is not closed";
    ASSERT_TRUE(member::saveClosedBattles(h.queue).ok());
    EXPECT_TRUE(platform::examine(platform::joinPath(h.queue.ledger.dir, member::kSettledBattlesFile)).ok());
    EXPECT_FALSE(platform::examine(platform::joinPath(h.queue.ledger.dir, member::kClosedBattlesFile)).ok())
        << "nothing closed";

    // A new start reads no settled battle's files: none is open, none is linked, none remembered.
    member::memberQueue again = h.open(now);
    EXPECT_EQ(again.ledger.shared->closed.settled().size(), 4u);
    EXPECT_EQ(h.openCount(again), 0u);
    EXPECT_TRUE(h.scan(again, now).empty()) << "the flight scan visited a settled battle";
    Result<std::vector<member::deliveryEntry>> pending = again.pending();
    ASSERT_TRUE(pending.ok());
    EXPECT_TRUE(pending->empty());
    EXPECT_EQ(again.ledger.verified->size(), 0u);
    // The full read-back still gives every battle.
    Result<std::vector<member::trackRow>> all = again.ledger.readback();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 4u);
}

TEST(SettledBattles, OnlyABattleWhoseLinkCanNoLongerChangeSettles) {
    // The replay was modified at start + 10 min; within a day of that the recording task's open
    // chunk, begun before the window ended and holding ticks, could still be sealed over it,
    // unless a chunk sealed after the window shows that every earlier one is sealed.
    const Nanos end = heldHistory::startOf(0) + seconds(600);
    const Nanos soon = end + seconds(3600);
    {
        heldHistory h(1, {true}, soon);
        h.liveChunk(end - seconds(1200), true);
        h.accepted(h.queue);
        EXPECT_EQ(h.scan(h.queue, soon).at(0).Status, kLinkUnmatched);
        EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 0u) << "settled while a chunk could come";
        h.seal(end + seconds(60), end + seconds(600));
        EXPECT_EQ(h.scan(h.queue, soon).at(0).Status, kLinkUnmatched);
        EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 1u) << "a later seal shows every chunk sealed";
    }
    // No capture at all, or one whose open chunk has no tick yet (the game's service silent), or
    // whose chunks are all sealed: nothing from before now can still be sealed.
    for (int variant = 0; variant < 3; ++variant) {
        heldHistory h(1, {true}, soon);
        if (variant == 1) h.liveChunk(end - seconds(1200), false);
        if (variant == 2) h.seal(end - seconds(7200), end - seconds(3600));
        h.accepted(h.queue);
        EXPECT_EQ(h.scan(h.queue, soon).at(0).Status, kLinkUnmatched) << variant;
        EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 1u) << variant;
    }
    {
        const Nanos late = end + seconds(25 * 3600);
        heldHistory h(1, {true}, late);
        h.accepted(h.queue);
        h.scan(h.queue, late);
        EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 1u) << "past the chunk deadline";
    }
    // A kind held by a site answer is retried: without the lineup's accepted receipt, or with a
    // flight body frozen and not yet accepted, nothing settles.
    for (int variant = 0; variant < 2; ++variant) {
        const Nanos late = end + seconds(25 * 3600);
        heldHistory h(1, {true}, late);
        if (variant == 0) {
            h.accepted(h.queue, {member::kBattleKind});
        } else {
            h.accepted(h.queue);
            const replay::Payload& battle = h.rows[0].Candidate.Payload;
            heldHistory::write(h.queue.ledger.dir, flightBodyName(kFlightUploadPrefix, battle.Session, battle.SHA),
                               "{}");
        }
        h.scan(h.queue, late);
        EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 0u) << variant;
        EXPECT_EQ(h.openCount(h.queue), 1u) << variant;
    }
}

TEST(SettledBattles, WhatCouldChangeTheVerdictBringsTheBattleBack) {
    const Nanos now = kCutoff + seconds(30 * 86400);
    const Nanos start = heldHistory::startOf(0);
    // Each change, made after the battle settled; the battle is linked again with the new inputs.
    struct change {
        const char* what;
        std::function<void(heldHistory&)> make;
    };
    const std::vector<change> changes = {
        {"replay rewritten",
         [&](heldHistory& h) {
             ASSERT_TRUE(platform::removeFile(h.replayPaths[0]).ok());
             heldHistory::writeReplay(0, h.replayPaths[0], start + seconds(900));
         }},
        {"replay removed", [&](heldHistory& h) { ASSERT_TRUE(platform::removeFile(h.replayPaths[0]).ok()); }},
        {"overlapping seal", [&](heldHistory& h) { h.seal(start + seconds(5), start + seconds(300)); }},
        {"replay starting in its window",
         [&](heldHistory& h) {
             testfix::Battle b;
             b.session = 0x4000000000000000ULL;
             b.startTime = static_cast<std::uint32_t>((start + seconds(120)) / kNanosPerSecond);
             ASSERT_TRUE(b.replay().writeTo(platform::joinPath(h.replays, "other.wrpl"), start + seconds(500)).ok());
         }},
    };
    for (const change& c : changes) {
        heldHistory h(2, {true, true}, now);
        h.accepted(h.queue);
        h.scan(h.queue, now);
        ASSERT_EQ(h.queue.ledger.shared->closed.settled().size(), 2u) << c.what;
        const std::vector<std::uint64_t> before = h.inputs(h.queue);
        // A change far from the battles leaves them alone.
        h.seal(now - seconds(7200), now - seconds(3600));
        h.scan(h.queue, now);
        EXPECT_EQ(h.inputs(h.queue), before) << c.what;

        c.make(h);
        {
            member::ledgerTick tick(h.queue.ledger);
            Result<std::vector<flightCandidateLink>> links = collectFlightLinks(
                member::companions(h.queue), h.replays, now, false, linkCollection{nullptr, &memberHeldFlightChain()});
            ASSERT_TRUE(links.ok()) << c.what;
            ASSERT_EQ(links->size(), 1u) << c.what << ": the changed battle alone is linked again";
            EXPECT_EQ(links->at(0).Session, h.rows[0].Candidate.Payload.Session) << c.what;
        }
        // Its receipts were accepted when it settled and stay so: the same scan settles it again
        // with its new inputs, and no tick reads its files in between.
        const std::vector<std::uint64_t> after = h.inputs(h.queue);
        ASSERT_EQ(after.size(), 2u) << c.what << ": settled again with its new inputs";
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(h.openCount(h.queue), 0u) << c.what;
        EXPECT_TRUE(h.scan(h.queue, now).empty()) << c.what << ": the next scan passes over both";
        ASSERT_TRUE(member::saveClosedBattles(h.queue).ok());
        EXPECT_EQ(h.inputs(h.open(now)), after) << c.what;
    }

    // Brought back while a chunk could still be sealed over it, it stays open; once that chunk is
    // sealed it settles again only after the tick has found its receipts again.
    const Nanos end = start + seconds(600);
    const Nanos soon = end + seconds(3600);
    heldHistory h(1, {true}, soon);
    h.accepted(h.queue);
    h.scan(h.queue, soon);
    ASSERT_EQ(h.queue.ledger.shared->closed.settled().size(), 1u);
    h.liveChunk(end - seconds(1200), true);
    testfix::Battle b;
    b.session = 0x4000000000000000ULL;
    b.startTime = static_cast<std::uint32_t>((start + seconds(120)) / kNanosPerSecond);
    ASSERT_TRUE(b.replay().writeTo(platform::joinPath(h.replays, "other.wrpl"), start + seconds(500)).ok());
    EXPECT_EQ(h.scan(h.queue, soon).size(), 1u);
    EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 0u) << "a chunk could still come";
    EXPECT_EQ(h.openCount(h.queue), 1u);
    h.seal(end + seconds(60), end + seconds(600));
    h.scan(h.queue, soon);
    EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 0u) << "settled on receipts of an earlier scan";
    h.accepted(h.queue);
    h.scan(h.queue, soon);
    EXPECT_EQ(h.queue.ledger.shared->closed.settled().size(), 1u);
}

TEST(SettledBattles, AMissingTornOrOutdatedIndexMeansOneFullCheck) {
    const Nanos now = kCutoff + seconds(30 * 86400);
    heldHistory h(3, {true, false, true}, now);
    h.accepted(h.queue);
    h.scan(h.queue, now);
    ASSERT_TRUE(member::saveClosedBattles(h.queue).ok());
    const std::string path = platform::joinPath(h.queue.ledger.dir, member::kSettledBattlesFile);
    const std::string bytes = *platform::readFile(path, member::kClosedBattlesLimit);
    EXPECT_TRUE(
        bytes.starts_with("{\"closing_kinds\":[\"battles\",\"lineup\",\"flight\",\"flight-v2\","
                          "\"hud-expanded\"],\"battles\":[[\""))
        << bytes;
    EXPECT_EQ(h.open(now).ledger.shared->closed.settled().size(), 3u);

    // A new kind in the table: the index names other kinds and is not used.
    member::evidenceTable table = testfix::productTable();
    member::evidenceKind extra;
    extra.kind = "test-kind";
    extra.label = "Test Kind";
    extra.route = member::companionRoute(extra.kind);
    extra.parent = "lineup";
    extra.server = member::evidenceServer::flightScan;
    table.push_back(extra);
    member::memberQueue extended = h.open(now, member::closingKinds(table));
    EXPECT_EQ(extended.ledger.shared->closed.settled().size(), 0u);
    EXPECT_EQ(h.openCount(extended), 3u);
    h.accepted(extended);
    h.scan(extended, now);
    EXPECT_EQ(extended.ledger.shared->closed.settled().size(), 0u) << "the new kind is not held by the flight";

    // Torn, missing, or naming a battle that has a flight body now: each battle is checked once
    // more, and the same bytes are written again.
    const replay::Payload& battle = h.rows[1].Candidate.Payload;
    const std::string body =
        platform::joinPath(h.queue.ledger.dir, flightBodyName(kFlightUploadPrefix, battle.Session, battle.SHA));
    for (int variant = 0; variant < 3; ++variant) {
        ASSERT_TRUE(platform::removeFile(path).ok());
        if (variant == 0)
            heldHistory::write(h.queue.ledger.dir, std::string(member::kSettledBattlesFile),
                               bytes.substr(0, bytes.size() - 3));
        if (variant == 2) {
            heldHistory::write(h.queue.ledger.dir, std::string(member::kSettledBattlesFile), bytes);
            heldHistory::write(h.queue.ledger.dir, platform::baseName(body), "{}");
        }
        member::memberQueue reopened = h.open(now);
        EXPECT_EQ(reopened.ledger.shared->closed.settled().size(), 0u) << variant;
        EXPECT_EQ(h.openCount(reopened), 3u) << variant;
        if (variant == 2) {
            ASSERT_TRUE(platform::removeFile(body).ok());
        }
        h.accepted(reopened);
        h.scan(reopened, now);
        ASSERT_TRUE(member::saveClosedBattles(reopened).ok());
        EXPECT_EQ(*platform::readFile(path, member::kClosedBattlesLimit), bytes) << variant;
    }
}

}  // namespace
}  // namespace cv::flight
