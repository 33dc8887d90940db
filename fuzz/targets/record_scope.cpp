// "scope.json" of a tracking scope.
#include "collector/member/tracking.h"
#include "fuzz/targets/record.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    auto scope = fuzz::recordOf<member::trackScope>(input, member::decodeScope);
    // Input that does not decode as a scope ends the run, since the later checks need a decoded
    // value.
    if (!scope) return;
    fuzz::checkRoundTrip(*scope, member::decodeScope, member::scopeJson);
    (void)member::scopeFolderName(*scope);
}
