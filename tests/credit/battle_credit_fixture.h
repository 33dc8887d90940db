// A tracked battle with its replay in a Replays folder and the trace a probe would print for it:
// three kills (two by the P-51D, one by the Yak-3) and the loss of the P-51D.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/credit/credit_sender.h"
#include "collector/credit/credit_trace.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"
#include "collector/replay/replay.h"
#include "testkit/battle.h"
#include "testkit/packet_writer.h"
#include "tests/credit/trace_fixture.h"
#include "tests/replay/battle_fixture.h"

namespace cv::credittest {

inline const Nanos kBattleCutoff = testfix::instant("2026-03-01T00:00:00Z");
inline const Nanos kBattleNow = testfix::instant("2026-03-02T00:00:00Z");
inline const Nanos kReplayWritten = testfix::instant("2026-03-01T11:59:00.25Z");

// Sets the switch that lets a member send replay credit; nullptr removes it.
inline void setReplayCreditSwitch(const char* value) {
    const std::string name(credit::kReplayCreditSwitch);
#ifdef _WIN32
    _putenv_s(name.c_str(), value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name.c_str());
    } else {
        setenv(name.c_str(), value, 1);
    }
#endif
}

inline testfix::Battle creditBattle() {
    testfix::Battle b;
    b.startTime = static_cast<std::uint32_t>(testfix::instant("2026-03-01T11:30:00Z") / kNanosPerSecond);
    b.kills = 3;
    b.deaths = 1;
    // Other participants: the member's entry is one of several, as in every real battle.
    b.tweak = [](testkit::BlkWriter& w, const testfix::BattleBlocks& blocks) {
        for (int i = 1; i <= 2; ++i) {
            const std::size_t other = w.addBlock(blocks.root, "player");
            w.text(other, "userId", std::to_string(900000 + i)).text(other, "name", "wingman_" + std::to_string(i));
            w.integer(other, "kills", i).integer(other, "deaths", 1);
        }
    };
    return b;
}

// The trace of creditBattle() as the probe prints it.
inline credit::creditTrace creditBattleTrace() {
    credit::creditTrace t = cleanTrace(3, 1);
    t.Slots = {stats(1, 100, 0, 0), stats(11, 1000, 1, 0), stats(21, 2000, 2, 0), stats(31, 3000, 3, 0),
               stats(41, 4000, 3, 1)};
    t.Events = {directKill(10, 950, "p_51d", 5, 17), directKill(20, 1960, "p_51d", 5, 17),
                directKill(30, 2900, "yak_3", 6, 18), death(40, 3990, "p_51d")};
    return t;
}

// The trace in the probe's own format: sorted members, two-space indentation, empty lists null.
inline std::string traceText(const credit::creditTrace& t) {
    Json j;
    j["version"] = t.Version;
    j["lifecycle_schema"] = t.LifecycleSchema;
    j["projection_schema"] = t.ProjectionSchema;
    j["counts"] = Json::object();
    for (const auto& [k, v] : t.Counts) j["counts"][k] = v;
    if (!t.Error.empty()) j["stream_error"] = t.Error;
    j["result_score"] = t.Result;
    j["results_bytes"] = 400;
    j["types"] = {{"4", 12}, {"6", 40}};
    auto list = [](const auto& items, auto one) {
        if (items.empty()) return Json();
        Json out = Json::array();
        for (const auto& item : items) out.push_back(one(item));
        return out;
    };
    j["owner_events"] = list(t.Events, [](const credit::creditTraceEvent& e) {
        Json o{{"seq", e.Seq},
               {"time", e.Time},
               {"owner_killer", e.OwnerKiller},
               {"owner_victim", e.OwnerVictim},
               {"killer_slot_owner", e.KillerSlotOwner},
               {"victim_slot_owner", e.VictimSlotOwner},
               {"vehicle", e.Vehicle},
               {"vehicle_present", !e.Vehicle.empty()},
               {"raw_ku", e.RawKiller},
               {"raw_vu", e.RawVictim},
               {"victim_life", e.VictimLife},
               {"victim_current_life", e.VictimCurrentLife},
               {"victim_template", e.VictimTemplate},
               {"killer_life", e.KillerLife},
               {"killer_current_life", e.KillerCurrentLife}};
        o["fields"] = Json::object();
        for (const auto& [k, v] : e.Fields) o["fields"][k] = v;
        if (e.OwnerKiller) o["killer_model"] = e.KillerModel;
        if (e.OwnerVictim) o["victim_model"] = e.VictimModel;
        return o;
    });
    j["severe_events"] = list(t.Severe, [](const credit::creditSevereEvent& s) {
        return Json{{"seq", s.Seq},
                    {"time", s.Time},
                    {"victim_life", s.VictimLife},
                    {"owner_entity", s.OwnerEntity},
                    {"model", s.Model},
                    {"vehicle", s.Vehicle},
                    {"attacker_current_life", s.AttackerCurrentLife},
                    {"victim_current_life", s.VictimCurrentLife}};
    });
    j["slot_fields"] = list(t.Slots, [](const credit::creditSlot& s) {
        return Json{{"seq", s.Seq}, {"time", s.Time}, {"field", s.Field}, {"size", s.Size}, {"hex", s.Hex}};
    });
    j["structural_examples"] = nullptr;
    return j.dump(2) + "\n";
}

// A replay of `b` whose packet stream (testkit's battle generator) carries the member's slot
// updates and `streamKills` kills (the results' count unless given) and its losses, in the
// lineup's first aircraft.
inline testkit::ReplayBuilder streamedReplay(const testfix::Battle& b, std::uint64_t seed,
                                             std::optional<int> streamKills = std::nullopt) {
    testkit::BattlePlan plan;
    plan.seed = seed;
    plan.ownerId = std::stoull(b.author);
    plan.ownerName = b.nickname;
    plan.ownerVehicle = b.crafts.front().second;
    plan.ownerKills = streamKills.value_or(b.kills);
    plan.ownerDeaths = b.deaths;
    std::vector<std::uint8_t> stream;
    testkit::generateBattle(
        plan, [&](std::span<const std::uint8_t> piece) { stream.insert(stream.end(), piece.begin(), piece.end()); });
    testkit::ReplayBuilder r = b.replay();
    r.packets(testkit::zstdCompress(stream));
    return r;
}

// The battle and lineup the tracking scanner stores for a replay file.
struct trackedBattle {
    replay::Candidate candidate;
    replay::lineupEvidence lineup;
};
inline trackedBattle trackedFrom(const std::string& replayPath, const std::string& nickname = "Pilot") {
    Result<replay::Evidence> e = replay::readCandidate(replayPath, kBattleCutoff, kBattleNow);
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().text());
    Result<replay::Candidate> c = replay::decodeCandidateFor(*e, nickname);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
    Result<replay::lineupEvidence> l = replay::selectedLineupFor(*e, nickname);
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error().text());
    return trackedBattle{*c, *l};
}

}  // namespace cv::credittest
