#include "collector/flight/flight_evidence.h"

#include "collector/flight/flight_transport.h"
#include "collector/flight/hud_expanded_pending.h"

namespace cv::flight {

Status memberFlightEvidence::ensureV1(const member::companionScope& scope, const std::string& replayDir, Nanos now) {
    if (v1At_ && *v1At_ == now) return okStatus();
    v1At_.reset();
    Result<std::vector<flightCandidateLink>> links = collectFlightLinks(scope, replayDir, now, false);
    if (!links.ok()) return links.error();
    v1_ = std::move(*links);
    v1At_ = now;
    return okStatus();
}

Status memberFlightEvidence::ensureV2(const member::companionScope& scope, const std::string& replayDir, Nanos now) {
    if (v2At_ && *v2At_ == now) return okStatus();
    v2At_.reset();
    Result<std::vector<flightCandidateLink>> links = collectFlightLinks(scope, replayDir, now, true);
    if (!links.ok()) return links.error();
    v2_ = std::move(*links);
    v2At_ = now;
    return okStatus();
}

Result<std::vector<member::flightDelivery>> memberFlightEvidence::flightPending(const member::companionScope& scope,
                                                                                const std::string& replayDir, Nanos now) {
    v1At_.reset();  // a new scan always reads afresh
    v2At_.reset();
    CV_TRY(ensureV1(scope, replayDir, now));
    return flight::flightPending(scope, v1_, now);
}

Result<std::vector<member::flightDelivery>> memberFlightEvidence::flightV2Pending(const member::companionScope& scope,
                                                                                  const std::string& replayDir, Nanos now) {
    CV_TRY(ensureV1(scope, replayDir, now));
    CV_TRY(ensureV2(scope, replayDir, now));
    return flight::flightV2Pending(scope, v1_, v2_, now);
}

Result<std::vector<member::flightDelivery>> memberFlightEvidence::expandedHUDPending(
    const member::companionScope& scope, const std::string& replayDir, Nanos now) {
    CV_TRY(ensureV1(scope, replayDir, now));
    CV_TRY(ensureV2(scope, replayDir, now));
    return flight::expandedHUDPending(scope, v1_, v2_, now);
}

}  // namespace cv::flight
