// The receipt of a companion upload (lineup and the other evidence kinds).
#include "collector/member/delivery.h"
#include "fuzz/targets/record.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto receipt = fuzz::recordOf<member::lineupReceipt>(input, member::decodeLineupReceipt);
    if (!receipt) return;
    fuzz::checkRoundTrip(*receipt, member::decodeLineupReceipt, member::lineupReceiptJson);
    (void)validAcceptance(receipt->Attempt, receipt->Attempt.Session);
}
