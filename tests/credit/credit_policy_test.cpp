// The credit policy: each rule that holds a battle, shown by a trace that breaks exactly that
// rule, and the choices it makes between explanations of a counter step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collector/credit/credit_policy.h"
#include "collector/credit/credit_held.h"
#include "tests/credit/trace_fixture.h"

namespace cv::credit {
namespace {

using credittest::cleanTrace;
using credittest::death;
using credittest::directKill;
using credittest::stats;

// One kill at 1000 explained by a direct message at 950.
creditTrace oneKill() {
    // The smallest trace the policy accepts. The update at sequence 1 shows no kills and gives the
    // counter a starting point, the update at 20 shows one, and the message at 10 lies between
    // them and explains the step. Most tests here start from a copy and change one thing.
    creditTrace t = cleanTrace(1, 0);
    t.Slots = {stats(1, 10, 0, 0), stats(20, 1000, 1, 0)};
    t.Events = {directKill(10, 950, "p_51d")};
    return t;
}

// Checks for the hold error itself, so a failure of another kind does not pass for a held battle.
bool held(const Result<std::vector<creditEvent>>& r) { return !r.ok() && r.error().is(errReplayCreditHeld); }

TEST(CreditPolicy, ADirectKillIsCreditedToTheKillerAircraft) {
    Result<std::vector<creditEvent>> r = stableReplayCredits(oneKill());
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    // The last three numbers are the message's sequence 10, the sequence 20 of the update that
    // showed the kill, and the time between them, 1000 - 950 = 50.
    EXPECT_EQ((*r)[0], (creditEvent{"kill", "p_51d", "direct", 10, 20, 50}));
}

// Each row changes a fresh copy of the accepted trace, so a row that is no longer held points at
// its own rule.
TEST(CreditPolicy, EachBrokenRuleHoldsTheBattle) {
    struct ruleCase {
        const char* rule;
        std::function<void(creditTrace&)> breakIt;
    };
    // Numeric rows sit just past a limit where there is one: 513 against 512, or 2951 - 950 = 2001
    // for the window. Rows that add an update also adjust the totals, as the one that sets Result
    // to {1, 1} does, so that the totals rule is not what holds them. A new row should keep the
    // rest of the trace valid in the same way.
    const std::vector<ruleCase> cases = {
        {"two author slots", [](creditTrace& t) { t.Counts["author_slots"] = 2; }},
        {"no author slot", [](creditTrace& t) { t.Counts.erase("author_slots"); }},
        {"stream error", [](creditTrace& t) { t.Error = "zstd: truncated frame"; }},
        {"raw kill error", [](creditTrace& t) { t.Counts["raw_kill_errors"] = 1; }},
        {"severe parse error", [](creditTrace& t) { t.Counts["severe_parse_errors"] = 1; }},
        {"upstream kill error", [](creditTrace& t) { t.Counts["upstream_kill_errors"] = 1; }},
        {"ecs or slot error", [](creditTrace& t) { t.Counts["ecs_slot_errors"] = 1; }},
        {"unknown destruction", [](creditTrace& t) { t.Counts["unknown_destroy_count"] = 1; }},
        {"negative projection count", [](creditTrace& t) { t.Counts["projected_render_blocks"] = -1; }},
        {"score of three numbers", [](creditTrace& t) { t.Result = {1, 0, 0}; }},
        {"score above 512", [](creditTrace& t) { t.Result = {1, 513}; }},
        {"unsupported version", [](creditTrace& t) { t.Version = 101430; }},
        {"lifecycle schema", [](creditTrace& t) { t.LifecycleSchema = 0; }},
        {"projection schema", [](creditTrace& t) { t.ProjectionSchema = 0; }},
        {"message sequence 0", [](creditTrace& t) { t.Events.push_back(directKill(0, 10, "p_51d")); }},
        {"message sequence twice",
         [](creditTrace& t) { t.Events.push_back(directKill(10, 10, "yak_3")); }},
        {"first update already shows a kill", [](creditTrace& t) { t.Slots.erase(t.Slots.begin()); }},
        {"stats update out of order", [](creditTrace& t) { t.Slots[1].Seq = 1; }},
        {"stats update back in time", [](creditTrace& t) { t.Slots[0].Time = 1001; }},
        {"stats update of another size", [](creditTrace& t) { t.Slots[1].Size = 431; }},
        {"stats update of short bytes", [](creditTrace& t) { t.Slots[1].Hex.pop_back(); }},
        {"no stats update", [](creditTrace& t) { t.Slots.clear(); }},
        {"totals differ from the battle record", [](creditTrace& t) { t.Result = {2, 0}; }},
        {"unexplained step", [](creditTrace& t) { t.Events.clear(); }},
        {"explanation beyond every window", [](creditTrace& t) { t.Slots[1].Time = 2951; }},
        {"explanation after the update", [](creditTrace& t) { t.Events[0].Seq = 30; }},
        {"a kill never shown", [](creditTrace& t) { t.Slots.push_back(stats(40, 1500, 1, 1)); t.Result = {1, 1}; }},
        {"victim life unknown", [](creditTrace& t) { t.Events[0].VictimLife = 0; }},
        {"victim not in its current life", [](creditTrace& t) { t.Events[0].VictimCurrentLife = false; }},
        {"killer not in its current life", [](creditTrace& t) { t.Events[0].KillerCurrentLife = false; }},
    };
    // The control: if the unchanged trace were held, every row below would pass without testing
    // its rule.
    ASSERT_TRUE(stableReplayCredits(oneKill()).ok());
    for (const ruleCase& c : cases) {
        creditTrace t = oneKill();
        c.breakIt(t);
        EXPECT_TRUE(held(stableReplayCredits(t))) << c.rule;
    }
}

// The final count of 2 equals the battle record and both rising steps have their messages, 0 to 1
// at sequence 10 and 1 to 3 at 30 and 31. That leaves the fall from 3 to 2 as the reason for the
// hold.
TEST(CreditPolicy, AKillCounterThatGoesDownIsHeld) {
    creditTrace t = cleanTrace(2, 0);
    t.Slots = {stats(1, 10, 0, 0), stats(20, 1000, 1, 0), stats(40, 2000, 3, 0), stats(60, 3000, 2, 0)};
    t.Events = {directKill(10, 950, "p_51d", 5, 17), directKill(30, 1950, "p_51d", 6, 18),
                directKill(31, 1950, "p_51d", 6, 18)};
    EXPECT_TRUE(held(stableReplayCredits(t)));
}

// A missing projection count means zero here, unlike author_slots, whose absence holds the battle
// in the table above.
TEST(CreditPolicy, AnUnsetProjectionCountIsAccepted) {
    creditTrace t = oneKill();
    t.Counts.erase("projected_render_blocks");
    EXPECT_TRUE(stableReplayCredits(t).ok());
    t.Counts["projected_render_blocks"] = 0;
    EXPECT_TRUE(stableReplayCredits(t).ok());
}

TEST(CreditPolicy, AMessageOutsideTheCloseWindowNeedsTheGroupedRun) {
    creditTrace t = oneKill();
    t.Events[0].Time = 880;  // 120 before the update: beyond the single-step close window of 110
    // A single run with base window 200 and close window 110 finds no close message at a distance
    // of 120, although 120 is inside the base window.
    EXPECT_TRUE(held(correlateReplayCreditPolicy(t, 200, 110, false)));
    // The legacy entry point holds it too, so the acceptance below comes from what
    // stableReplayCredits adds.
    EXPECT_TRUE(held(stableReplayCreditsLegacy(t)));
    Result<std::vector<creditEvent>> r = stableReplayCredits(t);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].DeltaTime, 120u);
    EXPECT_EQ((*r)[0].Method, "direct");
}

TEST(CreditPolicy, AnExplanationThatChangesWithTheWindowIsHeld) {
    // Another aircraft's kill 250 before the update: outside the base window of 200, inside the
    // confirmation windows, so no run with a wider window agrees with the base run.
    creditTrace t = oneKill();
    // Inserted at the front to keep the list in sequence order. Its killer life 8 and raw killer
    // 30 make it a separate kill, not a repeat of the P-51D's message.
    t.Events.insert(t.Events.begin(), directKill(5, 750, "yak_3", 8, 30));
    // With the base window of 200 the message at 750 is 250 away and out of sight, so the P-51D is
    // the single explanation.
    EXPECT_TRUE(correlateReplayCreditPolicy(t, 200, 110, false).ok());
    // Widening the window to 300 brings both messages in for one counter step, and the run can no
    // longer choose.
    EXPECT_TRUE(held(correlateReplayCreditPolicy(t, 300, 110, false)));
    // A base run that succeeds is not enough: the wider runs have to confirm it, so one that
    // cannot do so holds the battle.
    EXPECT_TRUE(held(stableReplayCredits(t)));
}

TEST(CreditPolicy, TwoCloseKillersAreHeldButTwoMessagesOfOneKillAreOne) {
    creditTrace rivals = oneKill();
    // The messages are 50 and 40 before the update, both inside the close window, and the step has
    // room for one kill. The policy does not pick the nearer one.
    rivals.Events.push_back(directKill(11, 960, "yak_3", 8, 30));
    EXPECT_TRUE(held(stableReplayCredits(rivals)));

    // The same kill reported twice by the same killer life and raw killer: once close, once far.
    creditTrace repeated = oneKill();
    // At 850 this message is 150 before the update: past the close window of 110 but inside the
    // base window of 200. It shares its killer with the message at 950, so it counts as a second
    // report.
    repeated.Events.insert(repeated.Events.begin(), directKill(4, 850, "p_51d", 5, 17));
    Result<std::vector<creditEvent>> r = stableReplayCredits(repeated);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    // The close report stands for the kill, not the one that came first.
    EXPECT_EQ((*r)[0].Seq, 10u);

    // The far one by another life of the same aircraft is a different kill.
    repeated.Events[0].KillerLife = 6;
    EXPECT_TRUE(held(stableReplayCredits(repeated)));
}

// One update raises the counter by three. Such a step is accepted when it has three messages from
// one killer life with three different victims, and the checks below break those conditions one at
// a time.
TEST(CreditPolicy, AGroupedStepCreditsEachVictimOnce) {
    creditTrace t = cleanTrace(3, 0);
    t.Slots = {stats(1, 10, 0, 0), stats(20, 1000, 3, 0)};
    // Listed as 12, 10, 11 on purpose: the credits must come out in sequence order whatever the
    // order of the input.
    t.Events = {directKill(12, 990, "p_51d", 5, 17), directKill(10, 980, "p_51d", 5, 17),
                directKill(11, 985, "p_51d", 5, 17)};
    // The legacy policy has no answer for a step of more than one, so this battle is credited
    // through the grouped run alone.
    EXPECT_TRUE(held(stableReplayCreditsLegacy(t)));
    Result<std::vector<creditEvent>> r = stableReplayCredits(t);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].Seq, 10u);
    EXPECT_EQ((*r)[1].Seq, 11u);
    EXPECT_EQ((*r)[2].Seq, 12u);

    creditTrace sharedVictim = t;
    // Index 2 is sequence 11 and index 1 is sequence 10. With one victim life between them, three
    // messages name two victims, too few for a step of three.
    sharedVictim.Events[2].VictimLife = sharedVictim.Events[1].VictimLife;
    EXPECT_TRUE(held(stableReplayCredits(sharedVictim)));

    creditTrace twoKillers = t;
    // Sequence 11 now comes from killer life 6 while the others keep 5, so the group no longer has
    // one killer.
    twoKillers.Events[2].KillerLife = 6;
    EXPECT_TRUE(held(stableReplayCredits(twoKillers)));

    // Deaths never come in groups.
    creditTrace deaths = cleanTrace(0, 2);
    // Both losses have a message just before the update and the totals match, so the step of two
    // is what remains to hold the battle.
    deaths.Slots = {stats(1, 10, 0, 0), stats(20, 1000, 0, 2)};
    deaths.Events = {death(10, 990, "p_51d"), death(11, 995, "yak_3")};
    EXPECT_TRUE(held(stableReplayCredits(deaths)));
}

// The two kinds of bad data are treated differently. A message with a malformed unit is left out
// and the rest is judged without it, while a victim life of 0 on a well-formed unit stops the
// whole battle.
TEST(CreditPolicy, BadUnitsAreDroppedAndBadLivesHoldTheBattle) {
    for (const char* unit : {"P_51d", "p 51d"}) {
        creditTrace t = oneKill();
        // With a valid unit this message would be a rival to the kill at 950, as in the test of
        // two close killers. The capital letter or the space removes it before that comparison.
        t.Events.push_back(directKill(11, 960, unit, 8, 30));
        Result<std::vector<creditEvent>> r = stableReplayCredits(t);
        ASSERT_TRUE(r.ok()) << unit;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].Unit, "p_51d");
    }
    creditTrace t = oneKill();
    t.Events.push_back(directKill(11, 960, "yak_3", 8, 30));
    t.Events.back().VictimLife = 0;
    // A raw victim of 99 keeps the message out of the sentinel rule, which would otherwise be a
    // way to ignore its missing victim life.
    t.Events.back().RawVictim = 99;
    EXPECT_TRUE(held(stableReplayCredits(t)));
}

TEST(CreditPolicy, SentinelsAreIgnoredOnlyWithExactlyOnePartner) {
    creditTrace t = oneKill();
    // Same killer and same moment as the kill at sequence 10, but with raw victim 65535 and no
    // victim life. Unpaired, it would hold the battle; paired with exactly one real kill, it is
    // skipped.
    credit::creditTraceEvent sentinel = directKill(11, 950, "p_51d", 5, 17);
    sentinel.RawVictim = 65535;
    sentinel.VictimLife = 0;
    sentinel.VictimCurrentLife = false;
    t.Events.push_back(sentinel);
    // The function returns the sequences to skip, here the sentinel's own 11 and not its partner's
    // 10.
    EXPECT_EQ(pairedCreditSentinels(t.Events, t.Slots, t.Version), (std::set<std::uint64_t>{11}));
    Result<std::vector<creditEvent>> r = stableReplayCredits(t);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].Seq, 10u);

    // Two real kills at the same moment: the message is no sentinel, and its lifeless victim
    // holds the battle.
    t.Events.insert(t.Events.begin(), directKill(9, 950, "p_51d", 5, 17));
    EXPECT_TRUE(pairedCreditSentinels(t.Events, t.Slots, t.Version).empty());
    EXPECT_TRUE(held(stableReplayCredits(t)));

    // A partner after the sentinel counts only in the newer format with no update between.
    creditTrace later = oneKill();
    // The sentinel now has sequence 9, before its partner at 10, though it is appended to the list
    // after it. Pairing goes by sequence, not by position.
    sentinel.Seq = 9;
    later.Events.push_back(sentinel);
    EXPECT_EQ(pairedCreditSentinels(later.Events, later.Slots, 101431).size(), 1u);
    // The same messages under version 101421 stay unpaired: the older format does not accept a
    // partner that follows.
    EXPECT_TRUE(pairedCreditSentinels(later.Events, later.Slots, 101421).empty());
    later.Slots.insert(later.Slots.begin() + 1, stats(9, 950, 0, 0));
    later.Slots[1].Seq = 9;
    EXPECT_EQ(pairedCreditSentinels(later.Events, later.Slots, 101431).size(), 1u);  // update at 9: not between 9 and 10
    // The range between the two leaves out the sentinel's own sequence and includes the partner's.
    // An update at 9 does no harm, and one at 10 breaks the pair.
    later.Slots[1].Seq = 10;
    EXPECT_TRUE(pairedCreditSentinels(later.Events, later.Slots, 101431).empty());
}

// A kill tied to the member by the slot flag alone: no owner flag, no killer model, and a raw
// killer of 65535. The vehicle name is the one place left that tells the aircraft.
creditTrace slotKill(std::uint32_t version) {
    creditTrace t = cleanTrace(1, 0, version);
    t.Slots = {stats(1, 10, 0, 0), stats(20, 1000, 1, 0)};
    credit::creditTraceEvent e = directKill(10, 950, "");
    e.OwnerKiller = false;
    e.KillerSlotOwner = true;
    e.RawKiller = 65535;
    e.Vehicle = "p_51d";
    t.Events = {e};
    return t;
}

TEST(CreditPolicy, SlotEvidenceOnlyInTheNewerFormat) {
    Result<std::vector<creditEvent>> r = stableReplayCredits(slotKill(101431));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].Method, "slot");
    EXPECT_EQ((*r)[0].Unit, "p_51d");
    // The same evidence in the older format leaves the step unexplained, so the battle is held
    // rather than credited on a guess.
    EXPECT_TRUE(held(stableReplayCredits(slotKill(101421))));

    creditTrace missingField = slotKill(101431);
    // Slot evidence also depends on the message having carried its fields: without entry "11" the
    // policy does not rely on it.
    missingField.Events[0].Fields.erase("11");
    EXPECT_TRUE(held(stableReplayCredits(missingField)));
}

TEST(CreditPolicy, SevereDamageExplainsAKillWithoutADirectMessage) {
    creditTrace t = oneKill();
    // The message still reports the kill and its victim, but no longer names the member as killer,
    // so the credit has to come from the damage record.
    credit::creditTraceEvent e = t.Events[0];
    e.OwnerKiller = false;
    e.KillerModel.clear();
    e.Vehicle = "ai_bomber";
    t.Events = {e};
    // The damage at 900 is joined to the kill through the shared victim life, and its aircraft,
    // yak_3, is the one credited.
    credit::creditSevereEvent s{5, 900, e.VictimLife, true, "yak_3", "yak_3", true, true};
    t.Severe = {s};
    Result<std::vector<creditEvent>> r = stableReplayCredits(t);
    ASSERT_TRUE(r.ok());
    // Sequence 10 and distance 50 come from the kill message at 950, not from the damage at 900,
    // which would give 5 and 100.
    EXPECT_EQ((*r)[0], (creditEvent{"kill", "yak_3", "severe", 10, 20, 50}));

    t.Severe[0].VictimLife += 1;  // damage to another victim explains nothing
    EXPECT_TRUE(held(stableReplayCredits(t)));
}

TEST(CreditPolicy, KillsAndDeathsInterleaveByUpdate) {
    // Nine kills and one loss: each kill names the aircraft that scored it, the loss the
    // aircraft lost.
    creditTrace t = cleanTrace(9, 1);
    t.Slots = {stats(1, 10, 0, 0)};
    // One running sequence numbers messages and updates alike, and each update is added after the
    // messages that explain it. In round 5 the kill gets 10, the loss 11 and the update 12.
    std::uint64_t seq = 2;
    for (std::uint32_t k = 1; k <= 9; ++k) {
        const std::uint32_t at = 1000 * k;
        // The killer life changes from 5 to 6 with the aircraft after round 5, since the P-51D is
        // lost there.
        t.Events.push_back(directKill(seq++, at - 40, k <= 5 ? "p_51d" : "yak_3", k <= 5 ? 5 : 6, 17));
        if (k == 5) t.Events.push_back(death(seq++, at - 20, "p_51d"));
        t.Slots.push_back(stats(seq++, at, k, k >= 5 ? 1 : 0));
    }
    Result<std::vector<creditEvent>> r = stableReplayCredits(t);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 10u);
    EXPECT_EQ((*r)[4].Kind, "kill");
    // The loss shares its update with the fifth kill and follows it in the list. It lies at 4980
    // against an update at 5000, hence the distance of 20.
    EXPECT_EQ((*r)[5], (creditEvent{"death", "p_51d", "death", (*r)[5].Seq, (*r)[4].StatSeq, 20}));
    EXPECT_EQ((*r)[9].Unit, "yak_3");
    EXPECT_EQ((*r)[0].Unit, "p_51d");
}

// No credits is a valid answer and not a hold, but the trace still needs its update showing zero:
// a trace without updates is held.
TEST(CreditPolicy, ABattleWithoutKillsOrLossesGivesAnEmptyList) {
    creditTrace t = cleanTrace(0, 0);
    t.Slots = {stats(1, 10, 0, 0)};
    Result<std::vector<creditEvent>> r = stableReplayCredits(t);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
}

TEST(CreditTraceReading, ReadsTheKnownMembersAndIgnoresTheRest) {
    // Mixes known members with ones the decoder skips, types at the top and killer_class inside an
    // event. It also gives severe_events as null, which must read as an empty list, and leaves out
    // stream_error, which must read as an empty text.
    const std::string text = R"({
  "counts": {"author_slots": 1, "packets": 12},
  "lifecycle_schema": 1,
  "owner_events": [{"seq": 4, "time": 90, "owner_killer": true, "fields": {"1": true, "11": true},
                    "killer_model": "p_51d", "raw_ku": 65535, "killer_class": "x", "victim_life": 3}],
  "projection_schema": 1,
  "result_score": [1, 0],
  "severe_events": null,
  "slot_fields": [{"seq": 5, "time": 91, "field": 39, "size": 432, "hex": "00"}],
  "types": {"4": 2},
  "version": 101431
}
)";
    Result<creditTrace> t = decodeCreditTrace(text);
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_EQ(t->Version, 101431u);
    EXPECT_EQ(t->Counts.at("packets"), 12);
    ASSERT_EQ(t->Events.size(), 1u);
    EXPECT_EQ(t->Events[0].RawKiller, 65535u);
    EXPECT_EQ(t->Events[0].KillerModel, "p_51d");
    EXPECT_TRUE(t->Events[0].Fields.at("11"));
    EXPECT_TRUE(t->Severe.empty());
    EXPECT_EQ(t->Slots[0].Field, 39u);
    EXPECT_TRUE(t->Error.empty());

    // In order: two documents, text before the document, a negative version, 4294967296 (one more
    // than 32 bits hold), a fractional sequence, a text in place of a count and of a score, an
    // array at the top, and no input. Unknown members are tolerated, but a known member of the
    // wrong type is not.
    for (const char* bad : {R"({"version": 1}{"version": 1})", R"(trace {"version": 1})", R"({"version": -1})",
                            R"({"version": 4294967296})", R"({"owner_events": [{"seq": 1.5}]})",
                            R"({"counts": {"a": "1"}})", R"({"result_score": [1, "0"]})", R"([1])", ""}) {
        EXPECT_FALSE(decodeCreditTrace(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace cv::credit
