// The rolling store while the wall clock jumps inside a capture: set back minutes (a time
// correction) or forward days (sleep and resume). Every journal stays readable, every seal
// valid, no tick is lost and the capture keeps its pace in time that really passed.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/rolling_read.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest {
namespace {

constexpr Nanos kInterval = milliseconds(1500);

// The simulated clock with a step of the wall clock after chosen waits; it counts the time
// that really passed (the sum of the waits) beside the wall time it shows.
class jumpingClock final : public Clock {
public:
    explicit jumpingClock(Nanos start) : clock_(start) {}
    Nanos now() const override { return clock_.now(); }
    bool waitUntil(Nanos deadline, const StopSignal& stop) override {
        const Nanos before = clock_.now();
        const bool stopped = clock_.waitUntil(deadline, stop);
        passed += clock_.now() - before;
        ++waits;
        if (waits == stepAfterWait) clock_.advance(step);
        return stopped;
    }
    Nanos passed = 0;
    int waits = 0;
    int stepAfterWait = -1;
    Nanos step = 0;

private:
    SimulatedClock clock_;
};

struct stepCase {
    const char* what;
    int afterTick;  // the step comes in the wait after this tick
    Nanos by;
};

TEST(RollingClock, AStepOfTheClockInsideACaptureLosesNoTickAndLeavesEveryChunkReadable) {
    const stepCase cases[] = {
        {"set back 3 minutes inside a battle", 20, -seconds(180)},
        {"set back 25 minutes while idle", 5, -seconds(1500)},
        {"set back 1 second, less than a tick", 20, -seconds(1)},
        {"forward 2 days inside a battle", 20, seconds(2 * 86400)},
        {"forward 9 hours while idle", 5, seconds(9 * 3600)},
    };
    for (const stepCase& c : cases) {
        SCOPED_TRACE(c.what);
        testfix::ScratchDir scratch;
        const std::string root = scratch / "scope";
        jumpingClock clock(kStart);
        clock.stepAfterWait = c.afterTick + 1;
        clock.step = c.by;
        StopSignal stop;
        constexpr int kTicks = 60;
        int calls = 0;
        std::vector<Nanos> passedAt;  // real time of each tick taken
        // Idle for 10 ticks, a battle of 30, idle again.
        const script s = [&](int i, Nanos at) {
            passedAt.push_back(clock.passed);
            return (i >= 10 && i < 40) ? observed(at, 300) : inactive(at);
        };
        const std::function<bool()> guard = [&] { return calls < kTicks; };
        ASSERT_TRUE(flight::recordMemberRolling(clock, stop, root, guard, play(s, &calls), kInterval, 2000,
                                                flight::kRollingMaxBytes, flight::kRollingMaxFiles)
                        .ok());

        // One beat between ticks, two where a chunk ends without a carried tick.
        for (std::size_t i = 1; i < passedAt.size(); ++i) {
            EXPECT_LE(passedAt[i] - passedAt[i - 1], 2 * kInterval) << "tick " << i << " waited longer than its beat";
        }
        Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(root);
        ASSERT_TRUE(seals.ok()) << seals.error().text();
        std::size_t written = 0;
        for (const flight::rollingSeal& seal : *seals) {
            written += lines(readAll(platform::joinPath(root, "flight-rolling-v1", seal.Name))).size();
            EXPECT_EQ(seal.V2.size(), 64u) << "the twin passed its pair check";
        }
        EXPECT_EQ(written, static_cast<std::size_t>(kTicks - 1)) << "every tick but the one the guard refused";
        // Every chunk reads back whole, in both versions, over any window that covers it.
        for (const bool v2 : {false, true}) {
            Result<std::vector<flight::flightSegment>> segs =
                flight::rollingSegments(root, *seals, kStart - seconds(3600), kStart + seconds(3 * 86400), v2);
            ASSERT_TRUE(segs.ok()) << segs.error().text();
            std::size_t battleTicks = 0;
            for (const flight::flightSegment& seg : *segs) battleTicks += seg.ticks.size();
            EXPECT_EQ(battleTicks, 30u);
        }
    }
}

}  // namespace
}  // namespace cv::rolltest
