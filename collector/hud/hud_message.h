// The grammar of the game's HUD messages about the member: participants written
// 'name (aircraft label)', the member's HUD name with its squadron tag, and the personal events
// (kills, losses and crashes of the member's own aircraft) read from one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::hud {

inline constexpr std::size_t kHUDLabelLimit = 96;       // bytes per aircraft or honor label

inline constexpr std::string_view kHUDKill = "kill";
inline constexpr std::string_view kHUDLoss = "loss";
inline constexpr std::string_view kHUDCrash = "crash";

// One personal event ("personal_events" of a HUD record).
struct hudEvent {
    std::int64_t ID = 0;   // "id"
    std::string Role;      // "role": "kill", "loss" or "crash"
    std::string Own;       // "own_aircraft_hud_label"
    std::string Target;    // "opponent_aircraft_hud_label", left out when empty

    bool operator==(const hudEvent&) const = default;
};

// 'name (aircraft label)': the name and the label (views into the text), or nothing.
struct hudParticipantParts {
    std::string_view name;
    std::string_view label;
};
std::optional<hudParticipantParts> hudParticipant(std::string_view s);
// The squadron tag of `player` is compared exactly, the rest ignoring case.
bool hudPlayerMatches(std::string_view name, std::string_view player);
// "^-[A-Za-z0-9_]{1,16}-$"
bool memberHUDTag(std::string_view tag);
bool validHUDLabel(std::string_view s);
std::optional<hudEvent> parsePersonalHUDFor(std::int64_t id, std::string_view msg, std::string_view player);

}  // namespace cv::hud
