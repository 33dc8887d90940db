// A stored selected lineup.
#include "collector/replay/aircraft_detail.h"
#include "fuzz/targets/record.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto lineup = fuzz::recordOf<replay::lineupEvidence>(input, replay::decodeLineup);
    if (!lineup) return;
    // The lineup is compared as a record and as bytes, so a value lost in writing fails even if
    // both writings agree.
    fuzz::checkRoundTrip(*lineup, replay::decodeLineup,
                         [](const replay::lineupEvidence& l) { return replay::lineupJson(l); });
}
