// Which expanded HUD bodies are due: the flight's expanded summary, once both flight bodies of
// the battle have accepted receipts, chained to the version 2 body by digest. It lives beside
// the flight bodies because its chain checks read the flight links and stored flight bodies.
#pragma once

#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/flight/flight_association.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"

namespace cv::flight {

// Errors: "duplicate v1 link", "duplicate v2 link", "expanded HUD v1 receipt mismatch",
// "expanded HUD v2 receipt mismatch", "expanded HUD receipt mismatch", file errors.
Result<std::vector<member::flightDelivery>> expandedHUDPending(const member::companionScope& scope,
                                                               const std::vector<flightCandidateLink>& v1,
                                                               const std::vector<flightCandidateLink>& v2, Nanos now);

}  // namespace cv::flight
