// The game's local service answers: the first input byte picks "/map_info.json", "/indicators"
// or "/state"; the rest is the body, read leniently as the capture reads it.
#include "base/json_strict.h"
#include "collector/flight/flight_capture.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    Result<Json> value = parseAnswerJson(fuzz::textOf(input.subspan(1)));
    if (!value.ok()) return;
    switch (input[0] % 3) {
        case 0: {
            flight::flightMap map;
            (void)flight::readFlightMap(*value, map);
            break;
        }
        case 1: {
            flight::flightIndicator indicator;
            if (flight::readFlightIndicator(*value, indicator)) (void)flight::validUnitID(indicator.Unit);
            break;
        }
        default: {
            flight::flightState state;
            if (flight::readFlightState(*value, state)) {
                (void)flight::optionalFlightValue(state.TAS, 0, 2500);
                (void)flight::optionalFlightValue(state.Mach, 0, 5);
            }
            break;
        }
    }
}
