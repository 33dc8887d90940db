// The worker's rolling place: the starter records against the service it was given, with a
// member HUD tracker for the run's HUD name, and its stop function seals the chunk being written.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_rolling_task.h"
#include "collector/flight/rolling_read.h"
#include "testkit/http_server.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest {
namespace {

// Runs the real starter on the real clock against a small local HTTP service that answers the map,
// indicator, state and HUD requests with fixed bodies. The first recording is stopped from outside
// once enough map requests have arrived, and its single sealed chunk is read back line by line.
// The second uses the same folder with the guard already false, so it must add neither a seal nor
// a report. Both depend on the stop function having finished its work before the files are read.
TEST(RollingStarter, RecordsAgainstTheGivenServiceUntilStopped) {
    std::atomic<int> mapReads{0};
    testkit::httpServer service([&](const std::string& target) {
        testkit::httpAnswer a;
        if (target == "/map_info.json") {
            ++mapReads;
            a.body = R"({"valid":true,"map_generation":31})";
        } else if (target == "/indicators") {
            a.body = R"({"valid":true,"army":"air","type":"yak-3"})";
        } else if (target == "/state") {
            a.body = R"({"valid":true,"TAS, km/h":510,"H, m":2200,"M":0.45})";
        } else if (target.starts_with("/hudmsg")) {
            a.body = R"j({"events":[],"damage":[{"id":4,"msg":"=TAG= Pilot (Yak-3) shot down Enemy (Bf 109 F-4)","sender":"","enemy":false,"mode":"","time":12}]})j";
        } else {
            a.status = 404;
        }
        return a;
    });
    ASSERT_TRUE(service.start());
    testfix::ScratchDir scratch;
    RealClock clock;
    std::mutex m;
    std::vector<std::string> reports;
    // Atomic because the test flips it while the guard that reads it belongs to the recording.
    std::atomic<bool> unchanged{true};
    const member::rollingStarter start = flight::memberRollingStarter(clock, service.baseUrl());
    std::function<void()> stop = start(member::rollingStart{
        scratch.path, [&] { return unchanged.load(); }, "=TAG= Pilot", true, [&](std::string_view line) {
            std::lock_guard<std::mutex> lock(m);
            reports.emplace_back(line);
        }});
    // Three ticks at 1.5 s.
    for (int i = 0; i < 100 && mapReads < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The wait above gives up after 100 sleeps of 50 ms, about 5 s, so a service that is never
    // asked fails the checks below instead of hanging the test. From here on reports is read
    // without the lock, which relies on no report arriving after stop returns.
    stop();
    // The streamed front is evaluated only when the check fails, so an empty list is never asked
    // for its first element.
    EXPECT_TRUE(reports.empty()) << reports.front();
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(scratch.path);
    ASSERT_TRUE(seals.ok()) << seals.error().text();
    ASSERT_EQ(seals->size(), 1u) << "stopping seals the chunk being written";
    const std::vector<std::string> got =
        lines(readAll(platform::joinPath(scratch.path, "flight-rolling-v1", (*seals)[0].Name)));
    ASSERT_GE(got.size(), 1u);
    EXPECT_NE(got[0].find(R"("status":"observed","map_generation":31,"unit_id":"yak-3")"), std::string::npos)
        << got[0];
    EXPECT_NE(got[0].find(R"("hud":{"status":"baseline"})"), std::string::npos) << "a member tracker: " << got[0];
    // A digest of 64 characters means that the second version of the chunk was kept as well; an
    // abandoned one would leave this empty.
    EXPECT_EQ((*seals)[0].V2.size(), 64u);

    // A changed installation ends the recording by itself, without a report.
    unchanged = false;
    std::function<void()> stop2 = start(member::rollingStart{scratch.path, [&] { return unchanged.load(); },
                                                             "Pilot", true, [&](std::string_view line) {
                                                                 std::lock_guard<std::mutex> lock(m);
                                                                 reports.emplace_back(line);
                                                             }});
    stop2();
    EXPECT_TRUE(reports.empty());
    // Still the one seal of the first recording: the guard was false from its first call.
    EXPECT_EQ(flight::rollingSeals(scratch.path)->size(), 1u);
}

}  // namespace
}  // namespace cv::rolltest
