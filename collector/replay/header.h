// The fixed header at the start of a replay file, as the collector reads it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace cv::replay {

// The collector reads the header up to and including StartTime.
constexpr std::size_t kHeaderBytes = 912;

inline constexpr std::array<std::uint8_t, 4> magic{0xE5, 0xAC, 0x00, 0x10};

struct Header {
    std::uint32_t Version = 0;        // "version_raw"
    std::string Level;                // "level_candidate"
    std::string MissionPath;          // "mission_path_candidate"
    std::string BattleType;           // "battle_type_candidate"
    std::uint8_t Difficulty = 0;      // "difficulty_raw"
    std::uint32_t SessionType = 0;    // "session_type_raw"
    std::string SessionID;            // "session_id_hex_candidate"
    std::uint8_t Part = 0;            // "part_raw"
    std::uint32_t StartTime = 0;      // "start_time_raw"
    std::string StartUTC;             // "start_utc_candidate"
    std::uint32_t ResultsOffset = 0;  // "results_offset_raw"

    bool operator==(const Header&) const = default;
};

// Decodes a header prefix. Errors: "short header", "unrecognized signature".
Result<Header> parse(std::span<const std::uint8_t> bytes);

// The text rule for the NUL-padded text fields.
std::string field(std::span<const std::uint8_t> bytes);

// The Header as one compact JSON object with its serialized names, in declared order.
std::string headerJson(const Header& header);

}  // namespace cv::replay
