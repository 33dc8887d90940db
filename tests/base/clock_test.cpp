#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cv {
namespace {

TEST(SimulatedClock, WaitsJumpToTheDeadlineWithoutGoingBack) {
    SimulatedClock clock(seconds(1000));
    StopSignal stop;
    EXPECT_FALSE(clock.waitUntil(seconds(1000) + seconds(24 * 3600), stop));
    EXPECT_EQ(clock.now(), seconds(1000 + 24 * 3600));
    EXPECT_FALSE(clock.waitUntil(seconds(5), stop));  // a past deadline does not move time back
    EXPECT_EQ(clock.now(), seconds(1000 + 24 * 3600));
    clock.advance(milliseconds(1500));
    EXPECT_EQ(clock.now(), seconds(1000 + 24 * 3600) + milliseconds(1500));
    clock.set(seconds(7));
    EXPECT_EQ(clock.now(), seconds(7));

    stop.requestStop();
    EXPECT_TRUE(stop.stopRequested());
    // 100 s lies ahead of the clock's 7 s, so without the stop this wait would return false and
    // jump to 100 s.
    EXPECT_TRUE(clock.waitUntil(seconds(100), stop));
    EXPECT_EQ(clock.now(), seconds(7));  // a stopped wait leaves time alone
}

TEST(RealClock, ReachesNearDeadlinesAndReportsThem) {
    RealClock clock;
    StopSignal stop;
    const Nanos start = clock.now();
    EXPECT_GT(start, seconds(1'600'000'000));  // after 2020: counted from 1970 in nanoseconds
    EXPECT_FALSE(clock.waitUntil(start + milliseconds(30), stop));
    EXPECT_GE(clock.now(), start + milliseconds(30));
    EXPECT_FALSE(clock.waitUntil(start - seconds(10), stop));  // already passed
}

TEST(RealClock, StopEndsALongWaitPromptly) {
    RealClock clock;
    StopSignal stop;
    const auto begun = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.requestStop();
    });
    // The stop arrives after about 50 ms, so the 2 s bound below separates a woken wait from one
    // sleeping out its hour.
    const bool stopped = clock.waitUntil(clock.now() + seconds(3600), stop);
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    // Once stopped, every later wait ends at once.
    EXPECT_TRUE(clock.waitUntil(clock.now() + seconds(3600), stop));
}


// The system clock as a member's PC may set it while a wait runs: shifted by an offset that
// another thread changes.
class steppedClock final : public RealClock {
public:
    Nanos now() const override { return RealClock::now() + offset.load(); }
    std::atomic<Nanos> offset{0};
};

TEST(RealClock, AWaitOutlastsItsLengthNeitherWhenTheClockIsSetBackNorForward) {
    struct caseRow {
        const char* what;
        Nanos step;
    };
    for (const caseRow& c : {caseRow{"set back ten minutes", -seconds(600)}, caseRow{"set back a day", -seconds(86400)},
                             caseRow{"set forward two days", seconds(2 * 86400)}}) {
        SCOPED_TRACE(c.what);
        steppedClock clock;
        StopSignal stop;
        const auto begun = std::chrono::steady_clock::now();
        std::thread stepper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            clock.offset = c.step;
        });
        EXPECT_FALSE(clock.waitUntil(clock.now() + milliseconds(400), stop));
        stepper.join();
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        // Set back, the wait ran its whole length; set forward, the deadline passed at the step.
        if (c.step < 0) {
            EXPECT_GE(took, std::chrono::milliseconds(400));
        }
    }
}

}  // namespace
}  // namespace cv
