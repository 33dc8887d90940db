// The set-up of the worker loop's end-to-end suites: the simulated clock with a hook between the
// worker's ticks (stepped_clock.h), the site simulator started once per suite with its CA trusted, and a game
// folder of the member build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
#include "tests/desktop/stepped_clock.h"
#include "tests/product_kinds.h"
#include "tests/replay/battle_fixture.h"

namespace cv::workertest {

inline const Nanos kStart = *parseRfc3339("2026-12-20T10:00:00Z");

class WorkerSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new testkit::SiteSimProcess;
        if (!site_->start(std::string(memberKeyPrefix()), testfix::productKindsJson(), startError_) ||
            !site_->trustCa()) {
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

    // A finished battle of the member, written as the game leaves it: "<session>.wrpl" in
    // "Replays", modified ten minutes after it started.
    void writeBattle(std::uint64_t session, Nanos started, std::int32_t kills = testfix::Battle{}.kills) {
        testfix::Battle b;
        b.kills = kills;
        b.session = session;
        b.startTime = static_cast<std::uint32_t>(started / kNanosPerSecond);
        char name[64];
        std::snprintf(name, sizeof name, "%016llx.wrpl", static_cast<unsigned long long>(session));
        ASSERT_TRUE(b.replay().writeTo(platform::joinPath(dir / "Replays", name), started + seconds(600)).ok());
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

// A line the worker reported, with the clock's time when it came.
struct reportedLine {
    Nanos at;
    std::string text;
};

// The suites that keep the worker's lines.
class WorkerLinesTest : public WorkerSiteTest {
protected:
    std::vector<reportedLine> linesContaining(std::string_view text) const {
        std::vector<reportedLine> out;
        for (const reportedLine& l : lines) {
            if (l.text.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    std::vector<reportedLine> lines;
};

}  // namespace cv::workertest
