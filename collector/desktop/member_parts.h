// The worker's optional pieces, built the same way for the window and the console: the rolling
// telemetry capture against the game's local service, the evidence kinds the upper layers
// produce (flight, expanded HUD, replay credit), and retention over the same table.
#pragma once

#include <string>

#include "base/clock.h"
#include "collector/flight/flight_evidence.h"
#include "collector/member/evidence_kind.h"
#include "collector/member/worker_parts.h"

namespace cv::desktop {

// The rows the upper layers supply, in the order they are served. `flights` is kept by the
// caller and must outlive the rows.
member::evidenceTable suppliedEvidenceKinds(flight::memberFlightEvidence& flights);
// The whole evidence table: the member layer's own rows, then the supplied ones.
member::evidenceTable memberEvidenceTable(flight::memberFlightEvidence& flights);

// `flights` is kept by the caller and must outlive every run that uses the parts.
member::workerParts memberWorkerParts(Clock& clock, std::string telemetryBase, flight::memberFlightEvidence& flights);

}  // namespace cv::desktop
