// The rolling capture's own thread: the chunk loop run against the game's telemetry service
// until the worker cancels it.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "collector/hud/hud_capture.h"
#include "collector/member/worker_parts.h"

namespace cv::flight {

// Starts the recording task against the telemetry service at `base` and returns at once; the
// function returned cancels the task and waits until its files are closed.
std::function<void()> startMemberRolling(Clock& clock, std::string base, const std::string& root,
                                         std::function<bool()> guard, const hud::hudTracker& tracker,
                                         member::reportFunction report);

// The worker's rolling place: a recorder against the service at `base`.
member::rollingStarter memberRollingStarter(Clock& clock, std::string base);

}  // namespace cv::flight
