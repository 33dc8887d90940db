// The worker's optional pieces, built the same way for the window and the console: the rolling
// telemetry capture against the game's local service, the flight and expanded-HUD evidence of
// the companion sender, and retention.
#pragma once

#include <string>

#include "base/clock.h"
#include "collector/flight/flight_evidence.h"
#include "collector/member/worker_parts.h"

namespace cv::desktop {

// `flights` is kept by the caller and must outlive every run that uses the parts.
member::workerParts memberWorkerParts(Clock& clock, std::string telemetryBase, flight::memberFlightEvidence& flights);

}  // namespace cv::desktop
