// The worker loop while the member's wall clock jumps: set back minutes (a time correction) or
// forward hours and days (sleep and resume). Waits are measured in time that really passed,
// which the simulated clock counts beside the wall time it shows the worker.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/desktop/member_worker.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"
#include "tests/replay/battle_fixture.h"
#include "tests/desktop/worker_site_fixture.h"

namespace cv::desktop {
namespace {

using workertest::kStart;

// The simulated clock with a step of the wall clock between two ticks: after a wait the hook may
// move the wall time by any amount, which costs no real time.
class jumpingClock final : public Clock {
public:
    explicit jumpingClock(Nanos start) : clock_(start) {}
    Nanos now() const override { return clock_.now(); }
    bool waitUntil(Nanos deadline, const StopSignal& stop) override {
        const Nanos before = clock_.now();
        const bool stopped = clock_.waitUntil(deadline, stop);
        passed += clock_.now() - before;
        if (afterWait) clock_.advance(afterWait(passed));
        return stopped;
    }
    Nanos passed = 0;                       // real time: the sum of every wait's length
    std::function<Nanos(Nanos)> afterWait;  // gives the step of the wall clock (0: none)

private:
    SimulatedClock clock_;
};

struct line {
    Nanos passed;  // real time since the start
    std::string text;
};

class ClockStepsTest : public workertest::WorkerSiteTest {
protected:
    // Runs until `length` of real time has passed; `step` gives the wall clock's step after the
    // wait that ended at the given real time.
    std::string run(Nanos length, const std::function<Nanos(Nanos)>& step) {
        jumpingClock clock(kStart);
        StopSignal stop;
        clock.afterWait = [&](Nanos passed) {
            if (passed >= length) stop.requestStop();
            return step(passed);
        };
        workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
        member::Settings settings{dir / "Replays", dir / "Game"};
        member::reportFunction report = [&](std::string_view text) {
            lines.push_back({clock.passed, std::string(text)});
            if (onReport) onReport(text);
        };
        return runMemberWorker(dir / "state", settings, guard, connection, stop, report, nullptr, context);
    }

    std::vector<line> containing(std::string_view text) const {
        std::vector<line> out;
        for (const line& l : lines) {
            if (l.text.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    std::vector<std::pair<std::string, std::string>> posted() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& r : requests()) {
            Result<Json> body = parseLenientJson(r.value("body", std::string()));
            out.emplace_back(r.value("kind", std::string()),
                             body.ok() && body->is_object() ? body->value("session_id", std::string()) : "");
        }
        return out;
    }

    member::workerParts parts;
    std::vector<line> lines;
    std::function<void(std::string_view)> onReport;
};

std::string sid(std::uint64_t session) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(session));
    return text;
}

// A step once, right after the wait that ended at `at` of real time.
std::function<Nanos(Nanos)> stepAt(Nanos at, Nanos by) {
    auto done = std::make_shared<bool>(false);
    return [=](Nanos passed) {
        if (*done || passed < at) return Nanos{0};
        *done = true;
        return by;
    };
}

struct stepCase {
    const char* what;
    Nanos by;
};
const stepCase kBackSteps[] = {{"set back 3 minutes", -seconds(180)}, {"set back 25 minutes", -seconds(1500)}};

TEST_F(ClockStepsTest, AReplaySettlesInFifteenSecondsThoughTheClockIsSetBackMeanwhile) {
    for (const stepCase& c : kBackSteps) {
        SCOPED_TRACE(c.what);
        lines.clear();
        const std::uint64_t session = 0x00000000000001a0 + static_cast<std::uint64_t>(-c.by / seconds(60));
        writeBattle(session, kStart - seconds(3600));
        run(seconds(60), stepAt(seconds(5), c.by));
        std::vector<line> saved = containing("snapshot saved locally");
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_LE(saved[0].passed, seconds(20));
        ASSERT_TRUE(platform::removeTree(dir / "Replays").ok());
        ASSERT_TRUE(platform::createDirs(dir / "Replays").ok());
    }
}

TEST_F(ClockStepsTest, AServerPauseLastsItsMinuteThoughTheClockIsSetBackDuringIt) {
    for (const stepCase& c : kBackSteps) {
        SCOPED_TRACE(c.what);
        lines.clear();
        logStart_ = site_->requests().size();
        const std::uint64_t session = 0x00000000000002a0 + static_cast<std::uint64_t>(-c.by / seconds(60));
        writeBattle(session, kStart - seconds(3600));
        site_->control(Json{{"battles", Json{{"status", 503}}}});
        // The site recovers at once; the clock is set back 20 s into the pause.
        std::optional<Nanos> refusedAt;
        onReport = [&](std::string_view text) {
            if (!refusedAt && text.find("HTTP 503") != std::string_view::npos) {
                refusedAt = lines.back().passed;
                site_->control(Json::object());
            }
        };
        run(seconds(180), [&, stepped = false](Nanos passed) mutable {
            if (stepped || !refusedAt || passed < *refusedAt + seconds(20)) return Nanos{0};
            stepped = true;
            return c.by;
        });
        std::vector<line> refused = containing("HTTP 503");
        std::vector<line> accepted = containing("Battle " + sid(session) + ": accepted");
        ASSERT_EQ(refused.size(), 1u);
        ASSERT_EQ(accepted.size(), 1u) << "the battle is sent once more, once the pause is over";
        EXPECT_GE(accepted[0].passed - refused[0].passed, seconds(60));
        EXPECT_LE(accepted[0].passed - refused[0].passed, seconds(65));
        int battles = 0;
        for (const auto& [kind, s] : posted()) battles += kind == "battles" ? 1 : 0;
        EXPECT_EQ(battles, 2) << "refused once, accepted once, never again";
        ASSERT_TRUE(platform::removeTree(dir / "Replays").ok());
        ASSERT_TRUE(platform::createDirs(dir / "Replays").ok());
    }
}

TEST_F(ClockStepsTest, RetentionKeepsItsTenMinutesAndTicksTheirFiveSecondsWhenTheClockIsSetBack) {
    std::vector<Nanos> wallAtRetention;
    parts.retire = [&](const member::companionScope&, Nanos now) -> Result<int> {
        wallAtRetention.push_back(now);
        return 0;
    };
    // Ticks report nothing new while the folder stays empty, so they are seen through a replay
    // that appears after the step: it must be tracked within 20 s.
    run(seconds(25 * 60), [&, stepped = false, written = false](Nanos passed) mutable {
        if (!stepped && passed >= seconds(300)) {
            stepped = true;
            return -seconds(1200);
        }
        if (stepped && !written && passed >= seconds(310)) {
            written = true;
            writeBattle(0x00000000000003a1, kStart - seconds(3600));
        }
        return Nanos{0};
    });
    std::vector<line> saved = containing("snapshot saved locally");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_LE(saved[0].passed, seconds(310 + 20));
    // First at the start, then every ten minutes of wall time as the worker sees it; the step
    // back of twenty minutes does not push the next run out by twenty more.
    ASSERT_GE(wallAtRetention.size(), 3u);
    EXPECT_EQ(wallAtRetention[0], kStart);
    for (std::size_t i = 1; i < wallAtRetention.size(); ++i) {
        EXPECT_LE(wallAtRetention[i] - wallAtRetention[i - 1] + (i == 1 ? seconds(1200) : 0), seconds(605))
            << "retention run " << i;
    }
}

TEST_F(ClockStepsTest, AfterSleepAndResumeADayLaterTheRejectedBattleIsSentOnceAtOnce) {
    writeBattle(0x00000000000004a1, kStart - seconds(3600));
    site_->control(Json{{"battles", Json{{"status", 404}, {"code", "cv_wt_unknown_route"}}}});
    std::optional<Nanos> refusedAt;
    onReport = [&](std::string_view text) {
        if (!refusedAt && text.find("HTTP 404") != std::string_view::npos) {
            refusedAt = lines.back().passed;
            site_->control(Json::object());
        }
    };
    // The PC sleeps 30 s after the refusal and wakes 26 hours later.
    run(seconds(120), [&, stepped = false](Nanos passed) mutable {
        if (stepped || !refusedAt || passed < *refusedAt + seconds(30)) return Nanos{0};
        stepped = true;
        return seconds(26 * 3600);
    });
    std::vector<line> accepted = containing("Battle 00000000000004a1: accepted");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_LE(accepted[0].passed - *refusedAt, seconds(40));
    using post = std::pair<std::string, std::string>;
    EXPECT_EQ(posted(),
              (std::vector<post>{
                  {"battles", "00000000000004a1"}, {"battles", "00000000000004a1"}, {"lineup", "00000000000004a1"}}));
}

}  // namespace
}  // namespace cv::desktop
