/*
 * Drives the replay scanner on a simulated clock and checks the lines it reports, the payloads it
 * passes to its callback and the records it leaves in the ledger folder. Rig opens a ledger over
 * scratch folders, and the tests write generated replays there and call tick, which moves the
 * clock five seconds. The number of ticks is therefore the timing: a file has to hold still for
 * the settle time before it is decoded. What the scanner remembers about a file, and what the
 * ledger already stores, decide whether a later tick says anything.
 */
#include "collector/member/track_scanner.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "collector/platform/platform.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/replay.h"
#include "tests/replay/battle_fixture.h"

namespace cv::member::track_scanner_test {
namespace {

using testfix::Battle;
using testfix::instant;
using testfix::ScratchDir;
using Lines = std::vector<std::string>;

// The clock starts two hours after the cutoff, and kModified lies a minute before the start. A
// file with that time falls inside the window without being in the future.
const Nanos kStart = instant("2026-03-01T12:00:00Z");
const Nanos kCutoff = instant("2026-03-01T10:00:00Z");
const Nanos kModified = instant("2026-03-01T11:59:00Z");
const std::string kSnapshot = "0123456789abcdef snapshot saved locally: 3 kills / 1 losses; not final";

Battle battle() {
    Battle b;
    // The replay header takes whole seconds in 32 bits, hence the division. 11:30 is after the
    // cutoff, which the ledger requires of a battle.
    b.startTime = static_cast<std::uint32_t>(instant("2026-03-01T11:30:00Z") / kNanosPerSecond);
    return b;
}

// A member's state folder, Replays folder and ledger, driven on a simulated clock.
struct Rig {
    ScratchDir state;
    ScratchDir replays;
    SimulatedClock clock{kStart};
    trackLedger ledger;
    trackScanner scanner;
    std::vector<replay::Payload> saved;

    explicit Rig(std::string build = "2.63.0.13") {
        Result<trackLedger> opened =
            openTrackingBuild(state.path, Settings{replays.path, state.path}, clock.now(), "Pilot", build, kCutoff);
        EXPECT_TRUE(opened.ok()) << opened.error().text();
        if (opened.ok()) ledger = *opened;
        scanner.saved = [this](const replay::Payload& p) { saved.push_back(p); };
    }

    void write(const Battle& b, const std::string& name = "battle.wrpl") {
        ASSERT_TRUE(b.replay().writeTo(replays / name, kModified).ok());
    }

    // One worker tick, then five simulated seconds pass.
    Lines tick(Nanos settle = kReplaySettle) {
        Result<Lines> lines = scanner.tick(ledger, replays.path, clock.now(), settle);
        clock.advance(seconds(5));
        EXPECT_TRUE(lines.ok()) << lines.error().text();
        return lines.ok() ? *lines : Lines{"tick failed: " + lines.error().text()};
    }

    std::size_t trackedFiles() const {
        std::size_t n = 0;
        // Keeps the names in a vector of their own for the length of the loop. Entries such as
        // scope.json and the lineup folder are not tracking records and are not counted.
        const std::vector<std::string> names = *platform::listDir(ledger.dir);
        for (const std::string& name : names) n += trackingFile().matches(name) ? 1 : 0;
        return n;
    }
};

TEST(TrackScanner, DecodesAReplayOnceItHasSettled) {
    Rig rig;
    rig.write(battle());
    // Nothing may happen at 0, 5 and 10 seconds after the first look, and the decode is due at 15.
    // This pins the settle time to more than ten and at most fifteen seconds.
    EXPECT_EQ(rig.tick(), Lines{});  // 12:00:00, first seen
    EXPECT_EQ(rig.tick(), Lines{});  // 12:00:05
    EXPECT_EQ(rig.tick(), Lines{});  // 12:00:10
    EXPECT_EQ(rig.trackedFiles(), 0u);
    EXPECT_EQ(rig.tick(), Lines{kSnapshot});  // 12:00:15
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_EQ(rig.saved[0].Session, "0123456789abcdef");
    EXPECT_EQ(rig.saved[0].Kills, 3);
    EXPECT_EQ(rig.trackedFiles(), 1u);
    // The lineup is stored apart from the record, under a name made of the battle's session and
    // the payload's SHA.
    const std::vector<std::string> lineups =
        *platform::listDir(platform::joinPath(rig.ledger.dir, "aircraft-lineups-v1"));
    ASSERT_EQ(lineups.size(), 1u);
    EXPECT_EQ(lineups[0], "0123456789abcdef-" + rig.saved[0].SHA + ".json");

    EXPECT_EQ(rig.tick(), Lines{});  // processed: not looked at again
    EXPECT_EQ(rig.saved.size(), 1u);
}

TEST(TrackScanner, NeverDecodesAReplayThatKeepsChanging) {
    Rig rig;
    std::vector<std::uint8_t> packets{1};
    for (int i = 0; i < 8; ++i) {
        Battle b = battle();
        // The file grows by one byte per round while its modified time stays kModified, so the
        // time alone cannot reveal the change. Eight rounds cover 40 simulated seconds, well past
        // the settle time.
        packets.push_back(static_cast<std::uint8_t>(i));
        testkit::ReplayBuilder r = b.replay();
        r.packets(packets);
        ASSERT_TRUE(r.writeTo(rig.replays / "battle.wrpl", kModified).ok());
        EXPECT_EQ(rig.tick(), Lines{}) << i;
    }
    EXPECT_EQ(rig.trackedFiles(), 0u);
    // Once it holds still it settles like any other.
    Lines lines;
    // The tick that decodes is not fixed here, so the lines of four ticks are gathered and must
    // add up to a single snapshot.
    for (int i = 0; i < 4; ++i) {
        Lines got = rig.tick();
        lines.insert(lines.end(), got.begin(), got.end());
    }
    EXPECT_EQ(lines, Lines{kSnapshot});
}

TEST(TrackScanner, IgnoresReplaysOfAnotherBuildWithoutALine) {
    Rig rig;
    Battle earlier = battle();
    earlier.version = 101421;
    rig.write(earlier);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.tick(), Lines{});
    EXPECT_TRUE(rig.scanner.seen.empty());
    EXPECT_EQ(rig.trackedFiles(), 0u);
}

TEST(TrackScanner, ReplaysOfTheOlderReviewedBuildBelongToItsScope) {
    Rig rig("2.61.0.71");
    Battle earlier = battle();
    earlier.version = 101421;
    rig.write(earlier);
    EXPECT_EQ(rig.tick(0), Lines{kSnapshot});
}

TEST(TrackScanner, ReportsADecodeFailureOncePerFingerprint) {
    Rig rig;
    Battle other = battle();
    // The ledger belongs to "Pilot", so decoding fails on the author. Eight ticks reach past the
    // settle time several times over, yet the unchanged file may be reported just once.
    other.nickname = "Someone";
    rig.write(other);
    Lines lines;
    for (int i = 0; i < 8; ++i) {
        Lines got = rig.tick();
        lines.insert(lines.end(), got.begin(), got.end());
    }
    EXPECT_EQ(lines, Lines{"Replay held: author mismatch"});
    EXPECT_EQ(rig.trackedFiles(), 0u);
}

TEST(TrackScanner, ARestartOrAReturningFileTracksNothingNew) {
    Rig rig;
    rig.write(battle());
    EXPECT_EQ(rig.tick(0), Lines{kSnapshot});

    // The new scanner remembers no files and lacks the callback that Rig installed. The record
    // already in the ledger is what keeps the next tick silent.
    rig.scanner = trackScanner{};  // a new run of the worker
    EXPECT_EQ(rig.tick(0), Lines{});

    // Gone for one tick, then back: it settles anew and is processed again, silently.
    ASSERT_TRUE(platform::renameOver(rig.replays / "battle.wrpl", rig.state / "aside.wrpl").ok());
    EXPECT_EQ(rig.tick(), Lines{"Waiting for a new replay."});
    // The entry goes as soon as the file is missing, which is why the returned file has to settle
    // from the start. Five ticks leave time for that.
    EXPECT_TRUE(rig.scanner.seen.empty());
    ASSERT_TRUE(platform::renameOver(rig.state / "aside.wrpl", rig.replays / "battle.wrpl").ok());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.tick(), Lines{});
    EXPECT_TRUE(rig.scanner.seen.at("battle.wrpl").processed);
    EXPECT_EQ(rig.trackedFiles(), 1u);
}

// A decoded replay is kept without its bytes and looked at only every recheck period, so a rewrite
// in place (same file, new content and time) is noticed within that period and tracked as any
// new replay; the bytes-free record tells the file apart exactly as a full read does.
TEST(TrackScanner, ARewrittenDecodedReplayIsStillNoticed) {
    Rig rig;
    rig.write(battle());
    EXPECT_EQ(rig.tick(0), Lines{kSnapshot});
    const std::string path = rig.replays / "battle.wrpl";
    // Points into the scanner's own memo, so everything needed from it is read before the next
    // tick can change the memo.
    const replay::replayMemo::entry* kept = rig.scanner.replays.files.kept(path);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->decoded());
    const replay::Evidence record = kept->record("battle.wrpl");
    EXPECT_FALSE(replay::holdsBytes(record));
    EXPECT_TRUE(record.Results.empty());
    const Result<replay::Evidence> full = replay::readCandidate(path, kCutoff, rig.clock.now());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(fingerprintOf(record), fingerprintOf(*full));
    EXPECT_EQ(record.Header.SessionID, full->Header.SessionID);
    EXPECT_EQ(record.Header.StartTime, full->Header.StartTime);
    EXPECT_EQ(record.Header.Version, full->Header.Version);
    EXPECT_EQ(rig.scanner.seen.at("battle.wrpl").fingerprint, fingerprintOf(*full));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.tick(), Lines{});

    Battle rewritten = battle();
    // Another session and kill count make this a different battle, and the later modified time,
    // 11:59:30, is still before the clock.
    rewritten.session = 0x0123456789abcdeeULL;
    rewritten.kills = 5;
    ASSERT_TRUE(rewritten.replay().writeTo(path, kModified + seconds(30)).ok());
    const Nanos at = rig.clock.now();
    Lines lines;
    Nanos noticed = 0;
    // Allows one recheck period, the settle time and one more tick. The loop ends because tick
    // advances the clock.
    while (rig.clock.now() - at <= replay::kSettledRecheck + kReplaySettle + seconds(5)) {
        const Nanos now = rig.clock.now();
        Lines got = rig.tick();
        // Zero means that no line has appeared yet, so noticed keeps the time of the first one.
        if (!got.empty() && noticed == 0) noticed = now;
        lines.insert(lines.end(), got.begin(), got.end());
    }
    EXPECT_EQ(lines, Lines{"0123456789abcdee snapshot saved locally: 5 kills / 1 losses; not final"});
    EXPECT_GE(noticed - at, kReplaySettle);  // it settles as any changed file does
    EXPECT_EQ(rig.trackedFiles(), 2u);
    ASSERT_EQ(rig.saved.size(), 2u);
    EXPECT_EQ(rig.saved[1].Kills, 5);
}

// A replay older than the cutoff is passed over with one look a minute; rewritten in place with
// a fresh time it is noticed within that minute and tracked.
TEST(TrackScanner, AnOldReplayRewrittenFreshIsNoticed) {
    Rig rig;
    // The file time is an hour before the cutoff, 09:00. Fourteen ticks span 70 seconds, so the
    // file is due for a second look within them and must still be passed over.
    ASSERT_TRUE(battle().replay().writeTo(rig.replays / "battle.wrpl", kCutoff - seconds(3600)).ok());
    for (int i = 0; i < 14; ++i) EXPECT_EQ(rig.tick(), Lines{"Waiting for a new replay."});
    EXPECT_EQ(rig.scanner.replays.stale.size(), 1u);

    rig.write(battle());  // the same name, now modified inside the window
    const Nanos at = rig.clock.now();
    Lines lines;
    while (rig.clock.now() - at <= replay::kSettledRecheck + kReplaySettle + seconds(5)) {
        Lines got = rig.tick();
        // Until the rewrite is noticed the ticks go on reporting the waiting line. It is filtered
        // out so that the result does not depend on how many there were.
        if (got != Lines{"Waiting for a new replay."}) lines.insert(lines.end(), got.begin(), got.end());
    }
    EXPECT_EQ(lines, Lines{kSnapshot});
    EXPECT_TRUE(rig.scanner.replays.stale.empty());
    EXPECT_EQ(rig.trackedFiles(), 1u);
}

TEST(TrackScanner, KeepsTheBattleWhenItsLineupFails) {
    {
        Rig rig;
        Battle b = battle();
        // Without crafts no lineup can be selected. The battle must be recorded all the same, with
        // the lineup's line ahead of the snapshot line.
        b.crafts.clear();
        rig.write(b);
        EXPECT_EQ(rig.tick(0), (Lines{"0123456789abcdef selected lineup unavailable; core retained", kSnapshot}));
        EXPECT_EQ(rig.trackedFiles(), 1u);
    }
    {
        Rig rig;
        const Battle b = battle();
        rig.write(b);
        // A different lineup already stored for this battle.
        const replay::Evidence e = testfix::evidenceOf(b.replay().bytes());
        // Starts from the lineup of the very same replay, so battle and digest agree and only the
        // changed unit conflicts with what the scanner will try to store.
        replay::lineupEvidence stored = *replay::selectedLineupFor(e, "Pilot");
        stored.Slots[0].Unit = "other_plane";
        ASSERT_TRUE(replay::saveLineup(rig.ledger.dir, stored).ok());
        EXPECT_EQ(rig.tick(0), (Lines{"0123456789abcdef selected lineup held; core retained", kSnapshot}));
        EXPECT_EQ(rig.trackedFiles(), 1u);
    }
}

TEST(TrackScanner, ShowsTheScanDiagnosticOnlyWhenNothingWasRead) {
    Rig rig;
    EXPECT_EQ(rig.tick(), Lines{"Waiting for a new replay."});
    ASSERT_TRUE(platform::createDir(rig.replays / "broken.wrpl").ok());
    // A new folder carries the real time, not the simulated one. It is set to kModified so that
    // the entry falls inside the window and gets a look.
    ASSERT_TRUE(testkit::setModified(rig.replays / "broken.wrpl", kModified).ok());
    EXPECT_EQ(rig.tick(), Lines{"Replay held: unsupported file"});
    // The broken entry is still there, but once a replay has been read its diagnostic must no
    // longer appear.
    rig.write(battle(), "good.wrpl");
    EXPECT_EQ(rig.tick(0), Lines{kSnapshot});
}

TEST(TrackScanner, LedgerAndFolderFaultsEndTheTick) {
    Rig rig;
    const Battle b = battle();
    rig.write(b);
    // Damage: a record under the battle's own name whose content is another battle's.
    const replay::Evidence e = testfix::evidenceOf(b.replay().bytes());
    replay::Candidate c = *replay::decodeCandidateFor(e, "Pilot");
    // Takes the name from the untouched battle. The bytes published below come from a score one
    // higher, so name and content disagree.
    const trackBytes own = *trackBytesFor("Pilot", c);
    c.Payload.Score += 1;
    ASSERT_TRUE(publishRecord(rig.ledger.dir, own.name, trackBytesFor("Pilot", c)->bytes).ok());
    // Calls the scanner directly, because Rig::tick counts an error as a test failure while here
    // the error is the expected result.
    Result<Lines> damaged = rig.scanner.tick(rig.ledger, rig.replays.path, rig.clock.now(), 0);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().text(), "tracking record corrupted");

    Result<Lines> missing = rig.scanner.tick(rig.ledger, rig.replays / "absent", rig.clock.now(), 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist()) << missing.error().text();
}

}  // namespace
}  // namespace cv::member::track_scanner_test
