// The rolling capture on a disk that fills up: while it is full the task says storage is full
// and tries again every minute, leaves no file read as evidence that is not whole, and records
// again by itself once room comes back.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_rolling_task.h"
#include "collector/flight/rolling_read.h"
#include "collector/hud/hud_capture.h"
#include "testkit/small_disk.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest {
namespace {

std::vector<std::string> namesIn(const std::string& dir) {
    Result<std::vector<std::string>> names = platform::listDir(dir);
    return names.ok() ? *names : std::vector<std::string>{};
}

TEST(RollingFullDisk, AFullDiskWaitsLikeFullStorageAndRecordingResumesWhenRoomReturns) {
    testkit::smallDisk disk(4 << 20);
    if (!disk.ready()) GTEST_SKIP() << disk.why;
    const std::string root = platform::joinPath(disk.path, "scope");
    const std::string v1 = platform::joinPath(root, "flight-rolling-v1");
    const std::string v2 = platform::joinPath(root, "flight-rolling-v2");
    ASSERT_TRUE(platform::createDirs(root).ok());

    // Some ticks recorded first, then the disk fills in the middle of a chunk.
    SimulatedClock clock{kStart};
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Nanos>> reports;
    bool freed = false;
    Nanos freedAt = 0;
    const auto report = [&](std::string_view line) {
        std::lock_guard<std::mutex> lock(m);
        reports.emplace_back(std::string(line), clock.now());
        changed.notify_all();
    };
    // Recording ends 60 ticks after room came back, which seals the last chunk.
    const auto guard = [&] {
        std::lock_guard<std::mutex> lock(m);
        return !freed || clock.now() < freedAt + 60 * milliseconds(1500);
    };
    std::function<void()> stop =
        flight::startMemberRolling(clock, "http://127.0.0.1:9", root, guard, hud::hudTracker("Pilot", true), report);
    // Wait until the first chunk has lines, then fill the disk to the last byte.
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::string> names = namesIn(v1);
        if (!names.empty() && readAll(platform::joinPath(v1, names[0])).size() > 300) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(disk.fill(0));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= 3; }));
        disk.free();
        freed = true;
        freedAt = clock.now();
    }
    // The task ends by itself once the guard turns false after the new chunk.
    for (int i = 0; i < 4000; ++i) {
        bool sealed = false;
        for (const std::string& name : namesIn(v1)) sealed = sealed || name.ends_with(".seal");
        std::lock_guard<std::mutex> lock(m);
        if (sealed && clock.now() >= freedAt + 60 * milliseconds(1500)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();

    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, flight::kRollingFullLine) << "never the paused line: it would stop recording";
        if (i > 0) {
            EXPECT_EQ(reports[i].second - reports[i - 1].second, seconds(60));
        }
    }
    // Only whole chunks are sealed, and each reads back to its seal's digests.
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(root);
    ASSERT_TRUE(seals.ok()) << seals.error().text();
    ASSERT_FALSE(seals->empty()) << "recording resumed";
    for (const flight::rollingSeal& seal : *seals) {
        EXPECT_EQ(flight::rollingHash(platform::joinPath(v1, seal.Name), flight::kFlightV1FileLimit).value(), seal.V1);
        for (const std::string& line : lines(readAll(platform::joinPath(v1, seal.Name)))) {
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line.back(), '}') << "a torn line in a sealed chunk";
        }
    }
    Result<std::vector<flight::flightSegment>> segments =
        flight::rollingSegments(root, *seals, kStart - seconds(60), clock.now() + seconds(60), false);
    EXPECT_TRUE(segments.ok()) << segments.error().text();
    // The chunk the full disk cut short stays unsealed; the retries while the disk was full left
    // no file behind.
    std::size_t journals = 0;
    for (const std::string& name : namesIn(v1)) journals += name.ends_with(".jsonl") ? 1 : 0;
    EXPECT_GE(journals, seals->size());
    EXPECT_LE(journals, seals->size() + 1) << "every journal is sealed but the one cut short";
    EXPECT_LE(namesIn(v2).size(), journals);
}

}  // namespace
}  // namespace cv::rolltest
