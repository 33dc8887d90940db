// A stored replay-credit record, read as the credit sender reads it before sending.
#include "collector/credit/replay_credit.h"
#include "fuzz/targets/record.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto record = fuzz::recordOf<credit::replayCreditWire>(input, credit::decodeReplayCredit);
    if (!record) return;
    fuzz::checkRoundTrip(*record, credit::decodeReplayCredit, credit::replayCreditJson);
}
