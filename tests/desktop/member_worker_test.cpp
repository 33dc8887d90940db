// The worker loop on the simulated clock, uploading to the site simulator over real HTTPS.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/credit/credit_sender.h"
#include "collector/desktop/member_worker.h"
#include "collector/member/member.h"
#include "collector/member/member_key.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"
#include "tests/replay/battle_fixture.h"
#include "tests/desktop/worker_site_fixture.h"
#include "tests/product_kinds.h"

namespace cv::desktop {
namespace {

using workertest::kStart;
using workertest::reportedLine;
using workertest::steppedClock;

// Runs the worker against the simulated site and keeps what a test looks at: the reported lines,
// the posted requests and the last view. A test sets the hooks and parts before it calls run().
class MemberWorkerTest : public workertest::WorkerLinesTest {
protected:
    void setVersion(const std::string& build) {
        (void)platform::removeFile(dir / "Game/version");
        writeFile(dir / "Game/version", build);
    }

    // Blocks until the worker ends and returns its closing text. Each call makes a new clock,
    // starting at kStart, and a new view, so only the folders on disk, the site and the fixture's
    // fields carry over to a second run.
    std::string run(Nanos maxDuration = seconds(600)) {
        steppedClock clock(kStart);
        StopSignal stop;
        // The hook runs before the time limit is checked, so a test can act on the very last wait
        // too. The stop request is what ends an otherwise undisturbed loop: without it, a worker
        // with nothing to do would go on waiting.
        clock.onWait = [&](Nanos now) {
            if (onWait) onWait(now, stop);
            if (now - kStart >= maxDuration) stop.requestStop();
        };
        memberView view(clock);
        workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
        member::Settings settings{dir / "Replays", dir / "Game"};
        member::reportFunction report = [&](std::string_view line) {
            // The line is stored before the hook runs, so a hook that searches the lines also
            // finds the one being reported.
            lines.push_back({clock.now(), std::string(line)});
            view.publish(line);
            if (onReport) onReport(line, stop);
        };
        std::string final = runMemberWorker(dir / "state", settings, guard, connection, stop, report, &view, context);
        snapshot = view.snapshot();
        return final;
    }

    // The site's requests since this test began: (kind, session) in arrival order.
    std::vector<std::pair<std::string, std::string>> posted() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& r : requests()) {
            Result<Json> body = parseLenientJson(r.value("body", std::string()));
            // A body that does not parse or is not an object gives an empty session, so the
            // request still shows up in the list and in its place.
            std::string session = body.ok() && body->is_object() ? body->value("session_id", std::string()) : "";
            out.emplace_back(r.value("kind", std::string()), session);
        }
        return out;
    }

    member::workerParts parts;
    std::function<void(Nanos, StopSignal&)> onWait;
    std::function<void(std::string_view, StopSignal&)> onReport;
    memberViewSnapshot snapshot;
};

TEST_F(MemberWorkerTest, StartChecksEndTheRunBeforeAnyFolderIsMade) {
    StopSignal stopped;
    stopped.requestStop();
    steppedClock clock(kStart);
    workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
    member::Settings settings{dir / "Replays", dir / "Game"};
    auto ignore = [](std::string_view) {};
    EXPECT_EQ(runMemberWorker(dir / "state", settings, guard, connection, stopped, ignore, nullptr, context),
              "Stopped. Pending data retained.");

    StopSignal running;
    memberConnection badKey{"Pilot", "cvwtmk.42.xyz", ""};
    EXPECT_EQ(runMemberWorker(dir / "state", settings, guard, badKey, running, ignore, nullptr, context),
              "Invalid connection or game build. No upload.");
    member::gameGuard unreviewed = guard;
    unreviewed.memberBuild = "2.61.0.71";
    EXPECT_EQ(runMemberWorker(dir / "state", settings, unreviewed, connection, running, ignore, nullptr, context),
              "Unreviewed member build; queue retained.");
    // Here the guard is untouched, but the version file on disk no longer agrees with it.
    setVersion("2.63.0.14");
    EXPECT_EQ(runMemberWorker(dir / "state", settings, guard, connection, running, ignore, nullptr, context),
              "Invalid connection or game build. No upload.");
    EXPECT_TRUE(platform::examine(dir / "state/member-v1").error().notExist());
    EXPECT_TRUE(posted().empty());
}

TEST_F(MemberWorkerTest, MemberBuildFallsBackToObservedThenDefault) {
    member::gameGuard g;
    // The order is memberBuild, then observed, then the default 2.63.0.9. Each step fills the next
    // stronger field and leaves the weaker one set, which shows that it is passed over.
    EXPECT_EQ(chooseMemberBuild(g), "2.63.0.9");
    g.observed = "2.63.0.11";
    EXPECT_EQ(chooseMemberBuild(g), "2.63.0.11");
    g.memberBuild = "2.63.0.13";
    EXPECT_EQ(chooseMemberBuild(g), "2.63.0.13");
}

TEST_F(MemberWorkerTest, BattlesGoOneATickOldestFirstThenTheirLineups) {
    // The newer battle is written first, so the expected order cannot come from the order of
    // writing: b1 is dated an hour before the start, b2 half an hour. Neither lineup goes out
    // until both battles have.
    writeBattle(0x00000000000000b2, kStart - seconds(1800));
    writeBattle(0x00000000000000b1, kStart - seconds(3600));
    EXPECT_EQ(run(seconds(120)), "Stopped. Pending data retained.");

    using post = std::pair<std::string, std::string>;
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", "00000000000000b1"},
                                           {"battles", "00000000000000b2"},
                                           {"lineup", "00000000000000b1"},
                                           {"lineup", "00000000000000b2"}}));
    std::vector<reportedLine> accepted = linesContaining("accepted by site");
    ASSERT_EQ(accepted.size(), 4u);
    EXPECT_EQ(accepted[0].text, "Battle 00000000000000b1: accepted by site (stored).");
    EXPECT_EQ(accepted[2].text, "Lineup 00000000000000b1: accepted by site (stored).");
    for (std::size_t i = 1; i < accepted.size(); ++i) {
        EXPECT_EQ(accepted[i].at - accepted[i - 1].at, seconds(5)) << "one upload per tick";
    }
    EXPECT_EQ(linesContaining("00000000000000b1 snapshot saved locally: 3 kills / 1 losses; not final").size(), 1u);
    EXPECT_EQ(snapshot.Pending, 0);
    EXPECT_EQ(snapshot.Server, "Acknowledged");
    EXPECT_EQ(snapshot.LastBattle.Session, "00000000000000b2");

    // A second run of the same state sends nothing again.
    lines.clear();
    // posted() counts from here, and the lines are cleared, so only the second run is seen. That
    // run has a new clock and view; what was already sent has to be known from the state folder.
    logStart_ = site_->requests().size();
    EXPECT_EQ(run(seconds(60)), "Stopped. Pending data retained.");
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(linesContaining("snapshot saved locally").empty());
}

TEST_F(MemberWorkerTest, AServerErrorPausesEveryUploadForAMinute) {
    writeBattle(0x00000000000000c1, kStart - seconds(3600));
    // While this is set, the site answers battle uploads with 503. Passing an empty object, as the
    // hook does, puts normal answers back.
    site_->control(Json{{"battles", Json{{"status", 503}}}});
    bool healed = false;
    onWait = [&](Nanos, StopSignal&) {
        if (!healed && !linesContaining("HTTP 503").empty()) {
            site_->control(Json::object());
            healed = true;
        }
    };
    run(seconds(150));
    std::vector<reportedLine> refused =
        linesContaining("Battle: not confirmed (HTTP 503, unexpected_status ). Local data retained.");
    std::vector<reportedLine> accepted = linesContaining("Battle 00000000000000c1: accepted by site (stored).");
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(accepted.size(), 1u);
    // The pause lasts a minute and uploads happen only on ticks five seconds apart, so the retry
    // may come a little after 60 seconds but before a whole further tick has passed.
    EXPECT_GE(accepted[0].at - refused[0].at, seconds(60));
    EXPECT_LT(accepted[0].at - refused[0].at, seconds(65));
    EXPECT_EQ(posted().size(), 3u);  // the refused battle, the battle again, its lineup
}

TEST_F(MemberWorkerTest, ARejectedBattleWaitsADayWhileOthersContinue) {
    writeBattle(0x00000000000000d1, kStart - seconds(3600));
    writeBattle(0x00000000000000d2, kStart - seconds(1800));
    site_->control(Json{{"battles", Json{{"status", 404}, {"code", "cv_wt_unknown_route"}}}});
    // The site recovers after the first 404, so d2 is accepted on its turn while d1 is still being
    // held back.
    onWait = [&](Nanos, StopSignal&) {
        if (!linesContaining("HTTP 404").empty()) site_->control(Json::object());
    };
    run(seconds(300));
    using post = std::pair<std::string, std::string>;
    // d1 appears once and without a lineup, since a lineup follows only an accepted battle. The
    // run covers five minutes, so it shows that there is no early retry, not the full day of
    // waiting.
    EXPECT_EQ(posted(),
              (std::vector<post>{
                  {"battles", "00000000000000d1"}, {"battles", "00000000000000d2"}, {"lineup", "00000000000000d2"}}));
    EXPECT_EQ(
        linesContaining("Battle: not confirmed (HTTP 404, unexpected_status cv_wt_unknown_route). Local data retained.")
            .size(),
        1u);
    EXPECT_EQ(snapshot.Pending, 1);
}

TEST_F(MemberWorkerTest, AStopDuringATickIsHonouredBeforeTheUpload) {
    writeBattle(0x00000000000000c7, kStart - seconds(3600));
    // The tracking line comes after the scan and before the delivery round of the same tick.
    onReport = [](std::string_view line, StopSignal& stop) {
        // The stop arrives from inside a tick, so the worker has to look at the signal again
        // before it uploads; looking only while waiting would let this battle go out.
        if (line.find("snapshot saved locally") != std::string_view::npos) stop.requestStop();
    };
    EXPECT_EQ(run(), "Stopped. Pending data retained.");
    EXPECT_TRUE(posted().empty());
}

TEST_F(MemberWorkerTest, ACompanionServerErrorAlsoPausesEveryUploadForAMinute) {
    writeBattle(0x00000000000000ca, kStart - seconds(1800));
    writeBattle(0x00000000000000c9, kStart - seconds(3600));
    site_->control(Json{{"lineup", Json{{"status", 503}}}});
    onWait = [&](Nanos, StopSignal&) {
        if (!linesContaining("Lineup: not confirmed (HTTP 503").empty()) site_->control(Json::object());
    };
    run(seconds(120));
    using post = std::pair<std::string, std::string>;
    // After c9's lineup is refused, the one for ca is held back too, and when the minute is over
    // c9 is tried first again. The battles route was never broken, so both battles went through
    // before.
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", "00000000000000c9"},
                                           {"battles", "00000000000000ca"},
                                           {"lineup", "00000000000000c9"},
                                           {"lineup", "00000000000000c9"},
                                           {"lineup", "00000000000000ca"}}));
    std::vector<reportedLine> refused =
        linesContaining("Lineup: not confirmed (HTTP 503, unexpected_status ). Local data retained.");
    std::vector<reportedLine> accepted = linesContaining("Lineup 00000000000000c9: accepted by site (stored).");
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].at - refused[0].at, seconds(60));
}

// A replay-credit sender for the wiring of the loop: it records which scope it served, fails
// for the current scope and sends one body for the newest prior scope.
class recordingCreditSender final : public member::creditSender {
public:
    // The log is held by reference and belongs to the test, so it must outlive every sender the
    // factory makes.
    explicit recordingCreditSender(std::vector<std::string>& served) : served_(served) {}
    member::senderTick tick(const member::companionScope& scope, const std::string&, Nanos,
                            const std::function<bool()>& guard, const member::sendFunction& send) override {
        const std::string& build = scope.ledger.scope.Build;
        served_.push_back(build);
        // The scope is already recorded as served, but the result carries an error and no upload.
        // The loop has to report this and still go on to the prior scopes.
        if (build == "2.63.0.13") return {Attempt{}, false, Error("replay credit probe missing")};
        // The guard is asked last, just before sending and only for the scope that would send.
        // When it says no, nothing is marked as sent and a later tick can try again.
        if (build != "2.63.0.11" || sent_ || !guard()) return {};
        sent_ = true;
        return {send("{\"session_id\":\"00000000000000aa\"}"), true, std::nullopt};
    }

private:
    std::vector<std::string>& served_;
    bool sent_ = false;
};

TEST_F(MemberWorkerTest, ReplayCreditServesTheCurrentScopeThenEachPriorScopeInTurn) {
    member::Settings settings{dir / "Replays", dir / "Game"};
    for (const char* build : {"2.63.0.10", "2.63.0.11"}) {
        ASSERT_TRUE(member::openMemberQueueBuild(dir / "state", connection.Key, connection.Player, kStart, settings,
                                                 build, kStart - seconds(7200),
                                                 member::closingKinds(testfix::productTable()))
                        .ok());
    }
    std::vector<std::string> served;
    parts.kinds.push_back(credit::replayCreditKind([&] { return std::make_unique<recordingCreditSender>(served); }));
    run(seconds(130));

    ASSERT_GE(served.size(), 8u);
    // The current build takes every second turn, and the older ones share the turns between,
    // newest first: 13, 11, 13, 10, then again from the start.
    EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + 8),
              (std::vector<std::string>{"2.63.0.13", "2.63.0.11", "2.63.0.13", "2.63.0.10", "2.63.0.13", "2.63.0.11",
                                        "2.63.0.13", "2.63.0.10"}));
    std::vector<Json> all = site_->requests();
    ASSERT_EQ(all.size(), logStart_ + 1);
    EXPECT_EQ(all.back().value("kind", std::string()), "replay-credit");
    EXPECT_EQ(all.back()["headers"].value("X-CV-WT-Game-Build", std::string()), "2.63.0.11");
    EXPECT_EQ(linesContaining("Replay Credit 00000000000000aa: accepted by site (stored).").size(), 1u);

    std::vector<Nanos> held;
    for (const reportedLine& l : linesContaining("Replay credit candidate held; existing data retained.")) {
        held.push_back(l.at - kStart);
    }
    // The sender fails each time the current scope is served, but the line is let through once a
    // minute: in 130 seconds at 0, 60 and 120.
    EXPECT_EQ(held, (std::vector<Nanos>{0, seconds(60), seconds(120)}));
}

TEST_F(MemberWorkerTest, AnUnauthorizedMemberEndsTheRun) {
    writeBattle(0x00000000000000e1, kStart - seconds(3600));
    site_->control(Json{{"battles", Json{{"status", 401}}}});
    // Unlike 503 or 404, a 401 ends the run by itself, before the time limit, and the battle is
    // not tried again.
    EXPECT_EQ(run(), "Authorization or configuration rejected; queue retained. Check account/key or site support.");
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(MemberWorkerTest, RepeatedLinesAndOptionalErrorsAreThrottled) {
    writeBattle(0x00000000000000f1, kStart - seconds(3600));
    // A lineup that no longer belongs to its battle stops the companion sender on every tick.
    bool broken = false;
    onWait = [&](Nanos, StopSignal&) {
        // Acts once, after the battle is accepted and before its lineup would be sent on a later
        // tick.
        if (broken || linesContaining("Battle 00000000000000f1: accepted").empty()) return;
        Result<std::vector<std::string>> owners = platform::listDir(dir / "state/member-v1/42");
        // Each folder must hold exactly one entry, so that taking the first cannot pick the wrong
        // one. A failed assertion here leaves only the hook; broken then stays false and stops the
        // test after the run.
        ASSERT_TRUE(owners.ok() && owners->size() == 1u);
        const std::string alias = platform::joinPath(dir / "state/member-v1/42", (*owners)[0]);
        Result<std::vector<std::string>> scopes = platform::listDir(alias);
        ASSERT_TRUE(scopes.ok() && scopes->size() == 1u);
        const std::string lineups = platform::joinPath(alias, (*scopes)[0], "aircraft-lineups-v1");
        Result<std::vector<std::string>> files = platform::listDir(lineups);
        ASSERT_TRUE(files.ok() && files->size() == 1u);
        const std::string file = platform::joinPath(lineups, (*files)[0]);
        Result<std::string> bytes = platform::readFile(file, 65536);
        ASSERT_TRUE(bytes.ok());
        std::string changed = *bytes;
        // The searched text is 16 characters long and its replacement is as long, so only the case
        // of one letter changes and the rest of the file stays as it was.
        changed.replace(changed.find("\"player\":\"Pilot\""), 16, "\"player\":\"pilot\"");
        ASSERT_TRUE(platform::removeFile(file).ok());
        writeFile(file, changed);
        broken = true;
    };
    run(seconds(190));
    ASSERT_TRUE(broken);
    std::vector<reportedLine> held = linesContaining("Optional evidence held; base sync continues.");
    ASSERT_GE(held.size(), 3u);
    for (std::size_t i = 1; i < held.size(); ++i) EXPECT_GE(held[i].at - held[i - 1].at, seconds(60));
    EXPECT_EQ(linesContaining("Waiting for a new replay.").size(), 0u);
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(MemberWorkerTest, AnAcceptedUploadWhoseReceiptIsNotKeptIsNotReportedAcceptedAndGoesAgain) {
    writeBattle(0x00000000000000f2, kStart - seconds(3600));
    // A companion kind whose first receipt cannot be kept (its publish failed) after the site
    // accepted the body, as a failing disk leaves it.
    int deliveries = 0;
    member::evidenceKind flaky;
    flaky.kind = "flight";
    flaky.label = "Flight";
    flaky.route = member::companionRoute("flight");
    flaky.server = member::evidenceServer::everyPass;
    flaky.pending = [&](const member::companionScope&, const std::string&,
                        Nanos) -> Result<std::vector<member::dueUpload>> {
        // Holding back until the lineup is accepted fixes the order of the posts; after two
        // deliveries there is nothing left to send.
        if (deliveries == 2 || linesContaining("Lineup 00000000000000f2: accepted").empty()) {
            return std::vector<member::dueUpload>{};
        }
        return std::vector<member::dueUpload>{{"00000000000000f2", [&](const member::sendFunction& send) {
                                                   member::deliveryJournal::delivered d;
                                                   d.attempt = send(R"({"session_id":"00000000000000f2"})");
                                                   // The site has accepted the body at this point and
                                                   // only the receipt fails, so the attempt itself
                                                   // reads as a success and the error alone tells the
                                                   // worker otherwise.
                                                   if (++deliveries == 1) d.error = Error("receipt not kept");
                                                   return d;
                                               }}};
    };
    parts.kinds.push_back(flaky);
    run(seconds(120));
    ASSERT_EQ(deliveries, 2);
    using post = std::pair<std::string, std::string>;
    EXPECT_EQ(posted(), (std::vector<post>{{"battles", "00000000000000f2"},
                                           {"lineup", "00000000000000f2"},
                                           {"flight", "00000000000000f2"},
                                           {"flight", "00000000000000f2"}}));
    // The first acceptance kept no receipt and is not shown as one; the retry a minute later is.
    const std::vector<reportedLine> held = linesContaining("Optional evidence held; base sync continues.");
    const std::vector<reportedLine> accepted = linesContaining("Flight 00000000000000f2: accepted by site");
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(accepted.size(), 1u);
    // The site already has the body from the first try, so its answer is now duplicate and not
    // stored.
    EXPECT_EQ(accepted[0].text, "Flight 00000000000000f2: accepted by site (duplicate).");
    EXPECT_EQ(accepted[0].at - held[0].at, seconds(60));
}

TEST_F(MemberWorkerTest, RetentionRunsFirstThenEveryTenMinutes) {
    std::vector<Nanos> runs;
    parts.retire = [&](const member::companionScope&, Nanos now) -> Result<int> {
        runs.push_back(now);
        // The call is recorded before this check, so the second one, at 600 seconds, reports four
        // pairs and the others none.
        return runs.size() == 2 ? 4 : 0;
    };
    run(seconds(25 * 60));
    EXPECT_EQ(runs, (std::vector<Nanos>{kStart, kStart + seconds(600), kStart + seconds(1200)}));
    EXPECT_EQ(linesContaining("Cleaned 4 acknowledged telemetry pairs. Battle history retained.").size(), 1u);
    EXPECT_EQ(linesContaining("Waiting for a new replay.").size(), 1u) << "the same line is reported once";
}

TEST_F(MemberWorkerTest, AGameUpdateEndsTheRunAtTheNextTick) {
    onWait = [&](Nanos now, StopSignal&) {
        // An exact match works because ticks come every five seconds from kStart, so one wait
        // falls on 20 seconds. The worker must compare the version file again on each tick, not
        // only at the start.
        if (now - kStart == seconds(20)) setVersion("2.63.0.14");
    };
    EXPECT_EQ(run(), "Game build changed; queue retained.");
}

}  // namespace
}  // namespace cv::desktop
