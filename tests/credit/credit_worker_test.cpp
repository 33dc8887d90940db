// The credit senders in the real worker loop: the worker on the simulated clock uploads a
// battle, its lineup and then its replay credit to the site simulator over real HTTPS, the
// credit computed by a stand-in probe started as a real child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/credit/credit_sender.h"
#include "collector/desktop/member_worker.h"
#include "collector/platform/platform.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/credit/probe_fixture.h"
#include "tests/desktop/worker_site_fixture.h"

namespace cv::credit {
namespace {

using workertest::kStart;
using workertest::steppedClock;

using credittest::setReplayCreditSwitch;

// Drives the real worker loop from a replay file on disk to requests recorded by the site
// simulator. A test sets the credit switch, writes a battle with writeBattle() and prepares a
// probe, and only then calls run(), which returns when the simulated time is up. What happened is
// read back afterwards: posted() and creditBodies() from the site's request log, and lines from
// the worker's own reports.
class CreditWorkerTest : public workertest::WorkerSiteTest {
protected:
    void SetUp() override {
        WorkerSiteTest::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it has to be
        // checked here before dir is used.
        if (HasFatalFailure()) return;
        probe.emplace(dir / "probe-home");
    }
    // Runs after a failed or skipped test body too, so a switch set by one test does not carry
    // over into the next.
    void TearDown() override { setReplayCreditSwitch(""); }

    void writeBattle(testfix::Battle b, bool streamed = false) {
        // The battle starts 30 minutes before the clock's start and its file is written 10 minutes
        // later, so both lie in the worker's past. The nanosecond difference is divided down to
        // the whole seconds that startTime holds.
        b.startTime = static_cast<std::uint32_t>((kStart - seconds(1800)) / kNanosPerSecond);
        const testkit::ReplayBuilder r = streamed ? credittest::streamedReplay(b, 99) : b.replay();
        ASSERT_TRUE(r.writeTo(dir / "Replays/battle.wrpl", kStart - seconds(1200)).ok());
    }
    std::string run(Nanos duration) {
        steppedClock clock(kStart);
        StopSignal stop;
        clock.stopAfter(duration, stop);
        desktop::memberView view(clock);
        member::workerParts parts;
        parts.kinds.push_back(replayCreditKind(
            replayCreditSenders(loadProbe ? loadProbe : [this]() -> Result<creditProbe> { return probe->probe(); })));
        desktop::workerContext context{clock, desktop::workerSite{site_->baseUrl(), caFileForClient(), seconds(15)},
                                       parts};
        // Each line is kept for the test's assertions and also published to the view.
        member::reportFunction report = [&](std::string_view line) {
            lines.emplace_back(line);
            view.publish(line);
        };
        return desktop::runMemberWorker(dir / "state", member::Settings{dir / "Replays", dir / "Game"}, guard,
                                        connection, stop, report, &view, context);
    }
    // (kind, status) of the site's requests since this test began.
    std::vector<std::pair<std::string, int>> posted() const {
        // A request without a kind or status still gives an entry, ("", 0), so it makes a
        // comparison with the expected list fail.
        std::vector<std::pair<std::string, int>> out;
        for (const Json& r : requests()) out.emplace_back(r.value("kind", std::string()), r.value("status", 0));
        return out;
    }
    std::vector<Json> creditBodies() const {
        std::vector<Json> out;
        for (const Json& r : requests()) {
            if (r.value("kind", std::string()) == "replay-credit") {
                out.push_back(*parseLenientJson(r.value("body", std::string())));
            }
        }
        return out;
    }

    std::optional<credittest::fakeProbe> probe;
    creditProbeLoader loadProbe;  // unset: the stand-in
    std::vector<std::string> lines;
};

TEST_F(CreditWorkerTest, TheWorkerSendsTheCreditAfterTheBattleAndItsLineup) {
    if (!probe->pinnedData()) GTEST_SKIP() << "this build ships no pinned probe data file";
    setReplayCreditSwitch("1");
    writeBattle(credittest::creditBattle());
    probe->trace(credittest::traceText(credittest::creditBattleTrace()));
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");

    using post = std::pair<std::string, int>;
    // Comparing the whole list checks order, statuses and count at once: a credit sent before the
    // lineup, or any request sent twice, fails.
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", 200}, {"lineup", 200}, {"replay-credit", 200}}));
    std::vector<Json> bodies = creditBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["kills"], 3);
    // Three kills and one loss make four events.
    EXPECT_EQ(bodies[0]["events"].size(), 4u);
    bool reported = false;
    for (const std::string& l : lines) reported = reported || l.rfind("Replay Credit ", 0) == 0;
    EXPECT_TRUE(reported);
}

#ifdef CV_BUILT_PROBE_DIR
TEST_F(CreditWorkerTest, TheShippedProbeCreditsTheBattleInTheWorker) {
    setReplayCreditSwitch("1");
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
    setReplayCreditSwitch("1");
    writeBattle(credittest::creditBattle());
    probe->mode("exit 2");
    EXPECT_EQ(run(seconds(300)), "Stopped. Pending data retained.");
    using post = std::pair<std::string, int>;
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", 200}, {"lineup", 200}}));
    int held = 0;
    for (const std::string& l : lines) held += l == "Replay credit candidate held; existing data retained." ? 1 : 0;
    // At least one, because the loop may report the same held credit again within the 300
    // simulated seconds.
    EXPECT_GE(held, 1);
}

}  // namespace
}  // namespace cv::credit
