// A frozen flight body: the first input byte picks version 1 or version 2, the rest is the
// stored body.
#include "collector/flight/flight_transport.h"
#include "fuzz/targets/record_result.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    const auto body = input.subspan(1);
    if (input[0] & 1) {
        auto wire = fuzz::recordOf<flight::flightV2Wire>(body, flight::decodeFlightV2Wire);
        if (wire) fuzz::checkRoundTripResult(*wire, flight::decodeFlightV2Wire, flight::flightV2WireJson);
    } else {
        auto wire = fuzz::recordOf<flight::flightWire>(body, flight::decodeFlightWire);
        if (wire) fuzz::checkRoundTripResult(*wire, flight::decodeFlightWire, flight::flightWireJson);
    }
}
