// The expanded HUD record: the member's damage exchanges (critical and severe damage, setting
// afire, dealt or received) and the honors the game announces for the member, classified from
// the same HUD message log as the personal events, per tick and summarised per flight.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace cv::hud {

// Statuses of a per-tick HUD record (personal and expanded alike).
inline constexpr std::string_view kHUDBaseline = "baseline";
inline constexpr std::string_view kHUDObserved = "observed";
inline constexpr std::string_view kHUDUnavailable = "unavailable";
inline constexpr std::string_view kHUDHeldConflict = "held_conflict";
// Statuses of a per-flight summary besides "unavailable" and "held_conflict".
inline constexpr std::string_view kHUDPartial = "partial_local_observation";
inline constexpr std::string_view kHUDHeldMissingBaseline = "held_missing_baseline";

inline constexpr std::string_view kExpandedHonor = "honor";
// The six damage categories, in their fixed order.
inline constexpr std::array<std::string_view, 6> expandedCategories = {
    "dealt_critical_damage_messages",   "dealt_severe_damage_messages",   "dealt_fire_messages",
    "received_critical_damage_messages", "received_severe_damage_messages", "received_fire_messages",
};
// At most this many classified messages on one tick.
inline constexpr std::size_t kExpandedTickMessages = 16;

// One classified message ("messages" of an expanded record).
struct expandedHUDEvent {
    std::int64_t ID = 0;       // "id"
    std::string Category;      // "category": "honor" or one of expandedCategories
    std::string Own;           // "own_aircraft_hud_label"
    std::string Target;        // "target_aircraft_hud_label", left out when empty
    std::string Honor;         // "honor_label", left out when empty

    bool operator==(const expandedHUDEvent&) const = default;
};

// The "expanded_hud" member of a version 2 journal line.
struct expandedHUDTick {
    std::string Status;                   // "status"
    bool Gap = false;                     // "id_gap", written only when true
    std::vector<expandedHUDEvent> Events; // "messages", written only when not empty

    bool operator==(const expandedHUDTick&) const = default;
};

// Per aircraft label of one flight's summary.
struct expandedHUDUnit {
    std::string Label;                          // "hud_label"
    std::string UnitCandidate;                  // "unit_id_candidate", left out when empty
    std::map<std::string, std::int64_t> Counts; // "message_counts": category ("honor" too) -> messages

    bool operator==(const expandedHUDUnit&) const = default;
};

// Summary of one flight's expanded records.
struct expandedHUDLink {
    std::string Status;                          // "status"
    std::int64_t Polls = 0;                      // "usable_polls"
    std::int64_t Missing = 0;                    // "missing_or_baseline_ticks"
    bool Gap = false;                            // "id_gap", always written
    std::map<std::string, std::int64_t> Counts;  // "counts": all six damage categories
    std::map<std::string, std::int64_t> Honors;  // "honor_messages": honor name -> messages
    std::vector<expandedHUDUnit> Units;          // "aircraft_labels", sorted by label; left out when empty
    bool Complete = false;                       // "complete_event_coverage", always false

    bool operator==(const expandedHUDLink&) const = default;
};

// A record with only the given status (the "held_conflict" placeholder, for one).
expandedHUDTick expandedHUDStatus(std::string_view status);
// A link with the given status, zero counts for all six categories and nothing else.
expandedHUDLink expandedHUDLinkStatus(std::string_view status);

// Classifies one HUD message for `player`: a damage exchange or an honor of the member.
std::optional<expandedHUDEvent> parseExpandedHUDFor(std::int64_t id, std::string_view msg, std::string_view player);

// An absent record (null) is valid.
bool validExpandedHUDTick(const expandedHUDTick* tick);
inline bool validExpandedHUDTick(const std::optional<expandedHUDTick>& tick) {
    return validExpandedHUDTick(tick ? &*tick : nullptr);
}

// One flight's expanded records in tick order; null for a tick without one.
expandedHUDLink summarizeExpandedHUD(std::span<const expandedHUDTick* const> ticks);

}  // namespace cv::hud
