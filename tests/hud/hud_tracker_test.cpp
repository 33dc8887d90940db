#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/hud/hud_summary.h"

namespace cv::hud {
namespace {

constexpr Nanos kStart = seconds(1'800'000'000);
constexpr Nanos kTick = milliseconds(1500);

struct entry {
    std::int64_t id;
    std::string msg;
    std::int64_t time = 10;
};

hudResponse answer(const std::vector<entry>& entries, std::string events = "[]") {
    hudResponse r;
    r.Damage.emplace();
    for (const entry& e : entries) r.Damage->push_back({e.id, e.msg, e.time});
    r.Events = std::move(events);
    return r;
}

// Filler messages of other players, ids from..to.
std::vector<entry> others(std::int64_t from, std::int64_t to) {
    std::vector<entry> out;
    for (std::int64_t id = from; id <= to; ++id) {
        out.push_back({id, "=SQ= Other" + std::to_string(id) + " (Yak-3) shot down [X] Enemy (Bf 109 F-4)", id});
    }
    return out;
}

std::vector<entry> plus(std::vector<entry> a, const std::vector<entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string kill(const char* own, const char* target) {
    return std::string("-TAG- Pilot (") + own + ") shot down =SQ= Enemy (" + target + ")";
}

// Drives one tracker tick by tick at the capture rate.
struct run {
    hudTracker tracker{"-TAG- Pilot"};
    Nanos at = kStart;
    std::int64_t gen = 5;

    std::optional<hudTick> poll(const std::optional<hudResponse>& r, Nanos step = kTick) {
        at += step;
        return tracker.observe(r, at, gen);
    }
};

TEST(HUDTracker, BaselineThenKillsThenGap) {
    run r;
    const auto first = r.poll(answer(others(1, 40)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Status, "baseline");
    EXPECT_FALSE(first->Gap);
    EXPECT_TRUE(first->Events.empty());
    ASSERT_TRUE(first->expanded);
    EXPECT_EQ(first->expanded->Status, "baseline");

    auto log = plus(others(1, 40), {{41, kill("Fighter A", "Fighter B")}, {42, kill("Fighter A", "Fighter C")}});
    const auto second = r.poll(answer(log));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Status, "observed");
    EXPECT_FALSE(second->Gap);
    ASSERT_EQ(second->Events.size(), 2u);
    EXPECT_EQ(second->Events[0], (hudEvent{41, "kill", "Fighter A", "Fighter B"}));
    EXPECT_EQ(second->Events[1], (hudEvent{42, "kill", "Fighter A", "Fighter C"}));

    // The same log again: nothing new, nothing attributed twice.
    const auto same = r.poll(answer(log));
    EXPECT_EQ(same->Status, "observed");
    EXPECT_TRUE(same->Events.empty());

    // 43 and 44 never appear: the gap is reported, in both records.
    log.push_back({45, "Enemy (Fighter B) shot down -TAG- Pilot (Fighter A)"});
    const auto gap = r.poll(answer(log));
    EXPECT_EQ(gap->Status, "observed");
    EXPECT_TRUE(gap->Gap);
    ASSERT_EQ(gap->Events.size(), 1u);
    EXPECT_EQ(gap->Events[0], (hudEvent{45, "loss", "Fighter A", "Fighter B"}));
    EXPECT_TRUE(gap->expanded->Gap);
    EXPECT_TRUE(validHUDTick(gap));
}

TEST(HUDTracker, EntriesOutOfOrderAreSortedById) {
    run r;
    r.poll(answer(others(1, 3)));
    const auto t = r.poll(answer({{5, "-TAG- Pilot (A) has crashed."}, {1, others(1, 1)[0].msg, 1},
                                  {4, kill("A", "B")}, {2, others(2, 2)[0].msg, 2}, {3, others(3, 3)[0].msg, 3}}));
    ASSERT_EQ(t->Status, "observed");
    ASSERT_EQ(t->Events.size(), 2u);
    EXPECT_EQ(t->Events[0].ID, 4);
    EXPECT_EQ(t->Events[1].ID, 5);
    EXPECT_FALSE(t->Gap);
}

// Every way the log can change that a genuine game log cannot; the run stays held afterwards.
TEST(HUDTracker, ConflictsHoldTheRun) {
    struct Case {
        const char* name;
        std::vector<entry> second;
    };
    const auto base = others(1, 42);
    auto rewritten = base;
    rewritten[40].msg += "!";
    auto retimed = base;
    retimed[40].time += 1;
    // The same length and another id's recorded text and time: only the id tells them apart.
    auto borrowed = base;
    borrowed[40].msg = base[39].msg;
    borrowed[40].time = base[39].time;
    const std::vector<Case> cases = {
        {"message 41 rewritten", rewritten},
        {"message 41 retimed", retimed},
        {"message 41 takes message 40's text", borrowed},
        {"log cleared", {}},
        {"newest messages vanished", others(1, 40)},
        {"id below the ones seen", plus(others(1, 2), plus({{3, "late"}}, others(4, 42)))},  // 3 was never seen...
        {"duplicate id", plus(base, {{43, "a"}, {43, "b"}})},
        {"id 0", plus(base, {{0, "zero"}})},
        {"negative id", plus(base, {{-1, "minus"}})},
        {"negative time", plus(base, {{43, "minus", -1}})},
        {"empty text", plus(base, {{43, ""}})},
        {"2049 bytes", plus(base, {{43, std::string(2049, 'x')}})},
    };
    for (const Case& tc : cases) {
        run r;
        auto first = base;
        if (std::string(tc.name) == "id below the ones seen") first.erase(first.begin() + 2);  // ...in this baseline
        ASSERT_EQ(r.poll(answer(first))->Status, "baseline") << tc.name;
        const auto held = r.poll(answer(tc.second));
        ASSERT_TRUE(held) << tc.name;
        EXPECT_EQ(held->Status, "held_conflict") << tc.name;
        EXPECT_TRUE(held->Events.empty()) << tc.name;
        EXPECT_EQ(held->expanded->Status, "held_conflict") << tc.name;
        // Even a perfectly good next poll of the same battle stays held.
        const auto later = r.poll(answer(plus(base, {{43, kill("A", "B")}})));
        EXPECT_EQ(later->Status, "held_conflict") << tc.name;
        EXPECT_EQ(later->expanded->Status, "held_conflict") << tc.name;
        // A new battle starts a fresh run.
        r.gen = 6;
        EXPECT_EQ(r.poll(answer(base))->Status, "baseline") << tc.name;
    }
}

TEST(HUDTracker, BoundaryEntriesAreAccepted) {
    run r;
    r.poll(answer(others(1, 1)));
    const auto t = r.poll(answer({others(1, 1)[0], {2, std::string(2048, 'x'), 0}}));
    EXPECT_EQ(t->Status, "observed");
}

TEST(HUDTracker, AbsentTimeOrIdIsAConflict) {
    for (int missing = 0; missing < 2; ++missing) {
        run r;
        r.poll(answer(others(1, 2)));
        hudResponse bad = answer(others(1, 3));
        if (missing == 0) bad.Damage->back().ID.reset();
        if (missing == 1) bad.Damage->back().Time.reset();
        EXPECT_EQ(r.poll(bad)->Status, "held_conflict") << missing;
    }
}

TEST(HUDTracker, RunsFollowGenerationAndPauses) {
    struct Case {
        const char* name;
        Nanos step;
        std::int64_t gen;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"next tick", kTick, 5, "observed"},
        {"one tick missed", 2 * kTick, 5, "observed"},
        {"exactly 3 s", seconds(3), 5, "observed"},
        {"3.2 s pause", milliseconds(3200), 5, "baseline"},
        {"same instant", 0, 5, "baseline"},
        {"clock went back", -kTick, 5, "baseline"},
        {"new generation", kTick, 6, "baseline"},
    };
    for (const Case& tc : cases) {
        run r;
        r.poll(answer(others(1, 10)));
        r.gen = tc.gen;
        const auto t = r.poll(answer(plus(others(1, 10), {{11, kill("A", "B")}})), tc.step);
        EXPECT_EQ(t->Status, tc.status) << tc.name;
        EXPECT_EQ(t->Events.size(), std::string(tc.status) == "observed" ? 1u : 0u) << tc.name;
    }
}

TEST(HUDTracker, TickWithoutGenerationEndsTheRun) {
    run r;
    r.poll(answer(others(1, 10)));
    r.at += kTick;
    EXPECT_FALSE(r.tracker.observe(answer(others(1, 10)), r.at, std::nullopt));
    // Same generation right after: a new run, so a new baseline, and a held run would be cleared.
    EXPECT_EQ(r.poll(answer(others(1, 11)))->Status, "baseline");
}

TEST(HUDTracker, GameRestartIdsStartAgain) {
    // Ids keep rising across battles of one game session and restart with the game. A restart
    // always comes with a new map load, so it begins a new run with a new baseline.
    run r;
    r.poll(answer(others(100, 140)));
    EXPECT_EQ(r.poll(answer(others(100, 141)))->Status, "observed");
    r.at += kTick;
    r.tracker.observe(std::nullopt, r.at, std::nullopt);  // map loading: no generation
    r.gen = 1;
    EXPECT_EQ(r.poll(answer(others(1, 3)))->Status, "baseline");
    const auto t = r.poll(answer(plus(others(1, 3), {{4, kill("A", "B")}})));
    EXPECT_EQ(t->Status, "observed");
    EXPECT_EQ(t->Events.size(), 1u);
    // Lower ids in the same run, without a map change, cannot be genuine.
    EXPECT_EQ(r.poll(answer(others(1, 2)))->Status, "held_conflict");
}

TEST(HUDTracker, UnavailableKeepsTheRun) {
    run r;
    r.poll(answer(others(1, 10)));
    const auto missing = r.poll(std::nullopt);
    EXPECT_EQ(missing->Status, "unavailable");
    EXPECT_EQ(missing->expanded->Status, "unavailable");
    hudResponse noDamage;
    EXPECT_EQ(r.poll(noDamage)->Status, "unavailable");
    // The baseline and digests survived: a rewrite of a known message is still caught.
    auto log = others(1, 11);
    log[3].msg = "changed";
    EXPECT_EQ(r.poll(answer(log))->Status, "held_conflict");
}

TEST(HUDTracker, FirstUsablePollAfterUnavailableIsTheBaseline) {
    run r;
    EXPECT_EQ(r.poll(std::nullopt)->Status, "unavailable");
    EXPECT_EQ(r.poll(answer(others(1, 5)))->Status, "baseline");
}

TEST(HUDTracker, Limits) {
    {  // 8192 entries in one poll are fine, 8193 are not.
        run r;
        EXPECT_EQ(r.poll(answer(others(1, 8192)))->Status, "baseline");
        run s;
        EXPECT_EQ(s.poll(answer(others(1, 8193)))->Status, "held_conflict");
    }
    {  // The run remembers at most 8192 ids, even when the log drops its oldest ones.
        run r;
        EXPECT_EQ(r.poll(answer(others(1, 8000)))->Status, "baseline");
        EXPECT_EQ(r.poll(answer(others(100, 8192)))->Status, "observed");
        EXPECT_EQ(r.poll(answer(others(200, 8193)))->Status, "held_conflict");
    }
    {  // 16 personal events on one tick, then 17.
        std::vector<entry> sixteen;
        std::vector<entry> seventeen;
        for (int i = 1; i <= 17; ++i) {
            (i <= 16 ? sixteen : seventeen).push_back({i, kill("A", ("B" + std::to_string(i)).c_str())});
        }
        seventeen.insert(seventeen.begin(), sixteen.begin(), sixteen.end());
        run r;
        r.poll(answer({}));
        const auto ok = r.poll(answer(sixteen));
        EXPECT_EQ(ok->Status, "observed");
        EXPECT_EQ(ok->Events.size(), 16u);
        EXPECT_TRUE(validHUDTick(ok));
        run s;
        s.poll(answer({}));
        EXPECT_EQ(s.poll(answer(seventeen))->Status, "held_conflict");
    }
}

TEST(HUDTracker, ExpandedRecordBesideThePersonalOne) {
    run r;
    r.poll(answer(others(1, 2)));
    const auto t = r.poll(answer(plus(others(1, 2), {{3, "-TAG- Pilot (A) critically damaged Enemy (B)"},
                                                      {4, kill("A", "B")},
                                                      {5, "-TAG- Pilot (A) has achieved \"Eagle Eye\""}})));
    ASSERT_EQ(t->Status, "observed");
    ASSERT_EQ(t->Events.size(), 1u);
    ASSERT_TRUE(t->expanded);
    EXPECT_EQ(t->expanded->Status, "observed");
    ASSERT_EQ(t->expanded->Events.size(), 2u);
    EXPECT_EQ(t->expanded->Events[0], (expandedHUDEvent{3, "dealt_critical_damage_messages", "A", "B", ""}));
    EXPECT_EQ(t->expanded->Events[1], (expandedHUDEvent{5, "honor", "A", "", "Eagle Eye"}));
    EXPECT_TRUE(validExpandedHUDTick(t->expanded));
}

TEST(HUDTracker, SeventeenExpandedMessagesHoldOnlyTheExpandedRecord) {
    run r;
    r.poll(answer({}));
    std::vector<entry> log;
    for (int i = 1; i <= 17; ++i) log.push_back({i, "-TAG- Pilot (A) set afire Enemy (B" + std::to_string(i) + ")"});
    const auto t = r.poll(answer(log));
    EXPECT_EQ(t->Status, "observed");
    EXPECT_EQ(t->expanded->Status, "held_conflict");
    EXPECT_TRUE(t->expanded->Events.empty());
    // Personal events go on; the expanded record stays held for the run.
    log.push_back({18, kill("A", "B")});
    const auto next = r.poll(answer(log));
    EXPECT_EQ(next->Status, "observed");
    EXPECT_EQ(next->Events.size(), 1u);
    EXPECT_EQ(next->expanded->Status, "held_conflict");
    // A new run clears it.
    r.gen = 9;
    EXPECT_EQ(r.poll(answer(log))->expanded->Status, "baseline");
}

TEST(HUDTracker, EventsThatAreNotAnEmptyListHoldTheExpandedRecord) {
    for (const char* events : {"", "null", "[{\"id\":1}]", "{}", "0"}) {
        run r;
        const auto first = r.poll(answer(others(1, 2), events));
        EXPECT_EQ(first->Status, "baseline") << events;
        EXPECT_EQ(first->expanded->Status, "held_conflict") << events;
        // Later polls with a proper empty list stay held; personal events still work.
        const auto t = r.poll(answer(plus(others(1, 2), {{3, kill("A", "B")}})));
        EXPECT_EQ(t->Events.size(), 1u) << events;
        EXPECT_EQ(t->expanded->Status, "held_conflict") << events;
    }
}

TEST(HUDTracker, NonMemberTrackerAttributesNothing) {
    hudTracker tracker("historical-hud-pilot-disabled", false);
    EXPECT_FALSE(tracker.member());
    hudTracker other("-TAG- Pilot", false);
    other.observe(answer({}), kStart, 5);
    const auto t = other.observe(answer({{1, kill("A", "B")}, {2, "-TAG- Pilot (A) set afire Enemy (B)"}}),
                                 kStart + kTick, 5);
    EXPECT_EQ(t->Status, "observed");
    EXPECT_TRUE(t->Events.empty());
    EXPECT_TRUE(t->expanded->Events.empty());
}

}  // namespace
}  // namespace cv::hud
