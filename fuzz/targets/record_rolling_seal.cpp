// The seal of a rolling capture chunk.
#include "collector/flight/rolling_read.h"
#include "fuzz/targets/record_result.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto seal = fuzz::readRecord<flight::rollingSeal>(input, flight::decodeRollingSeal);
    if (!seal) return;
    fuzz::checkRoundTripResult(*seal, flight::decodeRollingSeal, flight::rollingSealJson);
    // checkRoundTripResult compares only written bytes, which stay stable even if the writer drops
    // a field. Writing the seal again here allows the decoded copy to be compared with the
    // original by value.
    Result<std::string> bytes = flight::rollingSealJson(*seal);
    flight::rollingSeal back;
    if (bytes.ok()) {
        fuzz::check(decodeTrack(std::string_view(*bytes), back, flight::decodeRollingSeal).ok() && back == *seal,
                    "a written seal reads back unchanged");
    }
}
