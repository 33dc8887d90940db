// A tracked battle record, as the ledger's readback reads and checks it.
#include "collector/member/tracking.h"
#include "fuzz/targets/record.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto candidate = fuzz::recordOf<replay::Candidate>(input, replay::decodeCandidate);
    if (!candidate) return;
    fuzz::checkRoundTrip(*candidate, replay::decodeCandidate,
                         [](const replay::Candidate& c) { return replay::candidateJson(c); });
    // The player comes from the candidate itself, so the input alone decides both arguments.
    Result<member::trackBytes> tracked = member::trackBytesFor(candidate->Payload.Player, *candidate);
    // A refused candidate is not a failure here; only a name that was produced must fit the
    // pattern that trackingFile() gives.
    if (tracked.ok()) fuzz::check(member::trackingFile().matches(tracked->name), "tracking file name form");
}
