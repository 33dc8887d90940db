// One finished air battle as the game leaves it in its Replays folder: a first-part replay of an
// arcade or realistic air battle whose results name the member as the author, with the author's
// classification record and selected aircraft lineup, and whose packet stream carries the
// member's slot updates, kills and losses as the results count them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace cv::gamesim {

struct simBattle {
    std::uint64_t session = 0;  // never 0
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
