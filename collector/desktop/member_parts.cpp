/*
 * Builds the supplied evidence rows in one place and derives both the full table and the worker's
 * parts from them, so the lists cannot drift apart.
 */
#include "collector/desktop/member_parts.h"

#include <utility>

#include "collector/credit/credit_sender.h"
#include "collector/flight/member_rolling_task.h"
#include "collector/flight/member_retention.h"
#include "collector/member/evidence_table.h"

namespace cv::desktop {

member::evidenceTable suppliedEvidenceKinds(flight::memberFlightEvidence& flights) {
    member::evidenceTable rows = flights.kinds();
    // Replay credit runs the probe laid out beside this program; it stays off unless switched on.
    rows.push_back(credit::replayCreditKind());
    return rows;
}

member::evidenceTable memberEvidenceTable(flight::memberFlightEvidence& flights) {
    return member::evidenceTableOf(suppliedEvidenceKinds(flights));
}

member::workerParts memberWorkerParts(Clock& clock, std::string telemetryBase, flight::memberFlightEvidence& flights) {
    member::workerParts parts;
    parts.startRolling = flight::memberRollingStarter(clock, std::move(telemetryBase));
    // Only the supplied rows go here, because the worker passes parts.kinds through
    // evidenceTableOf itself.
    parts.kinds = suppliedEvidenceKinds(flights);
    // Must follow the line above: retention's table is built from parts.kinds.
    parts.retire = flight::memberRetention(member::evidenceTableOf(parts.kinds));
    return parts;
}

}  // namespace cv::desktop
