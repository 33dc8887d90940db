// A stored expanded HUD upload body, read as readRecord reads it; the sender compares a rebuilt
// body with it through its written bytes.
#include "collector/hud/hud_expanded_transport.h"
#include "fuzz/targets/record_result.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto wire = fuzz::recordOf<hud::expandedHUDWire>(input, hud::decodeExpandedHUDWire);
    if (!wire) return;
    fuzz::checkRoundTripResult(*wire, hud::decodeExpandedHUDWire, hud::expandedHUDWireJson);
    // The stored body with its hints cleared is what the sender compares; it still writes.
    hud::stripExpandedHUDHints(*wire);
    (void)hud::expandedHUDWireJson(*wire);
}
