// A delivery receipt (".receipt.json").
#include "base/rfc3339.h"
#include "collector/member/delivery.h"
#include "fuzz/targets/record.h"

using namespace cv;

// Undecodable bytes end the run quietly. A decoded receipt must survive rewriting, while its time
// and acceptance are only exercised, so a refusal there is no failure.
void fuzzOne(std::span<const std::uint8_t> input) {
    auto receipt = fuzz::recordOf<member::deliveryReceipt>(input, member::decodeDeliveryReceipt);
    if (!receipt) return;
    fuzz::checkRoundTrip(*receipt, member::decodeDeliveryReceipt, member::deliveryReceiptJson);
    (void)parseRfc3339(receipt->ReceivedUTC);
    (void)validAcceptance(receipt->Attempt, receipt->Attempt.Session);
}
