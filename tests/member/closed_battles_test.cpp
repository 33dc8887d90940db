// The closed-battle index: a battle closes only when every kind of its chain was found accepted;
// the index file is used only while every battle it names still has its files, and a battle it
// names is passed over without a look at its files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/closed_battles.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"
#include "tests/replay/history_battle.h"
#include "tests/product_kinds.h"

namespace cv::member {
namespace {

const std::string kKey = "cvwtmk.42." + std::string(64, 'e');
const Nanos kCutoff = testfix::instant("2024-01-01T00:00:00Z");
const Nanos kNow = testfix::instant("2024-02-01T00:00:00Z");

std::string recordName(char c) { return std::string(16, c) + "-" + std::string(64, c) + ".json"; }

const std::vector<std::string>& productClosing() {
    static const std::vector<std::string> kinds = closingKinds(testfix::productTable());
    return kinds;
}

// The product's rows and one more served by the companion sender, as a new kind would be added.
const std::vector<std::string>& closingWithExtraRow() {
    static const std::vector<std::string> kinds = [] {
        evidenceTable table = testfix::productTable();
        evidenceKind extra;
        extra.kind = "test-kind";
        extra.label = "Test Kind";
        extra.route = companionRoute(extra.kind);
        extra.parent = "lineup";
        extra.server = evidenceServer::flightScan;
        table.push_back(extra);
        return closingKinds(table);
    }();
    return kinds;
}

TEST(ClosedBattles, TheClosingKindsAreTheTablesChainWithoutOptionalSenders) {
    EXPECT_EQ(productClosing(),
              (std::vector<std::string>{std::string(kBattleKind), "lineup", "flight", "flight-v2", "hud-expanded"}));
    ASSERT_NE(findKind(testfix::productTable(), "replay-credit"), nullptr);
    std::vector<std::string> extended = productClosing();
    extended.push_back("test-kind");
    EXPECT_EQ(closingWithExtraRow(), extended);
}

TEST(ClosedBattles, ANewClosingRowHoldsTheBattleOpenUntilItsReceiptIsAccepted) {
    closedBattles closed{closingWithExtraRow()};
    const std::string results(64, '7');
    for (const std::string& kind : productClosing()) EXPECT_FALSE(closed.mark(recordName('a'), results, kind));
    EXPECT_FALSE(closed.closed(recordName('a'))) << "closed before the new kind's receipt";
    EXPECT_TRUE(closed.mark(recordName('a'), results, "test-kind"));
    EXPECT_TRUE(closed.closed(recordName('a')));

    // A set without kinds, or naming one twice, closes nothing.
    for (const std::vector<std::string>& kinds : {std::vector<std::string>{}, std::vector<std::string>{"a", "a"}}) {
        closedBattles none{kinds};
        for (const std::string& kind : kinds) EXPECT_FALSE(none.mark(recordName('b'), results, kind));
        EXPECT_FALSE(none.closed(recordName('b')));
    }
}

TEST(ClosedBattles, ABattleClosesOnlyWithEveryKindAccepted) {
    closedBattles closed{productClosing()};
    const std::string results(64, '7');
    for (std::size_t i = 0; i + 1 < productClosing().size(); ++i) {
        EXPECT_FALSE(closed.mark(recordName('a'), results, productClosing()[i]));
        EXPECT_FALSE(closed.mark(recordName('a'), results, productClosing()[i])) << "counted once";
    }
    EXPECT_FALSE(closed.closed(recordName('a')));
    EXPECT_FALSE(closed.mark(recordName('a'), results, "replay-credit")) << "not a kind of the chain";
    EXPECT_TRUE(closed.mark(recordName('a'), results, productClosing().back()));
    EXPECT_TRUE(closed.closed(recordName('a')));
    EXPECT_TRUE(closed.holdsSession(std::string(16, 'a')));
    EXPECT_FALSE(closed.closed(recordName('b')));

    // Round trip through the file's bytes.
    closedBattles back{productClosing()};
    ASSERT_TRUE(back.decode(closed.json()).ok());
    EXPECT_TRUE(back.closed(recordName('a')));
    EXPECT_EQ(back.size(), 1u);
}

TEST(ClosedBattles, AnIndexNotOfItsFormIsRefused) {
    const std::string good = "[\"" + recordName('a') + "\",\"" + std::string(64, '1') + "\"]";
    const std::vector<std::string> bad = {
        "",
        "{\"battles\":[" + good,
        "{}",
        "{\"battles\":[" + good + "],\"more\":1}",
        "{\"battles\":[[\"" + recordName('a') + "\"]]}",
        "{\"battles\":[[\"" + std::string(16, 'a') + ".json\",\"" + std::string(64, '1') + "\"]]}",
        "{\"battles\":[[\"" + recordName('a') + "\",\"" + std::string(64, 'G') + "\"]]}",
        "{\"battles\":[" + good + "," + good + "]}",
    };
    for (const std::string& text : bad) {
        closedBattles closed;
        EXPECT_FALSE(closed.decode(text).ok()) << text;
    }
    closedBattles closed;
    EXPECT_TRUE(closed.decode("{\"battles\":[" + good + "]}").ok());
}

TEST(ClosedBattles, TheIndexReadsInAnyPiecesAndOnlyInTheFormItIsWritten) {
    closedBattles closed{productClosing()};
    // Marked out of order; the index lists them in record order.
    for (char c : {'c', 'a', 'b'}) {
        for (const std::string& kind : productClosing()) closed.mark(recordName(c), std::string(64, '9'), kind);
    }
    ASSERT_EQ(closed.size(), 3u);
    const std::string bytes = closed.json();
    std::string want = "{\"battles\":[";
    for (char c : {'a', 'b', 'c'})
        want += std::string(c == 'a' ? "" : ",") + "[\"" + recordName(c) + "\",\"" + std::string(64, '9') + "\"]";
    EXPECT_EQ(bytes, want + "]}");

    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{157}, bytes.size()}) {
        closedIndexDecoder decoder(bytes.size());
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            decoder.feed(std::string_view(bytes).substr(at, piece));
        Result<std::vector<closedBattle>> read = decoder.finish();
        ASSERT_TRUE(read.ok()) << piece;
        EXPECT_EQ(*read, closed.all()) << piece;
    }

    // Equal JSON of another form, and entries out of order, are refused like a torn index.
    const std::string a = "[\"" + recordName('a') + "\",\"" + std::string(64, '9') + "\"]";
    const std::string b = "[\"" + recordName('b') + "\",\"" + std::string(64, '9') + "\"]";
    for (const std::string& other :
         {"{\"battles\": [" + a + "]}", "{\"battles\":[" + a + "]}\n", "{\"battles\":[" + b + "," + a + "]}",
          "{\"battles\":[" + a + " ]}", "{\"battles\":[" + a + "]", std::string("{\"battles\":[]}x")}) {
        closedBattles back{productClosing()};
        EXPECT_FALSE(back.decode(other).ok()) << other;
    }
    closedBattles empty{productClosing()};
    EXPECT_TRUE(empty.decode(closedBattles{productClosing()}.json()).ok());
    EXPECT_EQ(closedBattles{productClosing()}.json(), "{\"battles\":[]}");
}

// A member scope with delivered battles whose whole chain has receipts.
struct scopeWithHistory {
    testfix::ScratchDir scratch;
    memberQueue queue;
    std::vector<std::string> sessions;

    explicit scopeWithHistory(int battles) {
        queue = open();
        const std::string lineups = platform::joinPath(queue.ledger.dir, replay::kLineupFolder);
        EXPECT_TRUE(platform::createDirs(lineups).ok());
        for (int i = 0; i < battles; ++i) {
            char session[17];
            std::snprintf(session, sizeof session, "%016x", 0x100 + i);
            const replay::Candidate c = testfix::historyCandidate(session, kCutoff + (i + 1) * seconds(3600));
            const trackBytes record = *trackBytesFor("Pilot", c);
            write(queue.ledger.dir, record.name, record.bytes);
            const deliveryEntry entry = *queue.journal.entry(c);
            write(queue.journal.dir, std::string(session) + ".pending.json", deliveryEntryJson(entry));
            write(queue.journal.dir, std::string(session) + ".receipt.json",
                  deliveryReceiptJson(deliveryReceipt{queue.journal.owner, queue.journal.scope, entry.Digest,
                                                      Attempt{session, 200, "stored", "accepted_private", ""},
                                                      formatRfc3339(kNow)}));
            const std::string stem = std::string(session) + "-" + c.Payload.SHA;
            write(lineups, stem + ".receipt.json", "{}");
            for (const char* prefix : {"flight-upload-", "flight-v2-upload-", "hud-expanded-upload-"}) {
                write(queue.ledger.dir, prefix + stem + ".receipt.json", "{}");
            }
            // What the senders found when they checked the chain.
            trackRow row{c, std::string(kAwaitingResults), record.name};
            for (const std::string& kind : productClosing()) markAccepted(queue.ledger, row, kind);
            sessions.push_back(session);
        }
    }

    memberQueue open(const std::vector<std::string>& kinds = productClosing()) {
        Result<memberQueue> q = openMemberQueueBuild(scratch / "state", kKey, "Pilot", kNow,
                                                     Settings{scratch / "Replays", scratch / "Game"}, "2.63.0.13",
                                                     kCutoff, kinds);
        EXPECT_TRUE(q.ok()) << q.error().text();
        return *q;
    }

    static void write(const std::string& dir, const std::string& name, std::string_view bytes) {
        EXPECT_TRUE(publishRecord(dir, name, bytes).ok()) << name;
    }

    std::string indexPath() const { return platform::joinPath(queue.ledger.dir, kClosedBattlesFile); }
};

TEST(ClosedBattlesIndex, ANamedBattleIsNotLookedAtUntilTheIndexIsOutdated) {
    scopeWithHistory h(3);
    ASSERT_TRUE(saveClosedBattles(h.queue).ok());
    const Result<platform::FileInfo> written = platform::examine(h.indexPath());
    ASSERT_TRUE(written.ok());
#ifndef _WIN32
    EXPECT_EQ(written->type, platform::FileType::regular);
#endif

    // A closed battle's pending record is not read: damage to it goes unseen by the tick.
    const std::string damaged = h.queue.journal.pendingPath(h.sessions[1]);
    ASSERT_TRUE(platform::removeFile(damaged).ok());
    scopeWithHistory::write(h.queue.journal.dir, platform::baseName(damaged), "{\"owner\":");
    memberQueue reopened = h.open();
    Result<std::vector<deliveryEntry>> pending = reopened.pending();
    ASSERT_TRUE(pending.ok()) << pending.error().text();
    EXPECT_TRUE(pending->empty());

    // Once a receipt the index relies on is gone, the index is outdated and every battle is
    // checked again: the damage is found.
    const std::vector<std::string> names = *platform::listDir(h.queue.ledger.dir);
    for (const std::string& name : names) {
        if (name.starts_with("hud-expanded-upload-" + h.sessions[2])) {
            ASSERT_TRUE(platform::removeFile(platform::joinPath(h.queue.ledger.dir, name)).ok());
        }
    }
    memberQueue checked = h.open();
    Result<std::vector<deliveryEntry>> again = checked.pending();
    EXPECT_FALSE(again.ok()) << "the damaged record was not read";
}

TEST(ClosedBattlesIndex, AStartWithTheIndexKeepsNothingPerClosedBattle) {
    scopeWithHistory h(4);
    ASSERT_TRUE(saveClosedBattles(h.queue).ok());
    memberQueue reopened = h.open();
    ASSERT_EQ(reopened.ledger.shared->closed.size(), 4u);
    {
        ledgerTick tick(reopened.ledger);
        Result<std::vector<deliveryEntry>> pending = reopened.pending();
        ASSERT_TRUE(pending.ok()) << pending.error().text();
        EXPECT_TRUE(pending->empty());
        Result<std::vector<trackRow>> all = reopened.ledger.readback();
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(all->size(), 4u);
    }
    // Neither the ticks nor a full read-back remember a closed battle's files.
    EXPECT_EQ(reopened.ledger.verified->size(), 0u);
    const deliveryJournal::memos& memos = *reopened.journal.verified;
    EXPECT_EQ(memos.pending.size() + memos.receipts.size() + memos.entries.size() + memos.lineups.size(), 0u);
}

TEST(ClosedBattlesIndex, ATornOrMissingIndexIsPassedOverAndWrittenAgain) {
    scopeWithHistory h(2);
    ASSERT_TRUE(saveClosedBattles(h.queue).ok());
    const std::string bytes = *platform::readFile(h.indexPath(), kClosedBattlesLimit);
    // A leftover of an interrupted write is removed when the queue opens.
    const std::string leftover = platform::joinPath(h.queue.ledger.dir, ".closed-battles-v1.0123456789abcdef.tmp");
    scopeWithHistory::write(h.queue.ledger.dir, platform::baseName(leftover), bytes.substr(0, 10));

    for (const std::string& replacement : {bytes.substr(0, bytes.size() / 2), std::string()}) {
        ASSERT_TRUE(platform::removeFile(h.indexPath()).ok());
        if (!replacement.empty())
            scopeWithHistory::write(h.queue.ledger.dir, std::string(kClosedBattlesFile), replacement);
        memberQueue reopened = h.open();
        EXPECT_EQ(reopened.ledger.shared->closed.size(), 0u) << "a torn or missing index was used";
        EXPECT_FALSE(platform::examine(leftover).ok());
        // The tick's checks close the battles again, and the index is written whole.
        Result<std::vector<trackRow>> rows = reopened.ledger.openRows();
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 2u);
        for (const trackRow& row : *rows) {
            for (const std::string& kind : productClosing()) markAccepted(reopened.ledger, row, kind);
        }
        ASSERT_TRUE(saveClosedBattles(reopened).ok());
        EXPECT_EQ(*platform::readFile(h.indexPath(), kClosedBattlesLimit), bytes);
        memberQueue last = h.open();
        EXPECT_EQ(last.ledger.shared->closed.size(), 2u);
        Result<std::vector<trackRow>> open = last.ledger.openRows();
        ASSERT_TRUE(open.ok());
        EXPECT_TRUE(open->empty());
        Result<std::vector<trackRow>> all = last.ledger.readback();
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(all->size(), 2u) << "the full read-back still gives every battle";
    }
}

TEST(ClosedBattlesIndex, AnIndexWrittenBeforeANewClosingRowIsCheckedAgain) {
    scopeWithHistory h(2);
    ASSERT_TRUE(saveClosedBattles(h.queue).ok());
    const std::string bytes = *platform::readFile(h.indexPath(), kClosedBattlesLimit);

    // The new kind's receipts do not exist yet: no battle is passed over, and the product's
    // receipts alone close none of them.
    memberQueue reopened = h.open(closingWithExtraRow());
    EXPECT_EQ(reopened.ledger.shared->closed.size(), 0u) << "an index older than the table was used";
    Result<std::vector<trackRow>> rows = reopened.ledger.openRows();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    for (const trackRow& row : *rows) {
        for (const std::string& kind : productClosing()) markAccepted(reopened.ledger, row, kind);
    }
    EXPECT_EQ(reopened.ledger.shared->closed.size(), 0u);
    for (const trackRow& row : *rows) {
        markAccepted(reopened.ledger, row, "test-kind");
        scopeWithHistory::write(
            reopened.ledger.dir,
            "test-kind-upload-" + row.Candidate.Payload.Session + "-" + row.Candidate.Payload.SHA + ".receipt.json",
            "{}");
    }
    EXPECT_EQ(reopened.ledger.shared->closed.size(), 2u);
    ASSERT_TRUE(saveClosedBattles(reopened).ok());
    EXPECT_EQ(*platform::readFile(h.indexPath(), kClosedBattlesLimit), bytes) << "the index names battles only";
    EXPECT_EQ(h.open(closingWithExtraRow()).ledger.shared->closed.size(), 2u);
}

// A start without the index reads each battle's files once for all the steps of a tick, and
// forgets them with the battles that closed in it.
TEST(ClosedBattlesIndex, AStartWithoutTheIndexForgetsTheFilesOfTheBattlesItCloses) {
    scopeWithHistory h(3);
    memberQueue fresh = h.open();  // no index was ever written
    const deliveryJournal::memos& memos = *fresh.journal.verified;
    {
        ledgerTick shared(fresh.ledger);
        Result<std::vector<trackRow>> rows = fresh.ledger.openRows();
        ASSERT_TRUE(rows.ok());
        Result<std::vector<deliveryEntry>> pending = fresh.pending();
        ASSERT_TRUE(pending.ok()) << pending.error().text();
        EXPECT_EQ(fresh.ledger.verified->size(), 3u);
        EXPECT_EQ(memos.pending.size(), 3u);
        // Two of the three close; the third waits for its last kind.
        for (const trackRow& row : *rows) {
            for (const std::string& kind : productClosing()) {
                if (row.Candidate.Payload.Session != h.sessions[1] || kind != productClosing().back())
                    markAccepted(fresh.ledger, row, kind);
            }
        }
    }
    ASSERT_TRUE(saveClosedBattles(fresh).ok());
    EXPECT_EQ(fresh.ledger.verified->size(), 1u) << "a closed battle's record was still remembered";
    EXPECT_EQ(memos.pending.size(), 1u);
    EXPECT_EQ(memos.receipts.size(), 1u);
    EXPECT_LE(memos.entries.size(), 1u);

    ledgerTick shared(fresh.ledger);
    Result<std::vector<trackRow>> open = fresh.ledger.openRows();
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ(open->front().Candidate.Payload.Session, h.sessions[1]);
}

// Without the index, a long history is read a batch of open battles a tick, beside those an
// earlier batch left open and those recorded meanwhile; each batch closes in its tick's checks,
// and the index comes out as from one look at everything.
TEST(ClosedBattlesIndex, ALongHistoryWithoutTheIndexIsCheckedBatchByBatch) {
    scopeWithHistory h(10);
    ASSERT_TRUE(saveClosedBattles(h.queue).ok());
    const std::string whole = *platform::readFile(h.indexPath(), kClosedBattlesLimit);
    ASSERT_TRUE(platform::removeFile(h.indexPath()).ok());
    memberQueue fresh = h.open();
    fresh.ledger.shared->batches = openBatches(3);

    const std::string waiting = h.sessions[1];  // its last kind has no receipt until the end
    const replay::Candidate late = testfix::historyCandidate("ffff000000000001", kCutoff + seconds(7200));
    std::vector<std::vector<std::string>> read;  // the sessions each tick read
    // `scanned`: the tick's flight scan ran, and its checks found the batch's receipts.
    auto tick = [&](bool scanned, bool lastKindOfWaiting) {
        ledgerTick shared(fresh.ledger);
        Result<std::vector<trackRow>> rows = fresh.ledger.openRows();
        ASSERT_TRUE(rows.ok()) << rows.error().text();
        ASSERT_TRUE(fresh.pending().ok());
        read.emplace_back();
        for (const trackRow& row : *rows) {
            const std::string& session = row.Candidate.Payload.Session;
            read.back().push_back(session);
            for (const std::string& kind : productClosing()) {
                if (session == late.Payload.Session || !scanned) break;
                if (session != waiting || kind != productClosing().back() || lastKindOfWaiting)
                    markAccepted(fresh.ledger, row, kind);
            }
        }
        if (read.size() == 1) {  // a battle recorded in the first tick, its name last in order
            Result<bool> created = fresh.ledger.observe(late);
            ASSERT_TRUE(created.ok() && *created);
        }
        if (scanned) flightScanRan(fresh.ledger);
        EXPECT_EQ(readsOpenBatch(fresh.ledger), !fresh.ledger.shared->batches.done());
        ASSERT_TRUE(saveClosedBattles(fresh).ok());
    };
    auto sessions = [&](std::initializer_list<int> at) {
        std::vector<std::string> out;
        for (int i : at) out.push_back(h.sessions[static_cast<std::size_t>(i)]);
        return out;
    };
    ASSERT_NO_FATAL_FAILURE(tick(true, false));
    EXPECT_EQ(read.back(), sessions({0, 1, 2}));
    // A tick without its flight scan (it delivered instead) reads its batch again next time.
    ASSERT_NO_FATAL_FAILURE(tick(false, false));
    std::vector<std::string> again = sessions({1, 3, 4, 5});
    again.push_back(late.Payload.Session);
    EXPECT_EQ(read.back(), again) << "the battle left open, the next batch and the one recorded";
    ASSERT_NO_FATAL_FAILURE(tick(true, false));
    EXPECT_EQ(read.back(), again);
    ASSERT_NO_FATAL_FAILURE(tick(true, false));
    std::vector<std::string> third = sessions({1, 6, 7, 8});
    third.push_back(late.Payload.Session);
    EXPECT_EQ(read.back(), third);
    ASSERT_NO_FATAL_FAILURE(tick(true, false));
    std::vector<std::string> last = sessions({1, 9});
    last.push_back(late.Payload.Session);
    EXPECT_EQ(read.back(), last);
    EXPECT_TRUE(fresh.ledger.shared->batches.done());
    ASSERT_NO_FATAL_FAILURE(tick(true, true));
    EXPECT_EQ(read.back(), (std::vector<std::string>{waiting, late.Payload.Session}));

    // The late battle has no receipts: the index names the history's ten, as one look would.
    EXPECT_EQ(*platform::readFile(h.indexPath(), kClosedBattlesLimit), whole);
    EXPECT_FALSE(readsOpenBatch(fresh.ledger));
}

// A short history is read whole from the first tick, as before.
TEST(ClosedBattlesIndex, AShortHistoryWithoutTheIndexIsReadWhole) {
    scopeWithHistory h(3);
    memberQueue fresh = h.open();
    fresh.ledger.shared->batches = openBatches(3);
    ledgerTick shared(fresh.ledger);
    Result<std::vector<trackRow>> rows = fresh.ledger.openRows();
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), 3u);
    EXPECT_FALSE(readsOpenBatch(fresh.ledger));
}


// The scope folder is walked again for a change made by another program, not for the worker's
// own records and index rewrites: for a while after a walk its names, with the worker's own
// records added, are trusted whatever the folder's look.
TEST(ClosedBattlesIndex, TheWorkersOwnChangesDoNotWalkTheFolderAgain) {
    scopeWithHistory h(2);
    ASSERT_TRUE(saveClosedBattles(h.queue).ok());
    memberQueue q = h.open();
    ledgerShared& shared = *q.ledger.shared;
    auto openSessions = [&] {
        std::vector<std::string> sessions;
        Result<std::vector<trackRow>> rows = q.ledger.openRows();
        EXPECT_TRUE(rows.ok()) << rows.error().text();
        if (rows.ok()) {
            for (const trackRow& row : *rows) sessions.push_back(row.Candidate.Payload.Session);
        }
        return sessions;
    };
    EXPECT_TRUE(openSessions().empty());
    ASSERT_TRUE(shared.walk.has_value());
    const Nanos walked = shared.walk->walked;

    // The worker's own record, then its index rewrite once the battle closed: no walk.
    const replay::Candidate own = testfix::historyCandidate("00000000000000a1", kCutoff + seconds(900));
    ASSERT_TRUE(q.ledger.observe(own).ok());
    EXPECT_EQ(openSessions(), std::vector<std::string>{own.Payload.Session});
    Result<std::vector<trackRow>> rows = q.ledger.openRows();
    ASSERT_TRUE(rows.ok());
    for (const std::string& kind : productClosing()) markAccepted(q.ledger, rows->front(), kind);
    ASSERT_TRUE(saveClosedBattles(q).ok());
    EXPECT_TRUE(openSessions().empty());
    ASSERT_TRUE(shared.walk.has_value());
    EXPECT_EQ(shared.walk->walked, walked) << "the folder was walked again";

    // A record another program wrote is found by the next walk, once the last one is no longer
    // trusted; one it removes meanwhile is no fault.
    const replay::Candidate other = testfix::historyCandidate("00000000000000b2", kCutoff + seconds(1800));
    const trackBytes written = *trackBytesFor("Pilot", other);
    scopeWithHistory::write(q.ledger.dir, written.name, written.bytes);
    EXPECT_TRUE(openSessions().empty());
    shared.walkTrusted = 0;
    EXPECT_EQ(openSessions(), std::vector<std::string>{other.Payload.Session});
    shared.walkTrusted = seconds(60);
    ASSERT_TRUE(platform::removeFile(platform::joinPath(q.ledger.dir, written.name)).ok());
    EXPECT_TRUE(openSessions().empty());
}

}  // namespace
}  // namespace cv::member
