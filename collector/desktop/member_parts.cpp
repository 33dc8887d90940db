#include "collector/desktop/member_parts.h"

#include <utility>

#include "collector/credit/credit_sender.h"
#include "collector/flight/member_rolling_task.h"
#include "collector/flight/member_retention.h"

namespace cv::desktop {

member::workerParts memberWorkerParts(Clock& clock, std::string telemetryBase, flight::memberFlightEvidence& flights) {
    member::workerParts parts;
    parts.startRolling = flight::memberRollingStarter(clock, std::move(telemetryBase));
    parts.flights = &flights;
    parts.retire = flight::memberRetention();
    // Replay credit runs the probe laid out beside this program; it stays off unless switched on.
    parts.newCreditSender = credit::replayCreditSenders();
    return parts;
}

}  // namespace cv::desktop
