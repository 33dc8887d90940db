// The set-up of the worker loop's end-to-end suites: the simulated clock with a hook between the
// worker's ticks, the site simulator started once per suite with its CA trusted, and a game
// folder of the member build.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/rfc3339.h"
#include "collector/desktop/member_credentials.h"
#include "collector/member/guard.h"
#include "collector/member/member_key.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"
#include "testkit/site_sim.h"
#include "tests/replay/battle_fixture.h"

namespace cv::workertest {

inline const Nanos kStart = *parseRfc3339("2026-12-20T10:00:00Z");

// The simulated clock, with a hook that runs at every wait of the worker (between ticks) so a
// test can change the world or stop the run.
class steppedClock final : public Clock {
public:
    explicit steppedClock(Nanos start) : clock_(start) {}
    Nanos now() const override { return clock_.now(); }
    bool waitUntil(Nanos deadline, const StopSignal& stop) override {
        if (onWait) onWait(clock_.now());
        return clock_.waitUntil(deadline, stop);
    }
    std::function<void(Nanos)> onWait;

private:
    SimulatedClock clock_;
};

class WorkerSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new testkit::SiteSimProcess;
        if (!site_->start(std::string(memberKeyPrefix()), startError_) || !site_->trustCa()) {
            site_->stop();
            delete site_;
            site_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (site_ != nullptr) site_->stop();
        delete site_;
        site_ = nullptr;
    }

    // A fresh site log, and "Game" (build 2.63.0.13), "Replays" and "state" in the scratch folder.
    void SetUp() override {
        ASSERT_NE(site_, nullptr) << startError_;
        site_->control(Json::object());
        logStart_ = site_->requests().size();
        for (const char* sub : {"Game", "Replays", "state"}) ASSERT_TRUE(platform::createDirs(dir / sub).ok());
        writeFile(dir / "Game/version", "2.63.0.13");
        writeFile(dir / "Game/aces.exe", "MZ");
        member::guardResult made = member::makeGuard(dir / "Game");
        ASSERT_FALSE(made.error) << made.error->text();
        guard = made.guard;
        guard.memberBuild = "2.63.0.13";
    }

    // Written an hour before the run starts.
    static void writeFile(const std::string& path, std::string_view bytes) {
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        ASSERT_TRUE(testkit::writeFileBytes(path, data, kStart - seconds(3600)).ok());
    }

    static std::string caFileForClient() {
#ifdef _WIN32
        return {};  // the CA was imported into the system store
#else
        return site_->caUnixPath();
#endif
    }

    // The site's requests since this test began.
    std::vector<Json> requests() const {
        std::vector<Json> all = site_->requests();
        if (logStart_ >= all.size()) return {};
        return std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(logStart_), all.end());
    }

    testfix::ScratchDir dir;
    member::gameGuard guard;
    desktop::memberConnection connection{"Pilot", std::string(memberKeyPrefix()) + ".42." + std::string(64, 'c'), ""};

    inline static testkit::SiteSimProcess* site_ = nullptr;
    inline static std::string startError_;
    std::size_t logStart_ = 0;
};

}  // namespace cv::workertest
