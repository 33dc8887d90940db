// The credit sender of a tracking scope, with a stand-in probe that prints the battle's trace:
// the switch, readiness after the battle and lineup receipts, the stored record sent unchanged,
// the retry and park rules, and the same record in an earlier-build scope.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/sha256.h"
#include "collector/credit/credit_sender.h"
#include "collector/credit/replay_credit.h"
#include "collector/member/companion_scope.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/credit/probe_fixture.h"
#include "tests/platform/temp_dir.h"
#include "tests/product_kinds.h"

namespace cv::credit {
namespace {

using credittest::kBattleCutoff;
using credittest::kBattleNow;

const std::string kKey = "cvwtmk.42." + std::string(64, 'e');

using credittest::setReplayCreditSwitch;

// Plays the site. It takes the session from the body it was sent, so an upload without a
// session_id cannot be answered. Status 0 stands for a lost connection, 200 for acceptance with
// the given disposition, and the rest for a refusal.
Attempt answer(std::string_view body, int status, std::string disposition = "stored") {
    Result<Json> j = parseLenientJson(body);
    const std::string session = (*j)["session_id"].get<std::string>();
    if (status == 0) return Attempt{session, 0, "", std::string(kOutcomeTransportError), ""};
    if (status != 200) return Attempt{session, status, "", std::string(kOutcomeUnexpectedStatus), "cv_wt_refused"};
    return Attempt{session, 200, std::move(disposition), std::string(kOutcomeAccepted), ""};
}

// Runs through the build's own data pin need the build's data file.
#define REQUIRE_PINNED_DATA()                                                                   \
    do {                                                                                        \
        if (!probe->pinnedData()) GTEST_SKIP() << "this build ships no pinned probe data file"; \
    } while (0)

class CreditSenderTest : public platform::TempDirTest {
protected:
    // The order matters: the replay has to be on disk before trackedFrom reads it, and the probe's
    // trace has to describe that same battle or the credit would be held. Its write time lies
    // between the cutoff and kBattleNow.
    void SetUp() override {
        TempDirTest::SetUp();
        setReplayCreditSwitch("1");
        ASSERT_TRUE(platform::createDir(path("Replays")).ok());
        replayPath = platform::joinPath(path("Replays"), "#2026.03.01 11.30.00.wrpl");
        ASSERT_TRUE(battle.replay().writeTo(replayPath, credittest::kReplayWritten).ok());
        tracked = credittest::trackedFrom(replayPath);
        probe.emplace(path("probe-home"));
        probe->trace(credittest::traceText(credittest::creditBattleTrace()));
        scope = openScope("2.63.0.13");
    }
    void TearDown() override {
        // The switch is an environment variable of the whole process, so leaving it set would
        // carry over into later tests.
        setReplayCreditSwitch(nullptr);
        TempDirTest::TearDown();
    }
    // Key, nickname, folders and times are the same on each call, so two scopes differ by their
    // build alone.
    member::companionScope openScope(const std::string& build) {
        Result<member::memberQueue> q = member::openMemberQueueBuild(
            dir_, kKey, "Pilot", kBattleNow, member::Settings{path("Replays"), path("Game")}, build, kBattleCutoff,
            member::closingKinds(testfix::productTable()));
        EXPECT_TRUE(q.ok()) << q.error().text();
        return member::companions(*q);
    }
    // Tracks the battle in a scope; its record and, when asked, its lineup accepted by the site.
    void track(const member::companionScope& s, bool lineupAccepted) {
        // Follows the tracker's own order: the battle enters the ledger, its lineup is saved, the
        // delivery is reserved and then accepted. The lineup's acceptance is separate because the
        // sender waits for both.
        ASSERT_TRUE(s.ledger.observe(tracked.candidate).ok());
        ASSERT_TRUE(replay::saveLineup(s.ledger.dir, tracked.lineup).ok());
        Result<member::deliveryEntry> reserved = s.journal.reserve(tracked.candidate);
        ASSERT_TRUE(reserved.ok());
        ASSERT_FALSE(s.journal
                         .deliver(
                             *reserved, [](std::string_view b) { return answer(b, 200); }, kBattleNow)
                         .error);
        if (lineupAccepted) acceptLineup(s);
    }
    void acceptLineup(const member::companionScope& s) {
        Result<std::vector<member::lineupDelivery>> due = member::lineupPending(s, kBattleNow);
        ASSERT_TRUE(due.ok());
        // Exactly one lineup may be due, which also shows that the setup in track left the scope
        // ready for it.
        ASSERT_EQ(due->size(), 1u);
        ASSERT_FALSE(member::deliverLineup([](std::string_view b) { return answer(b, 200); }, due->front()).error);
    }
    member::senderTick tick(replayCreditSender& sender, Nanos now, int status = 200,
                            std::string disposition = "stored") {
        return tickOn(sender, scope, now, status, std::move(disposition));
    }
    member::senderTick tickOn(replayCreditSender& sender, const member::companionScope& s, Nanos now, int status = 200,
                              std::string disposition = "stored") {
        // Clears the marks of earlier runs, so after each tick probe->ran() answers for that tick.
        probe->forget();
        return sender.tickWithProbe(
            s, path("Replays"), now, [] { return true; },
            [&](std::string_view body) {
                // Keeps the exact bytes before answering, so later checks can compare them with
                // the stored file and with other uploads.
                sentBodies.emplace_back(body);
                return answer(body, status, disposition);
            },
            [&]() -> Result<creditProbe> {
                // Counts requests for the probe, not runs of it. A count of 0 shows that the
                // sender gave up before it even looked for the program.
                ++probeLoads;
                return probe->probe();
            });
    }
    std::string recordPath(const member::companionScope& s) const {
        const replay::Payload& p = tracked.candidate.Payload;
        // One file per session and replay hash, the same naming the lineup files use.
        return platform::joinPath(s.dir, kReplayCreditFolder, p.Session + "-" + p.SHA + ".json");
    }
    std::string receiptPath(const member::companionScope& s) const {
        const std::string r = recordPath(s);
        // Drops the five characters of ".json", so "a-b.json" becomes "a-b.receipt.json" next to
        // it.
        return r.substr(0, r.size() - 5) + ".receipt.json";
    }
    std::string fileText(const std::string& p) const {
        Result<std::string> bytes = platform::readFile(p, 1 << 20);
        // An unreadable or missing file gives an empty text and no failure.
        return bytes.ok() ? *bytes : std::string();
    }

    testfix::Battle battle = credittest::creditBattle();
    std::string replayPath;
    credittest::trackedBattle tracked;
    std::optional<credittest::fakeProbe> probe;
    member::companionScope scope;
    std::vector<std::string> sentBodies;
    int probeLoads = 0;
};

TEST_F(CreditSenderTest, OnlyTheExactSwitchTurnsItOn) {
    track(scope, true);
    // The cast gives the list one element type, which a bare nullptr beside string literals would
    // not. The padded and worded values show that the comparison is exact, with no trimming and no
    // notion of true.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "true", " 1", "1 "}) {
        setReplayCreditSwitch(value);
        // A fresh sender for each value, so that the minute between scans cannot be what keeps it
        // quiet.
        replayCreditSender sender;
        member::senderTick t = tick(sender, kBattleNow);
        EXPECT_FALSE(t.sent || t.error) << (value ? value : "unset");
        EXPECT_EQ(probeLoads, 0);
        // Switched off, the sender does not even create its folder, although the battle is ready
        // to be credited.
        EXPECT_FALSE(platform::examine(platform::joinPath(scope.dir, kReplayCreditFolder)).ok());
    }
    // A false guard is asked only when the switch is on, and stops everything.
    setReplayCreditSwitch("1");
    replayCreditSender sender;
    bool asked = false;
    member::senderTick t = sender.tickWithProbe(
        scope, path("Replays"), kBattleNow,
        [&] {
            asked = true;
            return false;
        },
        [](std::string_view) { return Attempt{}; }, [] { return Result<creditProbe>(Error("unused")); });
    EXPECT_TRUE(asked);
    EXPECT_FALSE(t.sent || t.error);
}

TEST_F(CreditSenderTest, TheBattleWaitsForItsLineupThenSendsItsStoredRecordOnce) {
    REQUIRE_PINNED_DATA();
    // The record is accepted but the lineup is not, so the first scan finds nothing ready.
    track(scope, false);
    replayCreditSender sender;
    member::senderTick waiting = tick(sender, kBattleNow);
    EXPECT_FALSE(waiting.sent || waiting.error);
    EXPECT_EQ(probeLoads, 0);

    acceptLineup(scope);
    // The lineup is accepted by now, but the scan at kBattleNow started the minute, so second 59
    // is too early and second 60 is the first that sees it.
    member::senderTick early = tick(sender, kBattleNow + seconds(59));
    EXPECT_FALSE(early.sent || early.error);  // one scan a minute

    member::senderTick sent = tick(sender, kBattleNow + seconds(60));
    ASSERT_TRUE(sent.sent);
    EXPECT_FALSE(sent.error) << sent.error->text();
    EXPECT_TRUE(probe->ran());
    ASSERT_EQ(sentBodies.size(), 1u);
    // What goes out is the stored file, byte for byte. A later retry can therefore repeat it
    // exactly.
    EXPECT_EQ(sentBodies[0], fileText(recordPath(scope)));
    member::lineupReceipt receipt;
    ASSERT_TRUE(readRecord(receiptPath(scope), receipt, member::decodeLineupReceipt).ok());
    // The receipt is tied to the bytes by their SHA-256, which is how a later scan can tell that
    // it belongs to this record.
    EXPECT_EQ(receipt.Digest, sha256Hex(sentBodies[0]));

    // The record names the aircraft that scored each kill and the one lost.
    Result<Json> record = parseStrictJson(sentBodies[0], 32768);
    ASSERT_TRUE(record.ok());
    // Three kills and one loss in the order of their updates: index 2 is the Yak-3's kill and
    // index 3 the lost P-51D.
    EXPECT_EQ((*record)["events"].size(), 4u);
    EXPECT_EQ((*record)["events"][2]["unit_id"], "yak_3");
    EXPECT_EQ((*record)["events"][3]["kind"], "death");

    // 28 more scans by the same sender, after which both counters must still be at 1.
    for (int minute = 2; minute < 30; ++minute) {
        member::senderTick later = tick(sender, kBattleNow + seconds(60 * minute));
        EXPECT_FALSE(later.sent || later.error);
    }
    EXPECT_EQ(sentBodies.size(), 1u);
    EXPECT_EQ(probeLoads, 1);

    // A new run finds the receipt and sends nothing either.
    replayCreditSender nextRun;
    // The new sender remembers nothing of the first, so the files on disk alone have to stop it.
    member::senderTick again = tick(nextRun, kBattleNow + seconds(3600));
    EXPECT_FALSE(again.sent || again.error);
    EXPECT_FALSE(probe->ran());
}

TEST_F(CreditSenderTest, AFailedUploadSendsTheSameBytesAgain) {
    REQUIRE_PINNED_DATA();
    track(scope, true);
    replayCreditSender sender;
    // Status 0 still counts as sent, because an upload was tried. The record stays on disk without
    // a receipt, which is the state the next run picks up.
    member::senderTick lost = tick(sender, kBattleNow, 0);
    ASSERT_TRUE(lost.sent);
    EXPECT_EQ(lost.attempt.Outcome, kOutcomeTransportError);
    EXPECT_FALSE(platform::examine(receiptPath(scope)).ok());

    // A new run an hour later: the stored bytes, not a new computation.
    replayCreditSender nextRun;
    // The site may have stored the first upload although its answer was lost. A "duplicate"
    // therefore closes the battle just as "stored" does.
    member::senderTick dup = tick(nextRun, kBattleNow + seconds(3600), 200, "duplicate");
    ASSERT_TRUE(dup.sent);
    EXPECT_FALSE(dup.error);
    EXPECT_FALSE(probe->ran());
    ASSERT_EQ(sentBodies.size(), 2u);
    // Identical bytes are what make the repeat harmless: a different record for the same session
    // could be met with a conflict.
    EXPECT_EQ(sentBodies[0], sentBodies[1]);
    EXPECT_TRUE(platform::examine(receiptPath(scope)).ok());
    member::senderTick done = tick(nextRun, kBattleNow + seconds(7200));
    EXPECT_FALSE(done.sent || done.error);
}

TEST_F(CreditSenderTest, RefusalsParkTheBattleOrTheSender) {
    REQUIRE_PINNED_DATA();
    track(scope, true);
    // Each of the three senders stands for a new run. What a refusal parks is kept in the sender's
    // memory, so the next one tries the same stored record again.
    replayCreditSender conflicted;
    EXPECT_TRUE(tick(conflicted, kBattleNow, 409).sent);
    // A 409 concerns this one record, so the session is parked and the sender itself stays on.
    EXPECT_TRUE(conflicted.held[tracked.candidate.Payload.Session]);
    EXPECT_FALSE(tick(conflicted, kBattleNow + seconds(2 * 86400)).sent);

    replayCreditSender forbidden;
    EXPECT_TRUE(tick(forbidden, kBattleNow, 403).sent);
    // A 403 concerns the member and not the battle, so the whole sender stops for the rest of its
    // run.
    EXPECT_TRUE(forbidden.disabled);
    EXPECT_FALSE(tick(forbidden, kBattleNow + seconds(2 * 86400)).sent);

    replayCreditSender later;
    // A 503 parks nothing. The next scan is due after 60 seconds and sends again; the tick at 30
    // is merely too early.
    EXPECT_TRUE(tick(later, kBattleNow, 503).sent);
    EXPECT_FALSE(tick(later, kBattleNow + seconds(30)).sent);
    EXPECT_TRUE(tick(later, kBattleNow + seconds(60)).sent);
    // One upload each for 409 and 403 and two for 503. The silent ticks in between added none.
    EXPECT_EQ(sentBodies.size(), 4u);
}

TEST_F(CreditSenderTest, TwoReplaysOfOneSessionRunNoProbe) {
    track(scope, true);
    ASSERT_TRUE(
        battle.replay().writeTo(platform::joinPath(path("Replays"), "copy.wrpl"), credittest::kReplayWritten).ok());
    replayCreditSender sender;
    member::senderTick t = tick(sender, kBattleNow);
    EXPECT_FALSE(t.sent || t.error);
    EXPECT_EQ(probeLoads, 0);
    // With two files for one session the sender cannot tell which to use, so it reports no error
    // and notes when to look again.
    EXPECT_EQ(sender.retry[tracked.candidate.Payload.Session], kBattleNow + kReplayCreditRetry);
    // Scans go on each minute, but the battle is passed over until its retry time.
    EXPECT_FALSE(tick(sender, kBattleNow + seconds(5 * 60)).sent);
    EXPECT_EQ(probeLoads, 0);

    ASSERT_TRUE(platform::removeFile(platform::joinPath(path("Replays"), "copy.wrpl")).ok());
    // The upload is not checked, only that the probe is asked for once the copy is gone. This way
    // the test also runs in builds without the pinned data file.
    tick(sender, kBattleNow + kReplayCreditRetry);
    EXPECT_EQ(probeLoads, 1);
}

TEST_F(CreditSenderTest, AnUncreditableReplayIsRetriedInTenMinutes) {
    track(scope, true);
    probe->mode("exit 2");
    replayCreditSender sender;
    member::senderTick t = tick(sender, kBattleNow);
    ASSERT_TRUE(t.error);
    // The hold is reported to the caller and not swallowed, but nothing is stored, so the next try
    // computes the credit afresh.
    EXPECT_TRUE(t.error->is(errReplayCreditHeld));
    EXPECT_FALSE(t.sent);
    EXPECT_FALSE(platform::examine(recordPath(scope)).ok());
    // Five minutes later the scan is silent: the wait suppresses the repeated error as well as the
    // work.
    EXPECT_FALSE(tick(sender, kBattleNow + seconds(5 * 60)).error);
    EXPECT_EQ(probeLoads, 1);
    EXPECT_TRUE(tick(sender, kBattleNow + kReplayCreditRetry).error);
    EXPECT_EQ(probeLoads, 2);
}

TEST_F(CreditSenderTest, AHandEditedRecordIsNeverSent) {
    REQUIRE_PINNED_DATA();
    track(scope, true);
    replayCreditSender first;
    // The lost upload leaves a stored record without a receipt, which a new run would normally
    // send as it is.
    ASSERT_TRUE(tick(first, kBattleNow, 0).sent);
    // Edited in place: one kill credited to an aircraft outside the lineup.
    std::string text = fileText(recordPath(scope));
    const std::size_t at = text.find("yak_3");
    ASSERT_NE(at, std::string::npos);
    // Both names have five characters, so the edited file keeps its size and remains valid JSON.
    // The content has to be checked against the lineup to notice the change.
    text.replace(at, 5, "la_55");
    ASSERT_TRUE(platform::removeFile(recordPath(scope)).ok());
    credittest::fakeProbe::put(recordPath(scope), text);

    replayCreditSender sender;
    // The error returns on each of the three scans. Unlike a held computation, a bad stored record
    // gets no ten-minute pause.
    for (int minute = 0; minute < 3; ++minute) {
        member::senderTick t = tick(sender, kBattleNow + seconds(3600 + 60 * minute));
        ASSERT_TRUE(t.error);
        EXPECT_TRUE(t.error->is(errReplayCreditHeld));
        EXPECT_FALSE(t.sent);
    }
    // The single upload is the one made before the edit.
    EXPECT_EQ(sentBodies.size(), 1u);
}

TEST_F(CreditSenderTest, AReceiptThatShowsNoAcceptanceStopsTheScan) {
    // The lineup's receipt names other bytes than its lineup.
    track(scope, true);
    const replay::Payload& p = tracked.candidate.Payload;
    const std::string lineupReceipt =
        platform::joinPath(scope.ledger.dir, "aircraft-lineups-v1", p.Session + "-" + p.SHA + ".receipt.json");
    // The genuine receipt is kept so that it can be put back for the second half.
    const std::string accepted = fileText(lineupReceipt);
    // The attempt in this receipt is a proper acceptance; its digest of 64 letters is what fails
    // to match the lineup.
    credittest::fakeProbe::put(lineupReceipt,
                               member::lineupReceiptJson(member::lineupReceipt{
                                   std::string(64, 'f'), Attempt{p.Session, 200, "stored", "accepted_private", ""}}));
    replayCreditSender sender;
    member::senderTick t = tick(sender, kBattleNow);
    ASSERT_TRUE(t.error);
    EXPECT_TRUE(t.error->is(errReplayCreditHeld));
    EXPECT_EQ(probeLoads, 0);
    // Putting the genuine receipt back is enough: the same sender goes on at its next scan, so the
    // earlier error has parked nothing for good.
    credittest::fakeProbe::put(lineupReceipt, accepted);

    // The credit's own receipt records a refusal.
    REQUIRE_PINNED_DATA();
    ASSERT_TRUE(tick(sender, kBattleNow + seconds(60), 0).sent);
    // The reverse of the first half: the digest matches the bytes sent, but the recorded attempt
    // is a 503. A receipt has to pass on both counts.
    credittest::fakeProbe::put(
        receiptPath(scope), member::lineupReceiptJson(member::lineupReceipt{
                                sha256Hex(sentBodies.back()), Attempt{p.Session, 503, "", "unexpected_status", ""}}));
    // The sender neither sends again nor treats the battle as closed. It reports the same error at
    // each scan until the receipt changes.
    for (int minute = 2; minute < 5; ++minute) {
        member::senderTick stuck = tick(sender, kBattleNow + seconds(60 * minute));
        ASSERT_TRUE(stuck.error);
        EXPECT_TRUE(stuck.error->is(errReplayCreditHeld));
        EXPECT_FALSE(stuck.sent);
    }
    EXPECT_EQ(sentBodies.size(), 1u);
}

TEST_F(CreditSenderTest, AClosedBattleIsCheckedAgainOnceOneOfItsFilesChanges) {
    REQUIRE_PINNED_DATA();
    track(scope, true);
    replayCreditSender sender;
    ASSERT_TRUE(tick(sender, kBattleNow).sent);
    // With its receipt in place the battle counts as closed, and the scans at minutes 1 to 3 stay
    // quiet.
    for (int minute = 1; minute < 4; ++minute) {
        member::senderTick quiet = tick(sender, kBattleNow + seconds(60 * minute));
        EXPECT_FALSE(quiet.sent || quiet.error);
    }
    // The receipt replaced by one of a refusal: the scan finds it, as a new run would.
    const replay::Payload& p = tracked.candidate.Payload;
    ASSERT_TRUE(platform::removeFile(receiptPath(scope)).ok());
    // The digest is still right, so the file differs from a valid receipt by its recorded refusal
    // alone.
    credittest::fakeProbe::put(
        receiptPath(scope), member::lineupReceiptJson(member::lineupReceipt{
                                sha256Hex(sentBodies.back()), Attempt{p.Session, 503, "", "unexpected_status", ""}}));
    // This is the same sender, which had already closed the battle. It must notice that the file
    // changed and not rely on what it remembers.
    member::senderTick stuck = tick(sender, kBattleNow + seconds(240));
    ASSERT_TRUE(stuck.error);
    EXPECT_TRUE(stuck.error->is(errReplayCreditHeld));
    EXPECT_FALSE(stuck.sent);
    EXPECT_EQ(sentBodies.size(), 1u);
}

TEST_F(CreditSenderTest, AnEarlierBuildScopeKeepsAnIdenticalRecordAndItsOwnReceipt) {
    REQUIRE_PINNED_DATA();
    member::companionScope prior = openScope("2.63.0.9");
    // Two builds under one folder and key must get separate directories, or the receipts below
    // would overwrite each other.
    ASSERT_NE(prior.dir, scope.dir);
    track(scope, true);
    track(prior, true);
    // One sender per scope: a shared one would have used up its scan for the minute on the first
    // scope.
    replayCreditSender current;
    replayCreditSender earlier;
    ASSERT_TRUE(tick(current, kBattleNow).sent);
    ASSERT_TRUE(tickOn(earlier, prior, kBattleNow).sent);
    // The record holds nothing that depends on the scope or its build, so both computations give
    // the same bytes. The site can then treat the second upload as a repeat of the first.
    EXPECT_EQ(fileText(recordPath(scope)), fileText(recordPath(prior)));
    ASSERT_EQ(sentBodies.size(), 2u);
    EXPECT_EQ(sentBodies[0], sentBodies[1]);
    // Acceptance is recorded per scope, so neither scope relies on the other's receipt.
    EXPECT_TRUE(platform::examine(receiptPath(scope)).ok());
    EXPECT_TRUE(platform::examine(receiptPath(prior)).ok());
}

}  // namespace
}  // namespace cv::credit
