// A delivery journal reservation (".pending.json").
#include "collector/member/delivery.h"
#include "fuzz/targets/record.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto entry = fuzz::recordOf<member::deliveryEntry>(input, member::decodeDeliveryEntry);
    if (!entry) return;
    fuzz::checkRoundTrip(*entry, member::decodeDeliveryEntry, member::deliveryEntryJson);
    // The journal recomputes the entry from the stored candidate before it trusts it.
    member::deliveryJournal journal{"/nonexistent", entry->Owner, entry->Scope, entry->Candidate.Payload.Player};
    (void)journal.entry(entry->Candidate);
}
