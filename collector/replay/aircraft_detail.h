// The member's selected aircraft lineup of one battle, taken from the replay's results block and
// kept once per battle beside the tracking ledger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/text_match.h"
#include "collector/replay/replay.h"

namespace cv::replay {

struct aircraftSlot {
    std::int64_t Slot = 0;  // "slot", 0 to 63
    std::string Unit;       // "unit_id"
    bool operator==(const aircraftSlot&) const = default;
};

struct lineupEvidence {
    std::string Session;              // "session_id"
    std::string Player;               // "player"
    std::string BaseHash;             // "base_results_sha256"
    std::string Country;              // "research_tree_id"
    std::vector<aircraftSlot> Slots;  // "selected_lineup", increasing slot order
    bool operator==(const lineupEvidence&) const = default;
};

constexpr std::size_t kMaxLineupSlots = 32;
constexpr std::int64_t kMaxLineupSlot = 63;

// Sub-folder of a tracking scope that holds the lineup files.
inline constexpr std::string_view kLineupFolder = "aircraft-lineups-v1";

// Every refusal of the extraction itself.
inline constexpr std::string_view kLineupUnavailable = "selected lineup unavailable or ambiguous";

const WholeTextPattern& unitIDPattern();
const WholeTextPattern& treePattern();
// A battle session id: 16 lowercase hexadecimal digits (the tracking ledger's session rule).
const WholeTextPattern& trackingSID();
// A session id the ledger accepts: the pattern, and not all zeros.
bool validTrackingSession(std::string_view session);

// The lineup of the member's own entry. Errors of the battle candidate and of the block reader
// pass through unchanged; every other refusal is "selected lineup unavailable or ambiguous".
Result<lineupEvidence> selectedLineupFor(const Evidence& e, std::string_view player);

// Compact JSON, members in declared order. The stored form uses the default HTML-safe escaping;
// the upload body is the same JSON without it.
std::string lineupJson(const lineupEvidence& lineup, JsonEscaping escaping = JsonEscaping::html_safe);
// Strict reading of a stored lineup: every member present and of its type, no others.
Status decodeLineup(const Json& value, lineupEvidence& out);

// The file name of a lineup: session + "-" + BaseHash + ".json".
std::string lineupFileName(const lineupEvidence& lineup);

// Stores the lineup once under folder/"aircraft-lineups-v1". Storing the same lineup again
// succeeds; a different one for the same battle is "lineup evidence conflict".
Status saveLineup(const std::string& folder, const lineupEvidence& lineup);

}  // namespace cv::replay
