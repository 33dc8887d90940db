#include "base/clock.h"

#include <algorithm>
#include <chrono>

namespace cv {

void StopSignal::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

Nanos RealClock::now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool RealClock::waitUntil(Nanos deadline, const StopSignal& stop) {
    // The deadline is wall-clock time, but waiting happens on the steady clock in slices so that
    // a change of the system time shifts the wake-up by at most one slice instead of hanging.
    // A clock set back meanwhile would put the deadline further away than it was when the wait
    // began; the wait still ends once its length at the start has passed in real time.
    constexpr Nanos kSlice = seconds(1);
    std::unique_lock<std::mutex> lock(stop.mutex_);
    const Nanos length = deadline - now();
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::max<Nanos>(length, 0));
    for (;;) {
        if (stop.stopped_) return true;
        const Nanos current = now();
        if (current >= deadline) return false;
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) return false;
        const Nanos wait =
            std::min({deadline - current, kSlice,
                      static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count())});
        stop.changed_.wait_for(lock, std::chrono::nanoseconds(wait));
    }
}

Nanos SimulatedClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

bool SimulatedClock::waitUntil(Nanos deadline, const StopSignal& stop) {
    if (stop.stopRequested()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::max(now_, deadline);
    return false;
}

void SimulatedClock::advance(Nanos by) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += by;
}

void SimulatedClock::set(Nanos to) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = to;
}

}  // namespace cv
