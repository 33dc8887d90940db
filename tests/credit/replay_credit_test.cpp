// The credit record from a tracked replay: the replay proven unchanged since tracking, the
// Replays folder listed by session, the record built from a probe's trace and checked against
// the stored battle and lineup.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collector/credit/credit_replay.h"
#include "collector/credit/replay_credit.h"
#include "collector/platform/platform.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/credit/probe_fixture.h"
#include "tests/platform/temp_dir.h"

namespace cv::credit {
namespace {

using credittest::kBattleCutoff;
using credittest::kBattleNow;
using credittest::kReplayWritten;

class CreditReplayTest : public platform::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(platform::createDir(path("Replays")).ok());
        // The order matters: the folder must exist before the replay is written, and the evidence
        // is taken from the file while it is still unaltered. Later changes to the file are
        // therefore measured against this first state.
        replayPath = writeReplay("#2026.03.01 11.30.00.wrpl", battle);
        tracked = credittest::trackedFrom(replayPath);
    }
    // Writing under a name already in use replaces that replay, which the tests use to swap the
    // battle behind replayPath. The modification time defaults to the one the tracked replay was
    // given.
    std::string writeReplay(const std::string& name, const testfix::Battle& b, Nanos modified = kReplayWritten) {
        const std::string p = platform::joinPath(path("Replays"), name);
        Status s = b.replay().writeTo(p, modified);
        EXPECT_TRUE(s.ok());
        return p;
    }
    // Always compares against the evidence from SetUp(), with the same cutoff and present time, so
    // a different outcome comes from the file or its modification time.
    Result<creditReplay> read() { return readCreditReplay(replayPath, kBattleCutoff, kBattleNow, tracked.candidate); }

    testfix::Battle battle = credittest::creditBattle();
    std::string replayPath;
    credittest::trackedBattle tracked;
};

template <class T>
bool isHeld(const Result<T>& r) {
    // Requires the held error itself; a failure of another kind gives false, so tests do not pass
    // on an unrelated error.
    return !r.ok() && r.error().is(errReplayCreditHeld);
}

TEST_F(CreditReplayTest, AnUnchangedReplayIsReadWhole) {
    Result<creditReplay> r = read();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->bytes, battle.replay().bytes());
    EXPECT_EQ(r->lineup, tracked.lineup);
}

TEST_F(CreditReplayTest, AReplayChangedAfterTrackingIsHeld) {
    // One byte of the results changed: the stored battle no longer matches.
    std::vector<std::uint8_t> bytes = battle.replay().bytes();
    // Flipping one bit is certain to change the byte while keeping the file's length. The file is
    // written back with its old modification time, so only the content can give the change away.
    bytes.back() ^= 0x01;
    ASSERT_TRUE(testkit::writeFileBytes(replayPath, bytes, kReplayWritten).ok());
    EXPECT_TRUE(isHeld(read()));

    // Another session in the header.
    testfix::Battle moved = battle;
    moved.session = 0x0123456789abcdeeULL;
    // Replaces the altered file of the step before, so this step differs from the tracked battle
    // in its session alone.
    writeReplay("#2026.03.01 11.30.00.wrpl", moved);
    EXPECT_TRUE(isHeld(read()));

    // Another battle's figures in the same file.
    testfix::Battle other = battle;
    other.kills = 4;
    writeReplay("#2026.03.01 11.30.00.wrpl", other);
    EXPECT_TRUE(isHeld(read()));

    // Gone.
    ASSERT_TRUE(platform::removeFile(replayPath).ok());
    // A missing file has to give the held error as well, not some other failure.
    EXPECT_TRUE(isHeld(read()));
}

TEST_F(CreditReplayTest, ATouchedButIdenticalReplayIsStillTheTrackedOne) {
    // The stored battle keeps no modification time: the same bytes under a later time are the
    // same battle, and the record's replay digest is of exactly these bytes.
    ASSERT_TRUE(testkit::setModified(replayPath, kReplayWritten + seconds(1)).ok());
    Result<creditReplay> r = read();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->bytes, battle.replay().bytes());
    // Outside the tracking window it is not.
    ASSERT_TRUE(testkit::setModified(replayPath, kBattleNow + seconds(1)).ok());
    EXPECT_TRUE(isHeld(read()));
}

TEST_F(CreditReplayTest, BytesBetweenHeaderAndResultsAreHandedOverAsTheyAre) {
    // Bytes between the header and the results are not in the stored battle, but the probe reads
    // them: one changed byte there makes the file another replay.
    std::vector<std::uint8_t> bytes = battle.replay().bytes();
    // The second byte after the header, so the header itself stays as tracked.
    bytes[replay::kHeaderBytes + 1] ^= 0x01;
    ASSERT_TRUE(testkit::writeFileBytes(replayPath, bytes, kReplayWritten).ok());
    Result<creditReplay> r = read();
    // The results and header are the same, so the evidence matches; the bytes handed over are
    // the file's own.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->bytes, bytes);
}

TEST_F(CreditReplayTest, ReplaysAreListedBySession) {
    testfix::Battle second = battle;
    second.session = 0x1111222233334444ULL;
    // The upper-case extension must be accepted like the lower-case one.
    writeReplay("second.WRPL", second);
    writeReplay("copy.wrpl", battle);  // same session as the first
    testfix::Battle part = battle;
    part.part = 1;
    // The replays that must be left out get sessions of their own, so one listed by mistake would
    // show up as an extra key in the map.
    part.session = 0x5555666677778888ULL;
    writeReplay("part1.wrpl", part);
    testfix::Battle old = battle;
    old.version = 101400;
    old.session = 0x9999aaaabbbbccccULL;
    writeReplay("old.wrpl", old);
    // One byte short of the 912 that the size check asks for.
    credittest::fakeProbe::put(platform::joinPath(path("Replays"), "short.wrpl"), std::string(911, 'x'));
    credittest::fakeProbe::put(platform::joinPath(path("Replays"), "notes.txt"), "x");
    // Exactly 912 bytes: the header alone passes the size check.
    std::vector<std::uint8_t> headerOnly = battle.replay().bytes();
    headerOnly.resize(912);
    testfix::Battle small = battle;
    small.session = 0xddddeeeeffff0000ULL;
    std::vector<std::uint8_t> smallBytes = small.replay().bytes();
    // Cut after the header, this file has no results left, yet it must be listed: the session is
    // taken from the header alone.
    smallBytes.resize(912);
    ASSERT_TRUE(testkit::writeFileBytes(platform::joinPath(path("Replays"), "small.wrpl"), smallBytes).ok());

    Result<std::map<std::string, std::vector<std::string>>> listed = creditReplayPaths(path("Replays"));
    ASSERT_TRUE(listed.ok());
    const std::string r = path("Replays");
    // Keys are the session as sixteen lower-case hex digits. The two files of one session share a
    // key, with their paths in name order ('#' sorts before 'c'). Left out are part 1, the version
    // 101400 replay, the 911-byte file and the text file.
    EXPECT_EQ(*listed, (std::map<std::string, std::vector<std::string>>{
                           {"0123456789abcdef",
                            {platform::joinPath(r, "#2026.03.01 11.30.00.wrpl"), platform::joinPath(r, "copy.wrpl")}},
                           {"1111222233334444", {platform::joinPath(r, "second.WRPL")}},
                           {"ddddeeeeffff0000", {platform::joinPath(r, "small.wrpl")}},
                       }));
    // A folder that does not exist is an error, not an empty list.
    EXPECT_FALSE(creditReplayPaths(path("absent")).ok());
}

class BuildCreditTest : public CreditReplayTest {
protected:
    void SetUp() override {
        CreditReplayTest::SetUp();
        probe.emplace(path("probe-home"));
        // A skip in SetUp() keeps the test body from running. Without the pinned data file the
        // probe would not be started, and the tests that expect a held credit would pass for the
        // wrong reason.
        if (!probe->pinnedData()) GTEST_SKIP() << "this build ships no pinned probe data file";
    }
    // Builds through the build's own data pin with a stand-in program that prints `trace`.
    Result<replayCreditWire> build(const credit::creditTrace& trace) {
        // Must come before the build: it writes the trace file and sets the mode that the child
        // process reads when it starts.
        probe->trace(credittest::traceText(trace));
        return buildReplayCredit(replayPath, tracked.candidate, tracked.lineup, kBattleCutoff, kBattleNow,
                                 probe->probe());
    }
    std::optional<credittest::fakeProbe> probe;
};

TEST_F(BuildCreditTest, ACleanTraceBecomesTheBattlesCredit) {
    Result<replayCreditWire> w = build(credittest::creditBattleTrace());
    ASSERT_TRUE(w.ok()) << w.error().text();
    EXPECT_EQ(w->Kills, 3);
    EXPECT_EQ(w->Losses, 1);
    ASSERT_EQ(w->Events.size(), 4u);
    // The numbers are the message's sequence, the sequence of the statistics update that counted
    // it, and the time between them: message 30, update 31, 100 apart.
    EXPECT_EQ(w->Events[2], (creditEvent{"kill", "yak_3", "direct", 30, 31, 100}));
    EXPECT_EQ(w->Events[3], (creditEvent{"death", "p_51d", "death", 40, 41, 10}));
    // The record is tied both to the exact replay bytes and to the stored battle's digest.
    EXPECT_EQ(w->ReplayHash, sha256Hex(battle.replay().bytes()));
    EXPECT_EQ(w->BaseHash, tracked.candidate.Payload.SHA);

    // Another data file than the pinned one starts nothing.
    credittest::fakeProbe::put(probe->dataPath(), "{}");
    // Removes the process id left by the successful build above; otherwise ran() would report that
    // earlier run.
    probe->forget();
    EXPECT_TRUE(isHeld(build(credittest::creditBattleTrace())));
    EXPECT_FALSE(probe->ran());

    // The record's bytes: compact, declared order, read back equal.
    const std::string json = replayCreditJson(*w);
    EXPECT_EQ(json.rfind(R"({"schema":"replay-credit-candidate-v1","session_id":"0123456789abcdef","player":"Pilot",)", 0), 0u)
        << json;
    // The strict parser with a 32768-byte limit must accept the record, and decoding it must give
    // back an equal one.
    Result<Json> parsed = parseStrictJson(json, 32768);
    ASSERT_TRUE(parsed.ok());
    replayCreditWire back;
    ASSERT_TRUE(decodeReplayCredit(*parsed, back).ok());
    EXPECT_EQ(back, *w);
}

TEST_F(BuildCreditTest, TotalsThatDifferFromTheBattleRecordAreHeld) {
    // The trace is clean and consistent in itself, but the battle record says 3 kills.
    credit::creditTrace t = credittest::creditBattleTrace();
    // The kill count goes down to 2 in the result and in both later statistics entries, and the
    // third kill event is removed, so the trace agrees with itself.
    t.Result = {2, 1};
    t.Slots[3] = credittest::stats(31, 3000, 2, 0);
    t.Slots[4] = credittest::stats(41, 4000, 2, 1);
    t.Events.erase(t.Events.begin() + 2);
    // Shows that the trace passes its own checks, so the hold below comes from the comparison with
    // the battle's 3 kills.
    ASSERT_TRUE(stableReplayCredits(t).ok());
    EXPECT_TRUE(isHeld(build(t)));
}

TEST_F(BuildCreditTest, ALineupThatDiffersFromTheStoredOneIsHeld) {
    // Changes the stored side only; the replay on disk still carries the original lineup.
    tracked.lineup.Slots.back().Unit = "la_5";
    EXPECT_TRUE(isHeld(build(credittest::creditBattleTrace())));
}

TEST_F(BuildCreditTest, AnAircraftOutsideTheLineupIsHeld) {
    credit::creditTrace t = credittest::creditBattleTrace();
    // Both fields are changed together so that the event does not contradict itself; the aircraft
    // is merely missing from the lineup.
    t.Events[2].KillerModel = t.Events[2].Vehicle = "la_5";
    EXPECT_TRUE(isHeld(build(t)));
}

// Starts from one valid record with its candidate and lineup, applies a table of changes that must
// each be refused, then checks the grouped and empty forms that must be accepted.
TEST(ReplayCreditValid, EachRuleRejectsOnItsOwn) {
    replay::Candidate c;
    c.Payload.Session = "0123456789abcdef";
    c.Payload.Player = "Pilot";
    c.Payload.Mode = "air_arcade";
    c.Payload.Kills = 2;
    c.Payload.Losses = 1;
    c.Payload.SHA = std::string(64, 'a');
    replay::lineupEvidence l{c.Payload.Session, "Pilot", c.Payload.SHA, "country_usa", {{0, "p_51d"}, {1, "yak_3"}}};
    // Two kills and one loss match three events. Each message comes before its update (10 before
    // 11, 20 before 21, 22 before 23) and the updates ascend. The time differences include 0 and
    // 2000, both allowed, while the table shows 2001 refused.
    const replayCreditWire good{std::string(kReplayCreditSchema), c.Payload.Session, "Pilot", c.Payload.SHA,
                                std::string(64, 'b'), 101421, "air_arcade", 2, 1,
                                {{"kill", "p_51d", "direct", 10, 11, 50},
                                 {"kill", "yak_3", "severe", 20, 21, 2000},
                                 {"death", "p_51d", "death", 22, 23, 0}}};
    // Without this check the refusals below would prove nothing, as the starting record might
    // already be invalid.
    ASSERT_TRUE(replayCreditValid(good, c, l));

    struct validCase {
        const char* rule;
        // A change gets all three objects so it can keep them in agreement. The all-zero session
        // is set in each of them, so it is refused for its value and not for a mismatch.
        std::function<void(replayCreditWire&, replay::Candidate&, replay::lineupEvidence&)> change;
    };
    using W = replayCreditWire;
    using C = replay::Candidate;
    using L = replay::lineupEvidence;
    // Values are picked to leave neighbouring rules satisfied where possible: the out-of-order
    // update 9 gets message 8, so the message still precedes its update, and only the earlier
    // event's update 11 stands against it.
    const std::vector<validCase> cases = {
        {"events total differs", [](W& w, C&, L&) { w.Events.pop_back(); }},
        {"unit not in lineup", [](W& w, C&, L&) { w.Events[0].Unit = "la_5"; }},
        {"dt 2001", [](W& w, C&, L&) { w.Events[1].DeltaTime = 2001; }},
        {"session of sixteen zeros",
         [](W& w, C& c, L& l) { w.Session = c.Payload.Session = l.Session = "0000000000000000"; }},
        {"schema", [](W& w, C&, L&) { w.Schema = "replay-credit-candidate-v2"; }},
        {"player differs", [](W& w, C&, L&) { w.Player = "Pilot2"; }},
        {"replay digest", [](W& w, C&, L&) { w.ReplayHash = std::string(64, 'B'); }},
        {"version", [](W& w, C&, L&) { w.Version = 101430; }},
        {"mode differs", [](W& w, C&, L&) { w.Mode = "air_realistic"; }},
        {"unknown mode", [](W& w, C& c, L&) { w.Mode = c.Payload.Mode = "ground_arcade"; }},
        {"kills differ", [](W& w, C&, L&) { w.Kills = 3; }},
        {"lineup of another battle", [](W&, C&, L& l) { l.BaseHash = std::string(64, 'c'); }},
        {"empty lineup", [](W&, C&, L& l) { l.Slots.clear(); }},
        {"sequence 0", [](W& w, C&, L&) { w.Events[0].Seq = 0; }},
        {"sequence not before its update", [](W& w, C&, L&) { w.Events[0].Seq = 11; }},
        {"updates out of order", [](W& w, C&, L&) { w.Events[1].StatSeq = 9; w.Events[1].Seq = 8; }},
        {"update beyond 2^53", [](W& w, C&, L&) { w.Events[2].StatSeq = 9007199254740992ULL; }},
        {"a message used twice", [](W& w, C&, L&) { w.Events[1].Seq = 10; }},
        {"slot method in the older format", [](W& w, C&, L&) { w.Events[1].Method = "slot"; }},
        {"death by a kill method", [](W& w, C&, L&) { w.Events[2].Method = "direct"; }},
        {"unknown kind", [](W& w, C&, L&) { w.Events[2].Kind = "assist"; }},
        {"a severe kill in a group", [](W& w, C&, L&) { w.Events[1].StatSeq = 11; w.Events[1].Seq = 9; }},
        {"grouped kills of two aircraft",
         [](W& w, C&, L&) { w.Events[1] = {"kill", "yak_3", "direct", 10 + 1, 11, 40}; w.Events[1].StatSeq = 11; w.Events[0].Seq = 9; }},
    };
    for (const validCase& vc : cases) {
        // Fresh copies for each case, so that one change does not carry over into the next.
        replayCreditWire w = good;
        replay::Candidate cc = c;
        replay::lineupEvidence ll = l;
        vc.change(w, cc, ll);
        EXPECT_FALSE(replayCreditValid(w, cc, ll)) << vc.rule;
    }

    // Grouped kills of one aircraft, in sequence order, are valid.
    replayCreditWire grouped = good;
    // Both kills now share update 11, with messages 9 and 10, the same aircraft and the direct
    // method.
    grouped.Events[1] = {"kill", "p_51d", "direct", 10 + 0, 11, 40};
    grouped.Events[0].Seq = 9;
    EXPECT_TRUE(replayCreditValid(grouped, c, l));
    // The same two events listed as 10 and then 9 are refused, so the order within a group counts.
    std::swap(grouped.Events[0], grouped.Events[1]);
    EXPECT_FALSE(replayCreditValid(grouped, c, l));

    // No kills and no losses: an empty list.
    replay::Candidate none = c;
    // The totals are cleared in the candidate and in the record, because the two must agree. The
    // lineup stays filled, since an empty one is refused even here.
    none.Payload.Kills = none.Payload.Losses = 0;
    replayCreditWire empty = good;
    empty.Kills = empty.Losses = 0;
    empty.Events.clear();
    EXPECT_TRUE(replayCreditValid(empty, none, l));
}

}  // namespace
}  // namespace cv::credit
