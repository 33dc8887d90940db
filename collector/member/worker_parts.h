// The pieces that plug into the member worker loop beside battle delivery and the lineup
// sender: the rolling telemetry capture, the rows of the evidence kinds the upper layers produce
// (flight, expanded HUD, replay credit) and retention. Each is optional; a loop without one
// simply skips its step.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/evidence_kind.h"

namespace cv::member {

using reportFunction = std::function<void(std::string_view line)>;

// What the rolling capture is started with.
struct rollingStart {
    std::string root;                 // the scope folder
    std::function<bool()> unchanged;  // the installation is still the one checked at Start
    std::string hudAlias;
    bool memberMode = true;
    reportFunction report;
};
// Starts the capture and gives the function that stops it and waits for it to end.
using rollingStarter = std::function<std::function<void()>(const rollingStart&)>;

// One retention run: the number of telemetry chunk pairs retired.
using retentionRun = std::function<Result<int>(const companionScope& scope, Nanos now)>;

struct workerParts {
    rollingStarter startRolling;
    // The supplied rows, in the order they are served; the worker puts the member layer's own
    // rows (battle record, lineup) before them (evidenceTableOf).
    evidenceTable kinds;
    retentionRun retire;
};

}  // namespace cv::member
