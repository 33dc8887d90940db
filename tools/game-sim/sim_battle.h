// One finished air battle as the game leaves it in its Replays folder: a first-part replay of an
// arcade or realistic air battle whose results name the member as the author, with the author's
// classification record and selected aircraft lineup, and whose packet stream carries the
// member's slot updates, kills and losses as the results count them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace cv::gamesim {

// The aircraft the member flies: unit id, and its label in the HUD log.
struct simAircraft {
    const char* unit;
    const char* hudLabel;
};
inline constexpr simAircraft kAircraft[] = {
    {"p-51d-5", "P-51D-5"}, {"bf-109f-4", "Bf 109 F-4"}, {"yak-3", "Yak-3"}, {"spitfire_mk5b", "Spitfire Mk Vb"},
    {"a6m2_zero", "A6M2"},  {"fw-190a-5", "Fw 190 A-5"}, {"p-47d", "P-47D"}, {"la-5fn", "La-5FN"},
};

template <typename T, std::size_t N>
const T& pick(std::mt19937_64& random, const T (&items)[N]) {
    return items[random() % N];
}

struct simBattle {
    std::uint64_t session = 0;   // never 0
    std::int64_t startTime = 0;  // seconds since 1970 UTC
    bool realistic = false;
    std::string map;
    std::string author;    // the member's account id, decimal
    std::string nickname;  // as the replay spells it
    std::string status;    // "success" or "fail"
    std::int32_t kills = 0, deaths = 0, assists = 0, score = 0, aiKills = 0, missileEvades = 0;
    std::string country;
    std::vector<std::pair<int, std::string>> crafts;  // slot, unit id

    std::string sessionText() const;  // 16 lowercase hex digits
    std::string missionPath() const;
    std::vector<std::uint8_t> results() const;  // the results BLK
    std::vector<std::uint8_t> replay() const;   // the whole file
    // One JSON line describing what was written, for tests and the demo.
    std::string describe(const std::string& file) const;
};

// A battle with varied figures for the given start time.
simBattle randomBattle(std::mt19937_64& random, const std::string& nickname, const std::string& author,
                       std::int64_t startTime, int index);

// Writes the replay under a temporary name in `replayDir` and renames it into place, so the
// folder never holds half a replay under its final name. Gives the file name used.
Result<std::string> writeBattle(const simBattle& battle, const std::string& replayDir);

}  // namespace cv::gamesim
