/*
 * Checks three steps that local HUD messages go through. A message text and the player's name
 * become at most one event through parseExpandedHUDFor, events sit in a tick whose shape
 * validExpandedHUDTick judges, and summarizeExpandedHUD folds a sequence of ticks into one link
 * with totals. The tests build ticks by hand rather than from parsed messages, so each step fails
 * on its own. Order matters in the last two: event ids must rise within a tick, and a baseline
 * tick must come before the first observed one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/hud/hud_expanded.h"

namespace cv::hud {
namespace {

// Three bytes that are one invisible character in UTF-8. The row that uses it expects the
// character to stay in the own label, so labels are compared and kept byte for byte, not tidied.
const std::string kZWSP = "\xE2\x80\x8B";

TEST(ExpandedHUD, Classification) {
    struct Case {
        std::string msg;
        std::string player;
        // Empty means the message must give no event at all, which is how both foreign and
        // malformed messages are expected to end.
        std::optional<expandedHUDEvent> event;
    };
    // The player's own vehicle goes first whoever acted; only the category tells the direction.
    // "Enemy (Fighter B) critically damaged Pilot (Fighter A)" therefore expects
    // received_critical_damage_messages with own "Fighter A" and target "Fighter B", the same
    // labels as the dealt row above it.
    auto damage = [](const char* category, const char* own, const char* target) {
        return expandedHUDEvent{9, category, own, target, ""};
    };
    // An honor has no target, so that field stays empty and the name takes the last one. The id 9
    // here and in the damage helper must equal the id the loop passes to the parser, since whole
    // events are compared.
    auto honor = [](const char* own, const std::string& name) { return expandedHUDEvent{9, "honor", own, "", name}; };
    // Rows come as near pairs that differ in one property. The player's name matches without
    // regard to case ("-TAG- Pilot" against "-TAG- pilot"), but the tag before it must match
    // exactly. A message with the player on both sides gives nothing, because it would be dealt
    // and received at once.
    const std::vector<Case> cases = {
        {"Pilot (Fighter A) critically damaged Enemy (Fighter B)", "Pilot",
         damage("dealt_critical_damage_messages", "Fighter A", "Fighter B")},
        {"Enemy (Fighter B) critically damaged Pilot (Fighter A)", "Pilot",
         damage("received_critical_damage_messages", "Fighter A", "Fighter B")},
        {"-TAG- Pilot (Fw 190 A-5) severely damaged =SQ= Enemy (Yak-3)", "-TAG- pilot",
         damage("dealt_severe_damage_messages", "Fw 190 A-5", "Yak-3")},
        {"[SQ] Enemy (Yak-3) severely damaged -TAG- Pilot (Fw 190 A-5)", "-TAG- Pilot",
         damage("received_severe_damage_messages", "Fw 190 A-5", "Yak-3")},
        {"^X^ Pilot (P-47D" + kZWSP + ") set afire Enemy (Ki-84)", "^x^ pilot",
         damage("dealt_fire_messages", ("P-47D" + kZWSP).c_str(), "Ki-84")},
        {"Enemy (Ki-84) set afire Pilot (P-47D)", "Pilot", damage("received_fire_messages", "P-47D", "Ki-84")},
        {"-TAG- Pilot (Fighter A) critically damaged Enemy (B)", "-tag- Pilot", std::nullopt},  // tag case differs
        {"Pilot (A) set afire Enemy (B) set afire Other (C)", "Pilot", std::nullopt},  // phrase twice
        {"Pilot (A) set afire set afire Enemy (B)", "Pilot", std::nullopt},            // overlapping twice
        {"Pilot (A) critically damaged Pilot (B)", "Pilot", std::nullopt},
        {"Other (A) critically damaged Enemy (B)", "Pilot", std::nullopt},
        {"Pilot (A)critically damaged Enemy (B)", "Pilot", std::nullopt},  // phrase needs its spaces
        {"Pi(lot (A) set afire Enemy (B)", "Pi(lot", std::nullopt},
        {"Pilot (A) critically damaged Enemy (B) set afire", "Pilot", std::nullopt},  // right side is no participant
        {"Pilot (Fighter A) has achieved \"Eagle Eye\"", "Pilot", honor("Fighter A", "Eagle Eye")},
        {"-TAG- Pilot (Fighter A) has achieved \"Ace \xE2\x98\x85\"", "-TAG- pilot", honor("Fighter A", "Ace \xE2\x98\x85")},
        {"Pilot (Fighter A) has achieved \"Say \"hi\"\"", "Pilot", std::nullopt},  // quote in the name
        {"Pilot (Fighter A) has achieved \"Line\nbreak\"", "Pilot", std::nullopt},
        {"Pilot (Fighter A) has achieved \"Line\rbreak\"", "Pilot", std::nullopt},
        {"Pilot (Fighter A) has achieved \"\"", "Pilot", std::nullopt},
        {"Pilot (Fighter A) has achieved \" padded\"", "Pilot", std::nullopt},  // not a valid label
        {"Pilot (Fighter A) has achieved \"" + std::string(97, 'x') + "\"", "Pilot", std::nullopt},
        {"Pilot (Fighter A) has achieved \"Eagle Eye\" ", "Pilot", std::nullopt},
        {"Enemy (Fighter B) has achieved \"Eagle Eye\"", "Pilot", std::nullopt},
        {"Pi\nlot (Fighter A) has achieved \"Eagle Eye\"", "Pi\nlot", std::nullopt},
        {" has achieved \"Eagle Eye\"", "Pilot", std::nullopt},
        {"Pilot (Fighter A) has delivered the final blow!", "Pilot", honor("Fighter A", "final blow")},
        {"Pilot (Fighter A) has delivered the first strike!", "pilot", honor("Fighter A", "first strike")},
        {"Pilot (Fighter A) has delivered the last blow!", "Pilot", std::nullopt},
        {"Pilot (Fighter A) has delivered the final blow", "Pilot", std::nullopt},
        {"Enemy (B) has delivered the final blow!", "Pilot", std::nullopt},
        {"Pilot (Fighter A) shot down Enemy (Fighter B)", "Pilot", std::nullopt},
        {"", "Pilot", std::nullopt},
    };
    for (const Case& tc : cases) {
        const auto event = parseExpandedHUDFor(9, tc.msg, tc.player);
        // Compares presence before content, so that the expected event is dereferenced below only
        // when it exists. Being an ASSERT, a mismatch here ends the test and the later rows do not
        // run.
        ASSERT_EQ(event.has_value(), tc.event.has_value()) << tc.msg;
        if (event) {
            EXPECT_EQ(*event, *tc.event) << tc.msg;
        }
    }
    // A label may itself hold a phrase; the message is classified by one phrase or the other.
    const auto both = parseExpandedHUDFor(9, "Pilot (A critically damaged (x)) set afire Enemy (B)", "Pilot");
    ASSERT_TRUE(both);
    // Either category passes because the text holds two phrases, "critically damaged" inside the
    // label and "set afire" outside it. The test fixes that one event results, not which phrase is
    // tried first.
    EXPECT_TRUE(both->Category == "dealt_fire_messages" || both->Category == "dealt_critical_damage_messages");
    // A null pointer stands for a poll with no tick and counts as valid, so callers may pass an
    // absent tick without checking first.
    EXPECT_TRUE(validExpandedHUDTick(nullptr));
}

TEST(ExpandedHUD, Validity) {
    auto observed = [](std::vector<expandedHUDEvent> events) {
        expandedHUDTick t = expandedHUDStatus("observed");
        t.Events = std::move(events);
        return t;
    };
    // Ids 1 and 2 make {dealt, medal} rising and {medal, dealt} falling, so the two rows that use
    // these pairs differ in order alone.
    const expandedHUDEvent dealt{1, "dealt_fire_messages", "A", "B", ""};
    const expandedHUDEvent medal{2, "honor", "A", "", "Eagle Eye"};
    struct Case {
        const char* name;
        expandedHUDTick tick;
        bool valid;
    };
    std::vector<expandedHUDEvent> sixteen;
    // Builds 17 events first; the copy keeps them all and pop_back then leaves 16 here. Both lists
    // have rising ids from 1 and valid honors, so only the count can decide between the accepted
    // and the refused row.
    for (int i = 1; i <= 17; ++i) sixteen.push_back({i, "honor", "A", "", "H"});
    auto seventeen = sixteen;
    sixteen.pop_back();
    // Gap and events belong to the observed status: a baseline with a gap and a held tick with an
    // event are refused, while an observed tick may be empty and still carry a gap.
    const std::vector<Case> cases = {
        {"baseline", expandedHUDStatus("baseline"), true},
        {"unavailable", expandedHUDStatus("unavailable"), true},
        {"held", expandedHUDStatus("held_conflict"), true},
        {"baseline with gap", [] { auto t = expandedHUDStatus("baseline"); t.Gap = true; return t; }(), false},
        {"held with message", [&] { auto t = expandedHUDStatus("held_conflict"); t.Events = {dealt}; return t; }(), false},
        {"observed empty with gap", [] { auto t = expandedHUDStatus("observed"); t.Gap = true; return t; }(), true},
        {"observed", observed({dealt, medal}), true},
        {"16 messages", observed(sixteen), true},
        {"17 messages", observed(seventeen), false},
        {"ids not increasing", observed({medal, dealt}), false},
        {"same id", observed({dealt, {1, "honor", "A", "", "H"}}), false},
        {"id 0", observed({{0, "honor", "A", "", "H"}}), false},
        {"honor with target", observed({{1, "honor", "A", "B", "H"}}), false},
        {"honor without name", observed({{1, "honor", "A", "", ""}}), false},
        {"damage with honor", observed({{1, "dealt_fire_messages", "A", "B", "H"}}), false},
        {"damage without target", observed({{1, "received_fire_messages", "A", "", ""}}), false},
        {"bad own label", observed({{1, "received_fire_messages", " A", "B", ""}}), false},
        {"unknown category", observed({{1, "dealt_fire", "A", "B", ""}}), false},
        {"unknown status", expandedHUDStatus("partial"), false},
    };
    for (const Case& tc : cases) EXPECT_EQ(validExpandedHUDTick(&tc.tick), tc.valid) << tc.name;
    EXPECT_TRUE(validExpandedHUDTick(nullptr));
}

// The result points into the caller's vector, which must outlive it and not be resized meanwhile.
// An empty optional becomes a null pointer, the form in which the summary receives a missing tick.
std::vector<const expandedHUDTick*> pointers(const std::vector<std::optional<expandedHUDTick>>& ticks) {
    std::vector<const expandedHUDTick*> out;
    // The loop variable has to be a reference: with a copy, the stored address would dangle after
    // each turn.
    for (const auto& t : ticks) out.push_back(t ? &*t : nullptr);
    return out;
}

expandedHUDTick observedWith(std::vector<expandedHUDEvent> events, bool gap = false) {
    expandedHUDTick t = expandedHUDStatus("observed");
    t.Events = std::move(events);
    t.Gap = gap;
    return t;
}

TEST(ExpandedHUD, SummaryCountsLabelsAndHonors) {
    // Six entries, three of them observed. The missing entry ahead of the baseline is allowed and
    // does not hold the summary.
    const std::vector<std::optional<expandedHUDTick>> ticks = {
        std::nullopt,
        expandedHUDStatus("baseline"),
        observedWith({{3, "dealt_critical_damage_messages", "Yak-3", "Bf 109", ""},
                      {4, "honor", "Yak-3", "", "final blow"}}),
        expandedHUDStatus("unavailable"),
        observedWith({{7, "received_fire_messages", "La-7", "Fw 190", ""},
                      {8, "dealt_critical_damage_messages", "Yak-3", "Ju 87", ""},
                      {9, "honor", "La-7", "", "Eagle Eye"},
                      {10, "honor", "Yak-3", "", "final blow"}},
                     true),
        observedWith({}),
    };
    const expandedHUDLink link = summarizeExpandedHUD(pointers(ticks));
    EXPECT_EQ(link.Status, "partial_local_observation");
    // Polls counts the observed ticks, including the last one with no events; Missing counts the
    // absent, baseline and unavailable entries. So 3 + 3 covers the six entries. One tick with a
    // gap is enough to set Gap for the whole link.
    EXPECT_EQ(link.Polls, 3);
    EXPECT_EQ(link.Missing, 3);
    EXPECT_TRUE(link.Gap);
    // Damage categories that never occurred are still listed with zero, and honors are kept out of
    // this map, in Honors.
    const std::map<std::string, std::int64_t> counts = {
        {"dealt_critical_damage_messages", 2}, {"dealt_fire_messages", 0},
        {"dealt_severe_damage_messages", 0},   {"received_critical_damage_messages", 0},
        {"received_fire_messages", 1},         {"received_severe_damage_messages", 0},
    };
    EXPECT_EQ(link.Counts, counts);
    EXPECT_EQ(link.Honors, (std::map<std::string, std::int64_t>{{"Eagle Eye", 1}, {"final blow", 2}}));
    // Units are made from own labels only, so targets such as "Bf 109" get none. La-7 comes first
    // although Yak-3 is seen earlier, in event 3. Unlike the link's Counts, a unit lists only what
    // occurred and counts honors under "honor": Yak-3 has damage from events 3 and 8 and honors
    // from 4 and 10.
    ASSERT_EQ(link.Units.size(), 2u);
    EXPECT_EQ(link.Units[0].Label, "La-7");
    EXPECT_EQ(link.Units[0].Counts, (std::map<std::string, std::int64_t>{{"honor", 1}, {"received_fire_messages", 1}}));
    EXPECT_EQ(link.Units[1].Label, "Yak-3");
    EXPECT_EQ(link.Units[1].Counts,
              (std::map<std::string, std::int64_t>{{"dealt_critical_damage_messages", 2}, {"honor", 2}}));
    EXPECT_FALSE(link.Complete);
}

TEST(ExpandedHUD, SummaryStatuses) {
    const auto baseline = expandedHUDStatus("baseline");
    const auto held = expandedHUDStatus("held_conflict");
    const auto one = observedWith({{5, "honor", "A", "", "H"}});
    // Valid alone and the same as the tick above; only the repeated id 5 across two ticks makes
    // the sequence a conflict.
    const auto again = observedWith({{5, "honor", "A", "", "H"}});
    // An honor with a target, which the validity rules refuse, so one bad tick is seen to hold the
    // whole summary.
    const auto invalid = observedWith({{6, "honor", "A", "B", "H"}});
    struct Case {
        const char* name;
        std::vector<std::optional<expandedHUDTick>> ticks;
        const char* status;
        std::int64_t missing;
    };
    // Missing is kept only when the status is "unavailable": baseline plus an absent tick gives 2.
    // The held rows expect 0 even though they contain a baseline, so a hold drops what was tallied
    // before it.
    const std::vector<Case> cases = {
        {"nothing", {}, "unavailable", 0},
        {"baseline only", {baseline, std::nullopt}, "unavailable", 2},
        {"observed first", {one}, "held_missing_baseline", 0},
        {"second baseline", {baseline, one, baseline}, "held_conflict", 0},
        {"held tick", {baseline, held}, "held_conflict", 0},
        {"invalid tick", {baseline, invalid}, "held_conflict", 0},
        {"id counted twice", {baseline, one, again}, "held_conflict", 0},
    };
    for (const Case& tc : cases) {
        const expandedHUDLink link = summarizeExpandedHUD(pointers(tc.ticks));
        EXPECT_EQ(link.Status, tc.status) << tc.name;
        EXPECT_EQ(link.Missing, tc.missing) << tc.name;
        // Zero also where a valid observed tick came before the conflict, as in "id counted
        // twice": a held link gives no partial totals.
        EXPECT_EQ(link.Polls, 0) << tc.name;
        EXPECT_EQ(link.Counts.size(), 6u) << tc.name;  // all six categories, even when held
        EXPECT_TRUE(link.Honors.empty()) << tc.name;
        EXPECT_TRUE(link.Units.empty()) << tc.name;
    }
}

}  // namespace
}  // namespace cv::hud
