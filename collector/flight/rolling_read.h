// Reading the rolling capture store back: its seals, checked against their journals, and the
// flight segments of the sealed chunks that overlap one battle.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/result.h"
#include "collector/flight/flight_v2.h"
#include "collector/flight/member_flight_rolling.h"

namespace cv::flight {

// The strict reading of a stored seal (structure only; rollingSeals checks the rest).
Status decodeRollingSeal(const Json& value, rollingSeal& seal);
// `unsealed`, when given, receives the version 1 journals that have no seal, from the same
// listing.
Result<std::vector<rollingSeal>> rollingSeals(const std::string& root, std::vector<std::string>* unsealed = nullptr);
// Whether one of the `unsealed` journals of the store holds ticks. The recording task appends
// ticks as it takes them, so without one no chunk holding a tick from before now can still be
// sealed (a chunk with no tick yet, or one a stopped task left, holds none, or is never sealed).
Result<bool> rollingTicksUnsealed(const std::string& root, const std::vector<std::string>& unsealed);
// The flight segments of the sealed chunks that overlap a battle from `start` to `end`.
Result<std::vector<flightSegment>> rollingSegments(const std::string& root, const std::vector<rollingSeal>& seals,
                                                   Nanos start, Nanos end, bool v2);
// True when the journal ends with three "map_inactive" ticks shortly after `last`.
bool explicitInactiveTail(std::span<const std::string_view> lines, Nanos last);

}  // namespace cv::flight
