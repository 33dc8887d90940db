// The flight subsystem's place in the companion sender: one flight scan collects the version 1
// links for the flight bodies, then the version 2 links for the version 2 and expanded HUD
// bodies, and keeps both for the later kinds of the same scan.
#pragma once

#include <string>
#include <vector>

#include "collector/flight/flight_association.h"
#include "collector/member/member_evidence.h"

namespace cv::flight {

class memberFlightEvidence final : public member::companionFlightEvidence {
public:
    Result<std::vector<member::flightDelivery>> flightPending(const member::companionScope& scope,
                                                              const std::string& replayDir, Nanos now) override;
    Result<std::vector<member::flightDelivery>> flightV2Pending(const member::companionScope& scope,
                                                                const std::string& replayDir, Nanos now) override;
    Result<std::vector<member::flightDelivery>> expandedHUDPending(const member::companionScope& scope,
                                                                   const std::string& replayDir, Nanos now) override;

private:
    // The links of the current scan; a later kind asked in another scan collects again.
    Status ensureV1(const member::companionScope& scope, const std::string& replayDir, Nanos now);
    Status ensureV2(const member::companionScope& scope, const std::string& replayDir, Nanos now);
    // The Replays folder as both versions of the current scan link against it.
    const replay::DetailedScan& scanFor(const member::companionScope& scope, const std::string& replayDir, Nanos now);
    std::vector<flightCandidateLink> v1_, v2_;
    std::optional<Nanos> v1At_, v2At_;
    replay::DetailedScan scan_;
    std::optional<Nanos> scanAt_;
};

}  // namespace cv::flight
