// The retirement marker of a rolling capture chunk; a written marker must read back to the same
// bytes, since retirement compares the stored marker with the one it meant to write.
#include "collector/flight/member_retention.h"
#include "fuzz/targets/record_result.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto marker = fuzz::recordOf<flight::rollingRetirement>(input, flight::decodeRollingRetirement);
    if (!marker) return;
    fuzz::checkRoundTripResult(*marker, flight::decodeRollingRetirement, flight::rollingRetirementJson);
}
