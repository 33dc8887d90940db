// Lineup evidence: a stored selected lineup is sent only after its battle's record has a receipt,
// and is closed by a receipt of its own beside the lineup file.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/evidence_kind.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::member {

inline constexpr std::string_view kLineupKind = "lineup";

// One due lineup.
struct lineupDelivery {
    replay::lineupEvidence Detail;
    std::string Digest;  // SHA-256 of the body built from Detail
    std::string Path;    // the receipt file
};

// The request body: compact JSON in the lineup's member order, no HTML escaping, no line feed.
Result<std::string> lineupBody(const replay::lineupEvidence& lineup);

// The lineups whose battle has a receipt and that have none yet, in ledger order. Errors:
// "lineup sidecar mismatch", "invalid lineup slot", "lineup receipt mismatch", read errors.
Result<std::vector<lineupDelivery>> lineupPending(const companionScope& scope, Nanos now);

// Posts one lineup once and writes its receipt on a valid acceptance. Errors:
// "lineup digest mismatch" (nothing sent), "lineup receipt mismatch".
deliveryJournal::delivered deliverLineup(const sendFunction& send, const lineupDelivery& x);

// The lineup's row of the evidence table: served on every pass, before the flight scan.
evidenceKind lineupKind();

}  // namespace cv::member
