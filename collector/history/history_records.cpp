/*
 * Turns the evidence and chunk states into fixed text and decides when a battle's evidence is
 * finished.
 */
#include "collector/history/history_records.h"

#include <algorithm>

namespace cv::history {

std::string_view evidenceStateName(evidenceState state) {
    switch (state) {
        case evidenceState::accepted: return "accepted";
        case evidenceState::pending: return "pending";
        case evidenceState::held: return "held";
        case evidenceState::notProduced: return "not_produced";
        case evidenceState::notApplicable: return "not_applicable";
    }
    // Reached only by a value outside the enumerators, which then reads as nothing stored.
    return "not_produced";
}

std::string_view chunkStateName(chunkState state) {
    switch (state) {
        case chunkState::none: return "none";
        case chunkState::present: return "present";
        case chunkState::retired: return "retired";
    }
    return "none";
}

bool battleHistory::complete() const {
    // One pending, held or notProduced kind makes this false; an empty `kinds` gives true, as
    // all_of does for an empty range.
    return std::all_of(kinds.begin(), kinds.end(), [](const kindRecord& k) {
        return k.state == evidenceState::accepted || k.state == evidenceState::notApplicable;
    });
}

}  // namespace cv::history
