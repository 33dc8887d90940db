// The simulated clock the worker loop's tests and the accelerated soak run the worker on, with a
// hook at every wait of the worker (between its ticks) so a test can change the world or stop
// the run. Free of the test framework: the soak is a program of its own.
#pragma once

#include <functional>

#include "base/clock.h"

namespace cv::workertest {

class steppedClock final : public Clock {
public:
    explicit steppedClock(Nanos start) : start_(start), clock_(start) {}
    Nanos now() const override { return clock_.now(); }
    bool waitUntil(Nanos deadline, const StopSignal& stop) override {
        if (onWait) onWait(clock_.now());
        return clock_.waitUntil(deadline, stop);
    }
    std::function<void(Nanos)> onWait;

    // Sets the hook to stop the run at the first wait `length` or more after the start.
    void stopAfter(Nanos length, StopSignal& stop) {
        onWait = [this, length, &stop](Nanos now) {
            if (now - start_ >= length) stop.requestStop();
        };
    }

private:
    Nanos start_;
    SimulatedClock clock_;
};

}  // namespace cv::workertest
