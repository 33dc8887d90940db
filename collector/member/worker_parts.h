// The pieces that plug into the member worker loop beside battle delivery and the lineup
// sender: the rolling telemetry capture, the flight and expanded-HUD evidence, the replay-credit
// senders and retention. Each is optional; a loop without one simply skips its step.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/member_evidence.h"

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

// The replay-credit sender of one scope, with its own state for one run.
class creditSender {
public:
    virtual ~creditSender() = default;
    virtual senderTick tick(const companionScope& scope, const std::string& replayDir, Nanos now,
                            const std::function<bool()>& guard, const sendFunction& send) = 0;
    // The wall clock went back by `step`; a sender keeps each of its waits as long as it was.
    virtual void clockSetBack(Nanos step) { (void)step; }
};
using creditSenderFactory = std::function<std::unique_ptr<creditSender>()>;

// One retention run: the number of telemetry chunk pairs retired.
using retentionRun = std::function<Result<int>(const companionScope& scope, Nanos now)>;

struct workerParts {
    rollingStarter startRolling;
    companionFlightEvidence* flights = nullptr;
    creditSenderFactory newCreditSender;
    retentionRun retire;
};

}  // namespace cv::member
