// The replay probe's output as the collector reads it, then the credit policy over the trace
// read: the probe parsed an untrusted replay, so neither may trust what it printed.
#include "collector/credit/credit_policy.h"
#include "collector/credit/credit_trace.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<credit::creditTrace> trace = credit::decodeCreditTrace(fuzz::textOf(input));
    if (!trace.ok()) return;
    (void)credit::stableReplayCredits(*trace);
}
