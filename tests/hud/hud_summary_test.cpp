/*
 * Checks which HUD tick records count as valid, and how a sequence of ticks is folded with a
 * battle's replay totals into one link. Most ticks are built by hand and passed through summarize;
 * the last test takes them from a real hudTracker, tying its verdicts to the summary's status.
 * Order matters: a baseline has to come before the first observed tick, and event ids must keep
 * rising from one tick to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/hud/hud_summary.h"

namespace cv::hud {
namespace {

replay::Payload battle(std::int64_t kills, std::int64_t losses) {
    replay::Payload p;
    p.Kills = kills;
    p.Losses = losses;
    return p;
}

hudTick observed(std::vector<hudEvent> events, bool gap = false) {
    hudTick t = hudTickStatus("observed");
    t.Events = std::move(events);
    t.Gap = gap;
    return t;
}

hudLink summarize(const std::vector<std::optional<hudTick>>& ticks, const replay::Payload& p) {
    std::vector<const hudTick*> records;
    // Iterates by reference because the pointers refer to the caller's elements; a by-value copy
    // would leave each one dangling after its iteration. An absent tick becomes a null record.
    for (const auto& t : ticks) records.push_back(t ? &*t : nullptr);
    return summarizeHUD(records, p);
}

TEST(HUDTickValidity, StatusesAndEvents) {
    struct Case {
        const char* name;
        hudTick tick;
        bool valid;
    };
    std::vector<hudEvent> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back({i, "kill", "A", "B"});
    auto seventeen = sixteen;
    // Id 17 keeps the ids rising, so the count alone makes this tick invalid.
    seventeen.push_back({17, "kill", "A", "B"});
    const std::vector<Case> cases = {
        {"baseline", hudTickStatus("baseline"), true},
        {"unavailable", hudTickStatus("unavailable"), true},
        {"held", hudTickStatus("held_conflict"), true},
        {"baseline with event", [] { auto t = hudTickStatus("baseline"); t.Events = {{1, "kill", "A", "B"}}; return t; }(), false},
        {"held with gap", [] { auto t = hudTickStatus("held_conflict"); t.Gap = true; return t; }(), false},
        {"observed", observed({{1, "kill", "A", "B"}, {2, "loss", "A", "C"}, {3, "crash", "A", ""}}, true), true},
        {"16 events", observed(sixteen), true},
        {"17 events", observed(seventeen), false},
        {"ids not increasing", observed({{2, "kill", "A", "B"}, {2, "loss", "A", "B"}}), false},
        {"id 0", observed({{0, "kill", "A", "B"}}), false},
        {"crash with opponent", observed({{1, "crash", "A", "B"}}), false},
        {"kill without opponent", observed({{1, "kill", "A", ""}}), false},
        {"loss with bad opponent", observed({{1, "loss", "A", "B "}}), false},
        {"bad own label", observed({{1, "kill", "", "B"}}), false},
        {"unknown role", observed({{1, "assist", "A", "B"}}), false},
        {"unknown status", hudTickStatus("partial_local_observation"), false},
    };
    for (const Case& tc : cases) EXPECT_EQ(validHUDTick(&tc.tick), tc.valid) << tc.name;
    // A null tick passes validation; the summary counts it as missing instead of holding the
    // battle.
    EXPECT_TRUE(validHUDTick(nullptr));
}

TEST(HUDSummary, CountsPerLabel) {
    const hudLink link = summarize(
        {
            std::nullopt,
            hudTickStatus("baseline"),
            observed({{41, "kill", "Yak-3", "Bf 109 F-4"}, {42, "kill", "Yak-3", "Ju 87"}}),
            hudTickStatus("unavailable"),
            observed({{45, "kill", "La-7", "Bf 109 F-4"}, {46, "loss", "La-7", "Fw 190"}}, true),
            observed({{50, "crash", "Yak-3", ""}}),
        },
        battle(3, 2));
    // The status stays partial even though both counts equal the replay's totals of 3 and 2.
    EXPECT_EQ(link.Status, "partial_local_observation");
    EXPECT_EQ(link.Polls, 3);
    // The absent, baseline and unavailable ticks each add one, so a baseline counts as missing
    // too; Polls takes just the three observed ticks.
    EXPECT_EQ(link.Missing, 3);
    EXPECT_TRUE(link.IDGap);
    EXPECT_EQ(link.Kills, 3);
    // A crash counts as a loss: id 46 plus id 50 gives 2.
    EXPECT_EQ(link.Losses, 2);
    EXPECT_EQ(link.ReplayKills, 3);
    EXPECT_EQ(link.ReplayLosses, 2);
    // La-7 comes first although Yak-3 was seen earlier, so rows do not follow order of appearance.
    // Yak-3 has kills 41 and 42 and the crash.
    EXPECT_EQ(link.Units, (std::vector<hudUnitObservation>{{"La-7", "", 1, 1}, {"Yak-3", "", 2, 1}}));
    // Targets are summed across own units: ids 41 and 45 give 2. Fw 190 appears only in a loss, so
    // it gets no row.
    EXPECT_EQ(link.Targets, (std::vector<hudTargetObservation>{{"Bf 109 F-4", 2}, {"Ju 87", 1}}));
}

TEST(HUDSummary, Statuses) {
    const auto baseline = hudTickStatus("baseline");
    const auto kill = observed({{41, "kill", "A", "B"}});
    const auto invalid = observed({{42, "kill", "A", ""}});
    struct Case {
        const char* name;
        std::vector<std::optional<hudTick>> ticks;
        const char* status;
        std::int64_t missing;
    };
    // Ids must rise strictly across ticks: 41 after 41 is held, and so is 41 after 50.
    const std::vector<Case> cases = {
        {"no ticks", {}, "unavailable", 0},
        {"baseline only", {baseline, std::nullopt, hudTickStatus("unavailable")}, "unavailable", 3},
        {"observed before baseline", {kill, baseline}, "held_missing_baseline", 0},
        {"restarted observation", {baseline, kill, baseline}, "held_conflict", 0},
        {"held tick", {baseline, kill, hudTickStatus("held_conflict")}, "held_conflict", 0},
        {"invalid tick", {baseline, invalid}, "held_conflict", 0},
        {"event counted twice", {baseline, kill, kill}, "held_conflict", 0},
        {"event below the last", {baseline, observed({{50, "kill", "A", "B"}}), kill}, "held_conflict", 0},
    };
    for (const Case& tc : cases) {
        const hudLink link = summarize(tc.ticks, battle(4, 1));
        EXPECT_EQ(link.Status, tc.status) << tc.name;
        EXPECT_EQ(link.Missing, tc.missing) << tc.name;
        // A held or unavailable link drops its observed counts, even when a good tick came first,
        // while the replay's 4 and 1 are still carried through.
        EXPECT_EQ(link.Polls, 0) << tc.name;
        EXPECT_FALSE(link.Kills) << tc.name;
        EXPECT_FALSE(link.Losses) << tc.name;
        EXPECT_EQ(link.ReplayKills, 4) << tc.name;
        EXPECT_EQ(link.ReplayLosses, 1) << tc.name;
        EXPECT_TRUE(link.Units.empty() && link.Targets.empty()) << tc.name;
    }
}

TEST(HUDSummary, TrackerVerdictsOfTwoRunsInOneFlight) {
    // Ticks 3.2 s apart start a new observation run; a summary over both sees two baselines.
    hudTracker tracker("Pilot");
    const Nanos t0 = seconds(1'800'000'000);
    hudResponse log;
    log.Damage = std::vector<hudDamage>{{1, "Other (A) shot down Enemy (B)", 5}};
    log.Events = "[]";
    std::vector<std::optional<hudTick>> ticks;
    ticks.push_back(tracker.observe(log, t0, 5));
    // The log is appended to, not replaced, since the tracker treats a vanished message as a
    // conflict.
    log.Damage->push_back({2, "Pilot (Yak-3) shot down Enemy (B)", 6});
    ticks.push_back(tracker.observe(log, t0 + milliseconds(1500), 5));
    EXPECT_EQ(summarize(ticks, battle(1, 0)).Status, "partial_local_observation");
    // 4700 - 1500 leaves 3200 ms, beyond the 3 s pause a run survives. The generation stays 5, so
    // the pause alone causes the second baseline.
    ticks.push_back(tracker.observe(log, t0 + milliseconds(4700), 5));
    EXPECT_EQ(ticks.back()->Status, "baseline");
    EXPECT_EQ(summarize(ticks, battle(1, 0)).Status, "held_conflict");
}

}  // namespace
}  // namespace cv::hud
