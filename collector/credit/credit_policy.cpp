/*
 * Walks the stats updates in trace order, turns each rise of the kill or death counter into a
 * step, and searches the earlier event messages for offers that explain it. A message that has
 * explained one step is marked used and cannot explain another. The outermost function repeats
 * this walk with different time windows and compares the lists, going from strict single steps to
 * grouped kills and then to one wide run. A walk gives a full list or errReplayCreditHeld, so one
 * doubtful step holds the whole battle.
 */
#include "collector/credit/credit_policy.h"

#include <algorithm>
#include <map>
#include <optional>

#include "collector/credit/credit_held.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::credit {

namespace {

constexpr std::uint32_t kNoUnit = 65535;
constexpr std::size_t kStatsBits = 432;
constexpr std::size_t kStatsBytes = 54;

bool realRawId(std::uint32_t id) { return id != 0 && id != kNoUnit; }

// An absent counter reads as 0, so cleanTrace passes a trace that lacks an error counter but
// refuses one that lacks author_slots, which must be 1.
std::int64_t count(const creditTrace& t, const std::string& name) {
    auto it = t.Counts.find(name);
    return it == t.Counts.end() ? 0 : it->second;
}

bool cleanTrace(const creditTrace& t) {
    if (t.Version != kTraceVersionLegacy && t.Version != kTraceVersionSlots) return false;
    if (t.LifecycleSchema != 1 || t.ProjectionSchema != 1) return false;
    if (count(t, "projected_render_blocks") < 0) return false;
    for (const char* name : {"unknown_destroy_count", "severe_parse_errors", "upstream_kill_errors", "ecs_slot_errors",
                             "raw_kill_errors"}) {
        if (count(t, name) != 0) return false;
    }
    // Result must hold exactly two numbers, because the correlation later reads Result[0] and
    // Result[1] without a check of its own.
    if (count(t, "author_slots") != 1 || !t.Error.empty() || t.Result.size() != 2) return false;
    return std::all_of(t.Result.begin(), t.Result.end(), [](std::int64_t n) { return n >= 0 && n <= kMaxCreditScore; });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lowest byte first: 2c 01 00 00 gives 0x2c + 0x01 * 256 = 300.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct counters {
    std::uint32_t kills = 0;
    std::uint32_t deaths = 0;
};

// The member's running counters from a stats update: bytes 0-3 kills, 4-7 deaths.
std::optional<counters> decodeStats(const creditSlot& slot) {
    if (slot.Size != kStatsBits || slot.Hex.size() != kStatsBytes * 2) return std::nullopt;
    std::uint8_t bytes[kStatsBytes];
    for (std::size_t i = 0; i < kStatsBytes; ++i) {
        const int hi = hexDigit(slot.Hex[2 * i]);
        const int lo = hexDigit(slot.Hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return counters{le32(bytes), le32(bytes + 4)};
}

bool hasAllFields(const creditTraceEvent& e) {
    for (const char* f : {"1", "2", "3", "4", "11"}) {
        auto it = e.Fields.find(f);
        if (it == e.Fields.end() || !it->second) return false;
    }
    return true;
}

// An offer with lifeValid false is not just dropped: it makes the correlation hold the whole
// trace.
struct offer {
    std::string unit;
    const char* method;
    bool lifeValid;
};

// What one message offers as the explanation of a step of the given kind.
void offersOf(const creditTrace& t, const creditTraceEvent& e, bool kill, std::vector<offer>& out) {
    if (!kill) {
        if (e.OwnerVictim) out.push_back({e.VictimModel, "death", e.VictimCurrentLife && e.VictimLife != 0});
        return;
    }
    if (e.OwnerKiller && !e.OwnerVictim && !e.KillerModel.empty() && e.KillerModel == e.Vehicle) {
        out.push_back({e.KillerModel, "direct", e.KillerCurrentLife && e.VictimCurrentLife && e.VictimLife != 0});
        return;
    }
    if (t.Version == kTraceVersionSlots && e.KillerSlotOwner && !e.OwnerKiller && !e.OwnerVictim && !e.VictimSlotOwner &&
        e.RawKiller == kNoUnit && realRawId(e.RawVictim) && e.VictimTemplate == "aircraft+player_unit" &&
        hasAllFields(e)) {
        out.push_back({e.Vehicle, "slot", e.VictimCurrentLife && e.VictimLife != 0});
    }
    // This may follow a slot offer from the same message; if both pass the later checks, their
    // methods differ and the step is held. Several severe events of one model give equal offers,
    // which the correlation merges.
    if (!e.OwnerVictim && e.VictimLife != 0) {
        for (const creditSevereEvent& s : t.Severe) {
            if (s.Seq < e.Seq && s.Time <= e.Time && s.VictimLife == e.VictimLife && s.OwnerEntity && !s.Model.empty() &&
                s.Model == s.Vehicle) {
                out.push_back({s.Model, "severe", s.AttackerCurrentLife && s.VictimCurrentLife && e.VictimCurrentLife});
            }
        }
    }
}

// A further message for the same kill: the same aircraft's same life by the same raw killer.
bool sameKiller(const creditTraceEvent& a, const creditTraceEvent& b) {
    return a.KillerLife != 0 && a.KillerLife == b.KillerLife && a.RawKiller == b.RawKiller && realRawId(a.RawKiller);
}

bool sameList(const Result<std::vector<creditEvent>>& a, const std::vector<creditEvent>& b) {
    return a.ok() && *a == b;
}

}  // namespace

// Finds the member's kill messages that name no victim but have exactly one twin: a message of the
// same time, killer life, raw killer and model with a real victim. Left in, such a message would
// be a direct offer with lifeValid false and would hold the trace once it fell in a kill step's
// window. With no twin or with two, it stays in and has that effect.
std::set<std::uint64_t> pairedCreditSentinels(const std::vector<creditTraceEvent>& events,
                                              const std::vector<creditSlot>& slots, std::uint32_t version) {
    std::vector<std::uint64_t> statSeqs;
    for (const creditSlot& s : slots) {
        if (s.Field == kStatsField) statSeqs.push_back(s.Seq);
    }
    std::sort(statSeqs.begin(), statSeqs.end());
    auto updateBetween = [&statSeqs](std::uint64_t after, std::uint64_t upTo) {
        // Finds the first update after the given number: with updates at 10 and 20, the range from
        // 10 to 15 holds none, but the range from 10 to 20 holds one.
        auto it = std::upper_bound(statSeqs.begin(), statSeqs.end(), after);
        return it != statSeqs.end() && *it <= upTo;
    };

    std::set<std::uint64_t> sentinels;
    for (const creditTraceEvent& e : events) {
        if (!(e.OwnerKiller && !e.OwnerVictim && e.KillerCurrentLife && e.KillerLife != 0 && realRawId(e.RawKiller) &&
              e.RawVictim == kNoUnit && e.VictimLife == 0 && !e.VictimCurrentLife && !e.KillerModel.empty() &&
              e.KillerModel == e.Vehicle)) {
            continue;
        }
        int partners = 0;
        for (const creditTraceEvent& v : events) {
            if (v.Seq == e.Seq || v.Time != e.Time || !v.OwnerKiller || v.OwnerVictim || !v.KillerCurrentLife ||
                v.KillerLife != e.KillerLife || v.RawKiller != e.RawKiller || !realRawId(v.RawVictim) ||
                v.VictimLife == 0 || !v.VictimCurrentLife || v.KillerModel != e.KillerModel || v.Vehicle != e.Vehicle) {
                continue;
            }
            // An earlier twin counts in both trace versions; a later one counts only in the slot
            // version and only when no stats update lies between the two.
            if (v.Seq < e.Seq) {
                ++partners;
            } else if (version == kTraceVersionSlots && !updateBetween(e.Seq, v.Seq)) {
                ++partners;
            }
        }
        if (partners == 1) sentinels.insert(e.Seq);
    }
    return sentinels;
}

Result<std::vector<creditEvent>> correlateReplayCreditPolicy(const creditTrace& trace, std::uint32_t window,
                                                             std::uint32_t closeWindow, bool grouped) {
    const Error held(errReplayCreditHeld);
    if (!cleanTrace(trace)) return held;

    std::map<std::uint64_t, const creditTraceEvent*> bySeq;
    for (const creditTraceEvent& e : trace.Events) {
        // Sequence numbers identify messages in the used set and the bySeq lookups, so a zero or a
        // duplicate holds the trace.
        if (e.Seq == 0 || !bySeq.emplace(e.Seq, &e).second) return held;
    }
    const std::set<std::uint64_t> sentinels = pairedCreditSentinels(trace.Events, trace.Slots, trace.Version);
    std::set<std::uint64_t> used;
    std::vector<creditEvent> result;
    counters previous;
    const creditSlot* previousUpdate = nullptr;

    std::vector<offer> offers;
    std::vector<creditEvent> candidates;
    for (const creditSlot& update : trace.Slots) {
        if (update.Field != kStatsField) continue;
        std::optional<counters> now = decodeStats(update);
        if (!now || update.Seq == 0) return held;
        if (previousUpdate != nullptr && (update.Seq <= previousUpdate->Seq || update.Time < previousUpdate->Time)) {
            return held;
        }
        // The first update must read 0 and 0, or the trace would hold counts whose steps it never
        // showed.
        if (previousUpdate == nullptr && (now->kills != 0 || now->deaths != 0)) return held;

        // No message can serve both passes, because a kill offer needs OwnerVictim false and a
        // death offer needs it true; the order only puts kills before deaths in the result.
        for (const bool kill : {true, false}) {
            const std::uint32_t current = kill ? now->kills : now->deaths;
            const std::uint32_t before = kill ? previous.kills : previous.deaths;
            if (current < before) return held;
            const std::uint32_t step = current - before;
            if (step == 0) continue;
            if (step > 1 && !(grouped && kill && step <= kMaxCreditScore)) return held;

            candidates.clear();
            bool lifeFault = false;
            for (const creditTraceEvent& e : trace.Events) {
                // The times are compared before they are subtracted, because the unsigned
                // difference would wrap for a message later than the update.
                if (sentinels.count(e.Seq) != 0 || used.count(e.Seq) != 0 || e.Seq >= update.Seq || e.Time > update.Time ||
                    update.Time - e.Time > window) {
                    continue;
                }
                offers.clear();
                offersOf(trace, e, kill, offers);
                for (const offer& o : offers) {
                    if (!o.lifeValid) {
                        lifeFault = true;
                        continue;
                    }
                    if (!replay::unitIDPattern().matches(o.unit)) continue;
                    creditEvent c{kill ? "kill" : "death", o.unit, o.method, e.Seq, update.Seq, update.Time - e.Time};
                    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
                }
            }
            if (lifeFault) return held;
            std::vector<const creditEvent*> close;
            // Candidates older than closeWindow cannot explain a step but can still veto it: with
            // windows of 200 and 110, a message 150 old is never chosen, yet it can hold the
            // trace.
            for (const creditEvent& c : candidates) {
                if (c.DeltaTime <= closeWindow) close.push_back(&c);
            }

            if (step == 1) {
                if (close.size() != 1) return held;
                const creditEvent chosen = *close.front();
                const creditTraceEvent& chosenMessage = *bySeq.at(chosen.Seq);
                // The other candidates are all older than closeWindow here. They are tolerated
                // only as direct kills with the same unit, killer life and raw killer, and they
                // are not marked used, so a later step may still take them.
                for (const creditEvent& other : candidates) {
                    if (other == chosen) continue;
                    if (chosen.Method != "direct" || other.Method != "direct" || other.Unit != chosen.Unit ||
                        !sameKiller(chosenMessage, *bySeq.at(other.Seq))) {
                        return held;
                    }
                }
                used.insert(chosen.Seq);
                result.push_back(chosen);
                continue;
            }

            // A step of 3 needs exactly three candidates, all of them close; a fourth in the
            // window holds the trace, since nothing tells which one to leave out.
            if (close.size() != step || candidates.size() != step) return held;
            std::sort(candidates.begin(), candidates.end(),
                      [](const creditEvent& a, const creditEvent& b) { return a.Seq < b.Seq; });
            const creditEvent& reference = candidates.front();
            const creditTraceEvent& referenceMessage = *bySeq.at(reference.Seq);
            std::set<std::uint64_t> victimLives;
            std::set<std::uint32_t> rawVictims;
            for (const creditEvent& c : candidates) {
                const creditTraceEvent& m = *bySeq.at(c.Seq);
                // Each victim must be new by both life and raw identifier, or two messages about
                // one victim would count as two kills.
                if (c.Method != "direct" || c.Unit != reference.Unit || !sameKiller(referenceMessage, m) ||
                    m.VictimLife == 0 || !victimLives.insert(m.VictimLife).second || !realRawId(m.RawVictim) ||
                    !rawVictims.insert(m.RawVictim).second) {
                    return held;
                }
            }
            for (const creditEvent& c : candidates) {
                used.insert(c.Seq);
                result.push_back(c);
            }
        }
        previous = *now;
        previousUpdate = &update;
    }

    // A trace with no stats update is held even for a score of 0 and 0, because nothing then
    // confirms the counters.
    if (previousUpdate == nullptr || previous.kills != trace.Result[0] || previous.deaths != trace.Result[1] ||
        result.size() != static_cast<std::size_t>(trace.Result[0] + trace.Result[1])) {
        return held;
    }
    return result;
}

// closeWindow stays at 110, so the chosen messages cannot change between these runs; a wider
// window only brings in older messages that can veto. One from another aircraft 1500 before its
// update is unseen at 1000 and holds the battle at 2000.
Result<std::vector<creditEvent>> stableReplayCreditsLegacy(const creditTrace& trace) {
    Result<std::vector<creditEvent>> base = correlateReplayCreditPolicy(trace, 200, 110, false);
    if (!base.ok()) return base;
    for (const std::uint32_t window : {110u, 150u, 300u, 500u, 1000u, 2000u}) {
        if (!sameList(correlateReplayCreditPolicy(trace, window, 110, false), *base)) return Error(errReplayCreditHeld);
    }
    return base;
}

// The last run also follows a grouped result that a wider window failed to confirm. No second run
// confirms it, but with both windows at 2000 every candidate is close, so a single step passes
// only when the whole window holds one candidate.
Result<std::vector<creditEvent>> stableReplayCredits(const creditTrace& trace) {
    Result<std::vector<creditEvent>> legacy = stableReplayCreditsLegacy(trace);
    if (legacy.ok()) return legacy;
    Result<std::vector<creditEvent>> grouped = correlateReplayCreditPolicy(trace, 200, 200, true);
    if (grouped.ok()) {
        bool confirmed = true;
        for (const std::uint32_t window : {300u, 500u, 1000u, 2000u}) {
            confirmed = confirmed && sameList(correlateReplayCreditPolicy(trace, window, 200, true), *grouped);
        }
        if (confirmed) return grouped;
    }
    return correlateReplayCreditPolicy(trace, 2000, 2000, true);
}

}  // namespace cv::credit
