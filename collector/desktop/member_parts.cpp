/*
 * Bundles a rolling-capture starter, a pointer to the flight evidence and a retention step into
 * one value that the worker takes.
 */
#include "collector/desktop/member_parts.h"

#include <utility>

#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"

namespace cv::desktop {

member::workerParts memberWorkerParts(Clock& clock, std::string telemetryBase, flight::memberFlightEvidence& flights) {
    member::workerParts parts;
    parts.startRolling = flight::memberRollingStarter(clock, std::move(telemetryBase));
    // Borrowed, not copied, so the worker writes into the caller's own object.
    parts.flights = &flights;
    parts.retire = flight::memberRetention();
    return parts;
}

}  // namespace cv::desktop
