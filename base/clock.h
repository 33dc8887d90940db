// One clock for the whole system. Instants are nanoseconds since 1970-01-01T00:00:00Z.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace cv {

using Nanos = std::int64_t;

constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr Nanos seconds(std::int64_t s) { return s * kNanosPerSecond; }
constexpr Nanos milliseconds(std::int64_t ms) { return ms * 1'000'000; }

// A stop request that threads can wait on. Closed once, never reopened.
class StopSignal {
public:
    void requestStop();
    bool stopRequested() const;

private:
    friend class RealClock;
    friend class SimulatedClock;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual Nanos now() const = 0;
    // Waits until the clock reaches `deadline` or `stop` is requested; true when stopped. A wait
    // never lasts longer than the deadline lay ahead when it began, however the clock is set.
    virtual bool waitUntil(Nanos deadline, const StopSignal& stop) = 0;
};

class RealClock : public Clock {
public:
    Nanos now() const override;
    bool waitUntil(Nanos deadline, const StopSignal& stop) override;
};

// A clock that only moves when told to. A wait advances the clock to its deadline at once,
// so hours of simulated time take no real time.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(Nanos start) : now_(start) {}
    Nanos now() const override;
    bool waitUntil(Nanos deadline, const StopSignal& stop) override;
    void advance(Nanos by);
    void set(Nanos to);

private:
    mutable std::mutex mutex_;
    Nanos now_;
};

}  // namespace cv
