// Small credit traces for the policy tests: stats updates carrying the member's counters, kill
// messages by and of the member, severe damage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "collector/credit/credit_trace.h"

namespace cv::credittest {

// A stats slot update (field 39, 432 bits) showing these counters.
inline credit::creditSlot stats(std::uint64_t seq, std::uint32_t time, std::uint32_t kills, std::uint32_t deaths) {
    std::string hex;
    auto put32 = [&hex](std::uint32_t v) {
        char b[9];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(b, sizeof b, "%02x", (v >> (8 * i)) & 0xFF);
            hex += b;
        }
    };
    put32(kills);
    put32(deaths);
    hex += std::string((54 - 8) * 2, '0');
    return credit::creditSlot{seq, time, 39, 432, hex};
}

// A kill by the member's aircraft `unit`, shown in the stream as a direct kill message.
inline credit::creditTraceEvent directKill(std::uint64_t seq, std::uint32_t time, std::string unit,
                                           std::uint64_t killerLife = 5, std::uint32_t rawKiller = 17,
                                           std::uint64_t victimLife = 0, std::uint32_t rawVictim = 0) {
    credit::creditTraceEvent e;
    e.Seq = seq;
    e.Time = time;
    e.OwnerKiller = true;
    e.KillerModel = unit;
    e.Vehicle = unit;
    e.KillerLife = killerLife;
    e.KillerCurrentLife = true;
    e.RawKiller = rawKiller;
    e.VictimLife = victimLife != 0 ? victimLife : 100 + seq;
    e.VictimCurrentLife = true;
    e.RawVictim = rawVictim != 0 ? rawVictim : static_cast<std::uint32_t>(200 + seq);
    e.VictimTemplate = "aircraft+player_unit";
    e.Fields = {{"1", true}, {"2", true}, {"3", true}, {"4", true}, {"11", true}};
    return e;
}

// The member's aircraft `unit` shot down.
inline credit::creditTraceEvent death(std::uint64_t seq, std::uint32_t time, std::string unit) {
    credit::creditTraceEvent e;
    e.Seq = seq;
    e.Time = time;
    e.OwnerVictim = true;
    e.VictimModel = unit;
    e.Vehicle = "enemy_plane";
    e.VictimLife = 300 + seq;
    e.VictimCurrentLife = true;
    e.KillerLife = 9;
    e.KillerCurrentLife = true;
    e.RawKiller = 40;
    e.RawVictim = 41;
    return e;
}

// A clean trace of the given version and official score, without messages yet.
inline credit::creditTrace cleanTrace(std::int64_t kills, std::int64_t deaths, std::uint32_t version = 101431) {
    credit::creditTrace t;
    t.Version = version;
    t.LifecycleSchema = 1;
    t.ProjectionSchema = 1;
    t.Counts = {{"author_slots", 1},
                {"destroy_count", 12},
                {"unknown_destroy_count", 0},
                {"duplicate_creation_count", 0},
                {"projected_render_blocks", 3},
                {"ecs_slot_errors", 0}};
    t.Result = {kills, deaths};
    return t;
}

}  // namespace cv::credittest
