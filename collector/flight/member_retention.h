// Retirement of sealed telemetry chunks: a chunk pair is removed once its one battle's whole
// evidence chain (the battle record and every kind of the evidence table that retires with a
// chunk: lineup, both flight bodies, expanded HUD) has been accepted by the site and is a week old. A marker is
// published first, so an interrupted retirement is finished by the next run; the marker, the bodies and the receipts
// stay as battle history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/result.h"
#include "base/text_match.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/member/companion_scope.h"
#include "collector/member/evidence_kind.h"
#include "collector/member/tracking.h"
#include "collector/member/worker_parts.h"

namespace cv::flight {

inline constexpr std::string_view kRetiredFolder = "flight-retired-v1";
inline constexpr int kRetireBatch = 16;
inline constexpr Nanos kRetireAge = seconds(604800);

// One retired chunk: chunk name + ".json" in "flight-retired-v1".
struct rollingRetirement {
    rollingSeal Seal;      // "seal", as read from the chunk's seal file
    std::string Session;   // "session"
    std::string BaseHash;  // "base_hash"
};
Result<std::string> rollingRetirementJson(const rollingRetirement& marker);
Status decodeRollingRetirement(const Json& value, rollingRetirement& out);

// "^flight-ticks-[0-9]{8}-[0-9]{6}\.[0-9]{9}\.jsonl$": journal names of the recorder; ".held"
// twins never match.
const WholeTextPattern& rollingRetireName();

// Retires at most 16 chunks of the member scope; gives how many. Other scopes: 0. `kinds` is the
// evidence table whose chain a chunk's battle must have completed.
Result<int> retireMemberRolling(const member::companionScope& scope, const member::evidenceTable& kinds, Nanos now);

// Whether `row` is a battle whose whole chain is accepted, a week old and bound to this chunk.
bool retirementChain(const member::companionScope& scope, const member::evidenceTable& kinds,
                     const member::trackRow& row, const rollingSeal& seal, Nanos now);
// The one battle of a chunk, when no other tracked battle started near it.
std::optional<member::trackRow> retirementRow(const member::companionScope& scope, const member::evidenceTable& kinds,
                                              const std::vector<member::trackRow>& rows, const rollingSeal& seal,
                                              Nanos now);
// The chunk's journals hold exactly the one flight that the stored version 1 body describes.
bool retirementRaw(const member::companionScope& scope, const rollingSeal& seal, const member::trackRow& row);
// Re-checks a marker's chain and files and removes the seal, then both journals.
Status finishRetirement(const member::companionScope& scope, const member::evidenceTable& kinds,
                        const std::vector<member::trackRow>& rows, const rollingRetirement& marker, Nanos now);

// The worker's retention place, for the chain of `kinds`.
member::retentionRun memberRetention(member::evidenceTable kinds);

}  // namespace cv::flight
