// The flight subsystem's place in the companion sender: its rows of the evidence table ("flight",
// "flight-v2", "hud-expanded"). One flight scan collects the version 1 links for the flight
// bodies, then the version 2 links for the version 2 and expanded HUD bodies, and keeps both for
// the later kinds of the same scan; the sender asks the three in this order, each only when the
// kinds before it had no due item.
#pragma once

#include <string>
#include <vector>

#include "collector/flight/flight_association.h"
#include "collector/flight/settled_links.h"
#include "collector/member/evidence_kind.h"

namespace cv::flight {

// The flight rows' held chain, for the flight scan's settling (settled_links.h).
const heldFlightChain& memberHeldFlightChain();

class memberFlightEvidence {
public:
    // The three rows, served in this order within the flight scan; they use this object, which
    // must outlive them.
    member::evidenceTable kinds();

    // Version 1 links and their pending deliveries (kind "flight"); a new scan.
    Result<std::vector<member::flightDelivery>> flightPending(const member::companionScope& scope,
                                                              const std::string& replayDir, Nanos now);
    // Version 2 links; deliveries from the version 1 and version 2 links (kind "flight-v2").
    Result<std::vector<member::flightDelivery>> flightV2Pending(const member::companionScope& scope,
                                                                const std::string& replayDir, Nanos now);
    // Expanded HUD deliveries from both link lists (kind "hud-expanded").
    Result<std::vector<member::flightDelivery>> expandedHUDPending(const member::companionScope& scope,
                                                                   const std::string& replayDir, Nanos now);

private:
    // The links of the current scan; a later kind asked in another scan collects again.
    Status ensureV1(const member::companionScope& scope, const std::string& replayDir, Nanos now);
    Status ensureV2(const member::companionScope& scope, const std::string& replayDir, Nanos now);
    // The Replays folder as both versions of the current scan link against it.
    // Drops the links once the scan has no further use for them.
    void release();
    const replay::DetailedScan& scanFor(const member::companionScope& scope, const std::string& replayDir, Nanos now);
    std::vector<flightCandidateLink> v1_, v2_;
    std::optional<Nanos> v1At_, v2At_;
    replay::DetailedScan scan_;
    std::optional<Nanos> scanAt_;
};

}  // namespace cv::flight
