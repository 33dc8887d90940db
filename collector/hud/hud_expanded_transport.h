// The expanded HUD upload body: one flight's expanded HUD summary, chained by digest to the
// battle's version 2 flight body. Which bodies are due is decided beside the flight bodies
// (collector/flight), since the chain checks need the flight links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "base/result.h"
#include "collector/hud/hud_expanded.h"

namespace cv::hud {

inline constexpr std::string_view kExpandedHUDKind = "hud-expanded";
inline constexpr std::string_view kExpandedHUDUploadPrefix = "hud-expanded-upload-";
inline constexpr std::size_t kExpandedHUDWireLimit = 32768;

struct expandedHUDWire {
    std::string Session;       // "session_id"
    std::string Player;        // "player"
    std::string BaseHash;      // "base_results_sha256"
    std::string ParentHash;    // "v2_evidence_sha256"
    std::string CaptureHash;   // "capture_sha256"
    std::int64_t Version = 1;  // "hud_version"
    expandedHUDLink HUD;       // "hud"
    bool Official = false;     // "official_verified"
    bool Ranking = false;      // "ranking_eligible"
};

Result<std::string> expandedHUDWireJson(const expandedHUDWire& wire);
Status decodeExpandedHUDWire(const Json& value, expandedHUDWire& out);
// Clears the "unit_id_candidate" hints of the summary's aircraft labels.
void stripExpandedHUDHints(expandedHUDWire& wire);

}  // namespace cv::hud
