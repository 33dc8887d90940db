// A member scope whose battles each have a sealed rolling chunk holding their flight, and the
// whole evidence chain delivered through the collector's own deliverers: the ground retirement
// reads. Chunks are written as the recorder writes them and sealed by the store's own sealer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/hud_expanded_pending.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member_evidence.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "tests/flight/link_fixture.h"

namespace cv::retiretest {

using linktest::kCutoff;
using linktest::kNow;
using linktest::kStart;
using linktest::kStep;
using flight::flightTick;
using flight::rollingSeal;

// A week after the chain was delivered (at kNow).
inline const Nanos kWeekLater = kNow + flight::kRetireAge;

inline Attempt acceptAll(std::string_view body) {
    Result<Json> j = parseLenientJson(body);
    return Attempt{(*j)["session_id"].get<std::string>(), 200, "stored", "accepted_private", ""};
}

// The recorder's journal name for a chunk that starts at `at` (UTC here; the recorder uses the
// local wall clock, which only changes the digits).
inline std::string chunkName(Nanos at) {
    const std::time_t secs = static_cast<std::time_t>(at / kNanosPerSecond);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[64];
    std::snprintf(buf, sizeof buf, "flight-ticks-%04d%02d%02d-%02d%02d%02d.%09lld.jsonl", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(at % kNanosPerSecond));
    return buf;
}

// One battle's chunk: a hangar tick, 20 observed ticks with HUD records (a kill and a damage
// exchange), then three idle ticks that end the chunk.
inline std::vector<flightTick> battleChunk(Nanos start, std::int64_t generation) {
    std::vector<flightTick> ticks{linktest::inactive(start + seconds(1))};
    for (int i = 0; i < 20; ++i) {
        flightTick t = linktest::observedAt(start + milliseconds(2500) + i * kStep, generation);
        const std::string status = i == 0 ? "baseline" : "observed";
        t.HUD = hud::hudTick{status, false, {}, std::nullopt};
        t.hudExpanded = hud::expandedHUDTick{status, false, {}};
        ticks.push_back(std::move(t));
    }
    ticks[6].HUD->Events.push_back(hud::hudEvent{11, "kill", "P-51D", "Bf 109 F-4"});
    ticks[5].hudExpanded->Events.push_back(
        hud::expandedHUDEvent{10, "dealt_critical_damage_messages", "P-51D", "Bf 109 F-4", ""});
    const Nanos last = ticks.back().At;
    for (int i = 1; i <= 3; ++i) ticks.push_back(linktest::inactive(last + i * kStep));
    return ticks;
}

struct retireRig : linktest::linkRig {
    std::vector<replay::Candidate> battles;
    std::vector<std::string> chunks;  // chunk names, one per battle (or hangar chunk)

    std::string v1Dir() const { return flight::rollingDirs(queue.ledger.dir).v1; }
    std::string v2Dir() const { return flight::rollingDirs(queue.ledger.dir).v2; }
    std::string retiredDir() const { return platform::joinPath(queue.ledger.dir, flight::kRetiredFolder); }
    std::string sealPath(const std::string& name) const { return platform::joinPath(v1Dir(), name + ".seal"); }
    std::string markerPath(const std::string& name) const { return platform::joinPath(retiredDir(), name + ".json"); }

    // Writes and seals a chunk pair of these ticks; gives its name.
    std::string chunk(const std::vector<flightTick>& ticks) {
        EXPECT_TRUE(platform::createDirs(v1Dir()).ok() && platform::createDirs(v2Dir()).ok());
        const std::string name = chunkName(ticks.front().At);
        rolltest::writeFile(platform::joinPath(v1Dir(), name), rolltest::v1Journal(ticks));
        rolltest::writeFile(platform::joinPath(v2Dir(), name), rolltest::v2Journal(ticks));
        rollingSeal seal;
        seal.First = {ticks.front().At, ticks.front().Generation};
        seal.Last = {ticks.back().At, ticks.back().Generation};
        EXPECT_TRUE(flight::sealRollingChunk(queue.ledger.dir, platform::joinPath(v1Dir(), name), seal).ok());
        chunks.push_back(name);
        return name;
    }

    // A tracked battle `index` half hours after kStart, with its replay and its chunk.
    replay::Candidate battle(int index, const std::vector<flightTick>* ticks = nullptr) {
        const Nanos start = kStart + index * seconds(1800);
        const replay::Candidate c =
            addBattle(linktest::battleAt(start, 0x0123456789ab0000ULL + static_cast<std::uint64_t>(index)),
                      start + seconds(600), "b" + std::to_string(index) + ".wrpl");
        battles.push_back(c);
        chunk(ticks ? *ticks : battleChunk(start, 5 + index));
        return c;
    }

    // Delivers every battle's chain with acceptance at `at`: battle records, lineups, flight v1,
    // v2 and expanded HUD bodies, each through the collector's deliverer.
    void deliverAll(Nanos at = kNow) {
        for (const replay::Candidate& c : battles) {
            Result<member::deliveryEntry> reserved = queue.journal.reserve(c);
            ASSERT_TRUE(reserved.ok()) << reserved.error().text();
            ASSERT_FALSE(queue.journal.deliver(*reserved, acceptAll, at).error);
        }
        Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(scope, kNow);
        ASSERT_TRUE(lineups.ok());
        for (const member::lineupDelivery& d : *lineups) ASSERT_FALSE(member::deliverLineup(acceptAll, d).error);
        using pendingFn = std::function<Result<std::vector<member::flightDelivery>>()>;
        const pendingFn kinds[] = {
            [&] { return flight::flightPending(scope, *links(false), kNow); },
            [&] { return flight::flightV2Pending(scope, *links(false), *links(true), kNow); },
            [&] { return flight::expandedHUDPending(scope, *links(false), *links(true), kNow); },
        };
        for (const pendingFn& pending : kinds) {
            Result<std::vector<member::flightDelivery>> due = pending();
            ASSERT_TRUE(due.ok()) << due.error().text();
            for (const member::flightDelivery& d : *due) {
                ASSERT_FALSE(member::deliverFlightBound(d, acceptAll, 32768).error);
            }
        }
    }

    // The stored body or receipt file of a battle, e.g. ("flight-upload-", ".receipt.json").
    std::string file(const replay::Candidate& c, std::string_view prefix, std::string_view suffix = ".json") const {
        return platform::joinPath(queue.ledger.dir,
                                  std::string(prefix) + c.Payload.Session + "-" + c.Payload.SHA + std::string(suffix));
    }
    std::string lineupFile(const replay::Candidate& c, std::string_view suffix = ".json") const {
        return platform::joinPath(queue.ledger.dir, replay::kLineupFolder,
                                  c.Payload.Session + "-" + c.Payload.SHA + std::string(suffix));
    }

    bool exists(const std::string& path) const { return platform::examine(path).ok(); }
    // The chunk's three files, as (seal, v1, v2) presence.
    std::string presence(const std::string& name) const {
        std::string out;
        out += exists(sealPath(name)) ? 'S' : '-';
        out += exists(platform::joinPath(v1Dir(), name)) ? '1' : '-';
        out += exists(platform::joinPath(v2Dir(), name)) ? '2' : '-';
        return out;
    }

    Result<int> retire(Nanos at = kWeekLater) const { return flight::retireMemberRolling(scope, at); }
};

// Replaces a record file (only tests do: the collector never rewrites one).
inline void replaceRecord(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::removeFile(path).ok());
    ASSERT_TRUE(publishTrack(platform::parentDir(path), platform::baseName(path), bytes).ok());
}

}  // namespace cv::retiretest
