// The per-flight summary of the tracker's verdicts on the member's personal HUD events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "collector/hud/hud_capture.h"
#include "collector/replay/candidate.h"

namespace cv::hud {

struct hudUnitObservation {
    std::string Label;           // "hud_label"
    std::string UnitCandidate;   // "unit_id_candidate", left out when empty
    std::int64_t Kills = 0;      // "observed_kills"
    std::int64_t Losses = 0;     // "observed_losses"

    bool operator==(const hudUnitObservation&) const = default;
};

struct hudTargetObservation {
    std::string Label;       // "hud_label"
    std::int64_t Kills = 0;  // "observed_kills"

    bool operator==(const hudTargetObservation&) const = default;
};

// Summary of one flight's HUD records, attached to the flight link.
struct hudLink {
    std::string Status;                        // "status"
    std::int64_t Polls = 0;                    // "usable_polls"
    std::int64_t Missing = 0;                  // "missing_or_baseline_ticks"
    bool IDGap = false;                        // "id_gap", always written
    std::optional<std::int64_t> Kills;         // "observed_kills", null when absent
    std::optional<std::int64_t> Losses;        // "observed_losses", null when absent
    std::int64_t ReplayKills = 0;              // "replay_kills"
    std::int64_t ReplayLosses = 0;             // "replay_losses"
    std::vector<hudUnitObservation> Units;     // "aircraft_labels", sorted; left out when empty
    std::vector<hudTargetObservation> Targets; // "target_labels", sorted; left out when empty

    bool operator==(const hudLink&) const = default;
};

// An absent record (null) is valid.
bool validHUDTick(const hudTick* tick);
inline bool validHUDTick(const std::optional<hudTick>& tick) { return validHUDTick(tick ? &*tick : nullptr); }

// One flight's HUD records in tick order (null for a tick without one) and the battle record
// whose kills and losses the link carries.
hudLink summarizeHUD(std::span<const hudTick* const> ticks, const replay::Payload& battle);

}  // namespace cv::hud
