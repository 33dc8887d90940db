// The credit senders in the real worker loop: the worker on the simulated clock uploads a
// battle, its lineup and then its replay credit to the site simulator over real HTTPS, the
// credit computed by a stand-in probe started as a real child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/rfc3339.h"
#include "collector/credit/credit_sender.h"
#include "collector/desktop/member_worker.h"
#include "collector/member/member_key.h"
#include "collector/platform/platform.h"
#include "testkit/site_sim.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/credit/probe_fixture.h"

namespace cv::credit {
namespace {

const Nanos kStart = *parseRfc3339("2026-12-20T10:00:00Z");

void setSwitch(const char* value) {
#ifdef _WIN32
    _putenv_s(std::string(kReplayCreditSwitch).c_str(), value);
#else
    setenv(std::string(kReplayCreditSwitch).c_str(), value, 1);
#endif
}

class stepClock final : public Clock {
public:
    explicit stepClock(Nanos start) : clock_(start) {}
    Nanos now() const override { return clock_.now(); }
    bool waitUntil(Nanos deadline, const StopSignal& stop) override {
        if (onWait) onWait(clock_.now());
        return clock_.waitUntil(deadline, stop);
    }
    std::function<void(Nanos)> onWait;

private:
    SimulatedClock clock_;
};

class CreditWorkerTest : public ::testing::Test {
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
    void SetUp() override {
        ASSERT_NE(site_, nullptr) << startError_;
        site_->control(Json::object());
        logStart_ = site_->requests().size();
        for (const char* sub : {"Game", "Replays", "state"}) ASSERT_TRUE(platform::createDirs(dir / sub).ok());
        put(dir / "Game/version", "2.63.0.13");
        put(dir / "Game/aces.exe", "MZ");
        member::guardResult made = member::makeGuard(dir / "Game");
        ASSERT_FALSE(made.error) << made.error->text();
        guard = made.guard;
        guard.memberBuild = "2.63.0.13";
        probe.emplace(dir / "probe-home");
    }
    void TearDown() override { setSwitch(""); }

    static void put(const std::string& path, std::string_view bytes) {
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        ASSERT_TRUE(testkit::writeFileBytes(path, data, kStart - seconds(3600)).ok());
    }
    void writeBattle(testfix::Battle b, bool streamed = false) {
        b.startTime = static_cast<std::uint32_t>((kStart - seconds(1800)) / kNanosPerSecond);
        const testkit::ReplayBuilder r = streamed ? credittest::streamedReplay(b, 99) : b.replay();
        ASSERT_TRUE(r.writeTo(dir / "Replays/battle.wrpl", kStart - seconds(1200)).ok());
    }
    std::string run(Nanos duration) {
        stepClock clock(kStart);
        StopSignal stop;
        clock.onWait = [&](Nanos now) {
            if (now - kStart >= duration) stop.requestStop();
        };
        desktop::memberView view(clock);
        member::workerParts parts;
        parts.newCreditSender = replayCreditSenders(loadProbe ? loadProbe : [this]() -> Result<creditProbe> {
            return probe->probe();
        });
#ifdef _WIN32
        const std::string ca;
#else
        const std::string ca = site_->caUnixPath();
#endif
        desktop::workerContext context{clock, desktop::workerSite{site_->baseUrl(), ca, seconds(15)}, parts};
        member::reportFunction report = [&](std::string_view line) {
            lines.emplace_back(line);
            view.publish(line);
        };
        return desktop::runMemberWorker(dir / "state", member::Settings{dir / "Replays", dir / "Game"}, guard,
                                        connection, stop, report, &view, context);
    }
    // (kind, status) of the site's requests since this test began.
    std::vector<std::pair<std::string, int>> posted() const {
        std::vector<std::pair<std::string, int>> out;
        std::vector<Json> all = site_->requests();
        for (std::size_t i = logStart_; i < all.size(); ++i) {
            out.emplace_back(all[i].value("kind", std::string()), all[i].value("status", 0));
        }
        return out;
    }
    std::vector<Json> creditBodies() const {
        std::vector<Json> out;
        std::vector<Json> all = site_->requests();
        for (std::size_t i = logStart_; i < all.size(); ++i) {
            if (all[i].value("kind", std::string()) == "replay-credit") {
                out.push_back(*parseLenientJson(all[i].value("body", std::string())));
            }
        }
        return out;
    }

    testfix::ScratchDir dir;
    member::gameGuard guard;
    desktop::memberConnection connection{"Pilot", std::string(memberKeyPrefix()) + ".42." + std::string(64, 'c'),
                                         ""};
    std::optional<credittest::fakeProbe> probe;
    creditProbeLoader loadProbe;  // unset: the stand-in
    std::vector<std::string> lines;
    static testkit::SiteSimProcess* site_;
    static std::string startError_;
    std::size_t logStart_ = 0;
};

testkit::SiteSimProcess* CreditWorkerTest::site_ = nullptr;
std::string CreditWorkerTest::startError_;

TEST_F(CreditWorkerTest, TheWorkerSendsTheCreditAfterTheBattleAndItsLineup) {
    if (!probe->pinnedData()) GTEST_SKIP() << "this build ships no pinned probe data file";
    setSwitch("1");
    writeBattle(credittest::creditBattle());
    probe->trace(credittest::traceText(credittest::creditBattleTrace()));
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");

    using post = std::pair<std::string, int>;
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", 200}, {"lineup", 200}, {"replay-credit", 200}}));
    std::vector<Json> bodies = creditBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["kills"], 3);
    EXPECT_EQ(bodies[0]["events"].size(), 4u);
    bool reported = false;
    for (const std::string& l : lines) reported = reported || l.rfind("Replay Credit ", 0) == 0;
    EXPECT_TRUE(reported);
}

#ifdef CV_BUILT_PROBE_DIR
TEST_F(CreditWorkerTest, TheShippedProbeCreditsTheBattleInTheWorker) {
    setSwitch("1");
    // Another battle than the stand-in's: the site keeps the first credit body of a session.
    testfix::Battle b = credittest::creditBattle();
    b.session = 0x0123456789abcd01ULL;
    writeBattle(b, true);
    loadProbe = [] {
        return Result<creditProbe>(
            creditProbe{platform::joinPath(CV_BUILT_PROBE_DIR, kProbeProgram), std::string(pinnedProbeSha())});
    };
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");
    using post = std::pair<std::string, int>;
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", 200}, {"lineup", 200}, {"replay-credit", 200}}));
    std::vector<Json> bodies = creditBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["kills"], 3);
    EXPECT_EQ(bodies[0]["losses"], 1);
    ASSERT_EQ(bodies[0]["events"].size(), 4u);
    for (const Json& e : bodies[0]["events"]) EXPECT_EQ(e["unit_id"], "p_51d");
}
#endif

TEST_F(CreditWorkerTest, AHeldCreditIsReportedAndBaseSyncGoesOn) {
    setSwitch("1");
    writeBattle(credittest::creditBattle());
    probe->mode("exit 2");
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");
    using post = std::pair<std::string, int>;
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", 200}, {"lineup", 200}}));
    int held = 0;
    for (const std::string& l : lines) held += l == "Replay credit candidate held; existing data retained." ? 1 : 0;
    EXPECT_GE(held, 1);
}

}  // namespace
}  // namespace cv::credit
