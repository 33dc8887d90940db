/*
 * Checks the view that a collector run reports into, the wording of its upload messages, and the
 * rules applied before a run starts. Writers change the view through calls such as publish,
 * setPending and recordAttempt, and readers see it through snapshot(), whose Rev rises when
 * something changed. The view tests share a fixture with a simulated clock, so expected lines can
 * carry exact time stamps. The start checks use a small game folder on disk and look at the first
 * error or the cleaned settings.
 */
#include "collector/desktop/member_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/rfc3339.h"
#include "collector/platform/local_time.h"
#include "desktop_fixture.h"

namespace cv::desktop {
namespace {

Nanos at(const char* text) {
    auto t = parseRfc3339(text);
    EXPECT_TRUE(t.ok()) << text;
    return t.ok() ? *t : 0;
}

// The "HH:MM:SS  " stamp the view puts before a line published at `when`.
std::string stampAt(Nanos when) {
    // Going through local time makes the expected text follow the time zone of the machine. The
    // stamp is ten characters wide, eight for the time and two spaces.
    const platform::LocalTime t = platform::localTime(when);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d  ", t.hour, t.minute, t.second);
    return buf;
}

// An empty log gives no lines at all, not one empty line. Otherwise the text is cut at each CRLF,
// so "a\r\nb" is cut at 1, starts again at 3 and gives two lines. A separator after the last line
// would show up as an extra empty one.
std::vector<std::string> logLines(const memberViewSnapshot& s) {
    std::vector<std::string> out;
    if (s.Log.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.Log.find("\r\n", start);
        out.push_back(s.Log.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out;
}

replay::Payload battle(const char* session, const char* started) {
    replay::Payload p;
    p.Session = session;
    p.Started = started;
    return p;
}

class View : public ::testing::Test {
protected:
    // Declared before the view because members are built in this order and the view's constructor
    // takes the clock.
    SimulatedClock clock{at("2024-05-01T10:11:12.75Z")};
    memberView view{clock};
};

TEST_F(View, PublishNormalisesAndStampsWithTheGivenClock) {
    const std::string greek600 = [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "λ";  // two bytes each: characters, not bytes, count
        return s;
    }();
    struct Case {
        std::string message, stored;
    };
    // The limit is 600 characters before the dots are added, so 600 pass whole and 601 lose the
    // last one. Inner line breaks become separators, CRLF counting as one, while a break at the
    // end leaves nothing behind.
    const std::vector<Case> cases = {
        {greek600, greek600},
        {greek600 + "x", greek600 + "..."},
        {std::string(601, 'a'), std::string(600, 'a') + "..."},
        {"first\r\nsecond\nthird\r", "first | second | third"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // 3661 seconds is one hour, one minute and one second, so all three parts of the stamp
        // move between cases and a stale stamp cannot match.
        clock.advance(seconds(3661));
        view.publish(c.message);
        const memberViewSnapshot s = view.snapshot();
        EXPECT_EQ(s.Status, c.stored);
        ASSERT_FALSE(logLines(s).empty());
        EXPECT_EQ(logLines(s).back(), stampAt(clock.now()) + c.stored);
    }
    EXPECT_EQ(view.snapshot().Rev, cases.size());
}

TEST_F(View, LogKeepsTheLastEightyLines) {
    for (int i = 1; i <= 81; ++i) view.publish("line " + std::to_string(i));
    const std::vector<std::string> lines = logLines(view.snapshot());
    ASSERT_EQ(lines.size(), 80u);
    EXPECT_EQ(lines.front(), stampAt(clock.now()) + "line 2");
    EXPECT_EQ(lines.back(), stampAt(clock.now()) + "line 81");
    EXPECT_EQ(view.snapshot().Rev, 81u);
}

TEST_F(View, RunLifecycle) {
    memberViewSnapshot s = view.snapshot();
    EXPECT_FALSE(s.Active);
    // -1 stands for a count not yet known, which is distinct from 0 pending.
    EXPECT_EQ(s.Pending, -1);

    view.requestStop();  // stopped: nothing happens
    EXPECT_EQ(view.snapshot().Rev, 0u);

    viewRun run = view.begin();
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.stop);
    s = view.snapshot();
    EXPECT_TRUE(s.Active);
    EXPECT_FALSE(s.Stopping);
    EXPECT_EQ(s.Status, "Starting local collector...");
    const std::uint64_t afterBegin = s.Rev;

    viewRun second = view.begin();
    EXPECT_FALSE(second.started);
    EXPECT_FALSE(second.stop);
    EXPECT_EQ(view.snapshot().Rev, afterBegin);

    view.setPending(3);
    view.recordAttempt(Attempt{"0123456789abcdef", 200, "stored", "accepted_private", ""});
    view.recordBattle(battle("0123456789abcdef", "2024-05-01T09:00:00Z"));

    EXPECT_FALSE(run.stop->stopRequested());
    view.requestStop();
    // The repeated request is deliberate. The count below must still find a single stopping line.
    view.requestStop();
    EXPECT_TRUE(run.stop->stopRequested());
    s = view.snapshot();
    EXPECT_TRUE(s.Stopping);
    const std::vector<std::string> lines = logLines(s);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         stampAt(clock.now()) + "Stopping safely; waiting for current work to finish..."),
              1);

    view.finish("Stopped. Pending data retained.");
    s = view.snapshot();
    EXPECT_FALSE(s.Active);
    EXPECT_FALSE(s.Stopping);
    EXPECT_EQ(s.Status, "Stopped. Pending data retained.");
    // Counts, server state and battle stay visible until the next run begins.
    EXPECT_EQ(s.Pending, 3);
    EXPECT_EQ(s.Server, "Acknowledged");
    EXPECT_EQ(s.LastBattle.Session, "0123456789abcdef");

    viewRun next = view.begin();
    ASSERT_TRUE(next.started);
    // Each run needs its own signal. Reusing the first, on which stop was already requested, would
    // end the new run at once.
    EXPECT_NE(next.stop, run.stop);
    EXPECT_FALSE(next.stop->stopRequested());
    s = view.snapshot();
    EXPECT_EQ(s.Pending, -1);
    EXPECT_EQ(s.Server, "");
    EXPECT_EQ(s.LastBattle, replay::Payload{});
    // The history of the first run is kept.
    EXPECT_EQ(logLines(s).size(), 4u);
}

TEST_F(View, CountsBattlesAndAttemptsChangeOnlyWhenTheyShould) {
    view.setPending(0);
    const std::uint64_t r0 = view.snapshot().Rev;
    view.setPending(0);
    EXPECT_EQ(view.snapshot().Rev, r0);
    view.setPending(2);
    EXPECT_EQ(view.snapshot().Pending, 2);
    EXPECT_EQ(view.snapshot().Rev, r0 + 1);

    view.recordBattle(battle("aaaaaaaaaaaaaaaa", "2024-05-01T10:00:00Z"));
    const std::uint64_t r1 = view.snapshot().Rev;
    // This battle began half a second before the shown one, so it is ignored and Rev stays. The
    // next has the same start as the shown one and does replace it: only an earlier start is
    // turned away.
    view.recordBattle(battle("bbbbbbbbbbbbbbbb", "2024-05-01T09:59:59.5Z"));
    EXPECT_EQ(view.snapshot().Rev, r1);
    EXPECT_EQ(view.snapshot().LastBattle.Session, "aaaaaaaaaaaaaaaa");
    view.recordBattle(battle("cccccccccccccccc", "2024-05-01T10:00:00Z"));
    EXPECT_EQ(view.snapshot().Rev, r1 + 1);
    EXPECT_EQ(view.snapshot().LastBattle.Session, "cccccccccccccccc");

    struct Case {
        Attempt attempt;
        const char* server;
    };
    // The HTTP status alone does not decide. Status 0 reads as Offline for both outcomes tried,
    // while 200 is Acknowledged with an accepted outcome but Unconfirmed with invalid_ack.
    const std::vector<Case> cases = {
        {{"s", 0, "", "transport_error", ""}, "Offline"},
        {{"s", 200, "stored", "accepted_private", ""}, "Acknowledged"},
        {{"s", 429, "", "unexpected_status", "rate_limited"}, "Rate limited"},
        {{"s", 500, "", "unexpected_status", ""}, "Unconfirmed"},
        {{"s", 200, "", "invalid_ack", ""}, "Unconfirmed"},
        {{"s", 0, "", "invalid_member_key", ""}, "Offline"},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = view.snapshot().Rev;
        view.recordAttempt(c.attempt);
        EXPECT_EQ(view.snapshot().Server, c.server) << c.attempt.Outcome << " " << c.attempt.Status;
        EXPECT_EQ(view.snapshot().Rev, before + 1);
    }
}

TEST_F(View, PublishLockedJoinsACallerHoldingTheLock) {
    {
        // publishLocked works under the lock the caller already holds. The block ends before
        // snapshot() so that the mutex is free again; a std::mutex must not be locked twice by one
        // thread.
        std::unique_lock<std::mutex> held = view.lock();
        view.publishLocked("one\ntwo", held);
    }
    EXPECT_EQ(view.snapshot().Status, "one | two");
    auto report = view.reporter();
    report("from the worker");
    EXPECT_EQ(view.snapshot().Status, "from the worker");
    EXPECT_EQ(view.snapshot().Rev, 2u);
}

TEST_F(View, ThreadsShareOneViewThroughSnapshots) {
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const memberViewSnapshot s = view.snapshot();
            EXPECT_GE(s.Rev, last);
            last = s.Rev;
            // Before the first publish this is empty and the loop below has nothing to check.
            // Later lines start with the ten-character stamp, which is why "thread " is looked for
            // at position 10.
            const auto lines = logLines(s);
            EXPECT_LE(lines.size(), kViewLogLines);
            // A line is never seen half-written.
            for (const std::string& l : lines) EXPECT_EQ(l.find("thread "), 10u) << l;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            auto report = view.reporter();
            for (int i = 0; i < kEach; ++i) {
                report("thread " + std::to_string(t) + " line " + std::to_string(i));
                if (i % 50 == 0) view.setPending(i);
            }
        });
    }
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    const memberViewSnapshot s = view.snapshot();
    EXPECT_EQ(logLines(s).size(), kViewLogLines);
    // Only a lower bound is certain: the 1600 publishes each count, but a setPending counts only
    // if it changes the value, which depends on how the threads interleave.
    EXPECT_GE(s.Rev, static_cast<std::uint64_t>(kThreads * kEach));
}

TEST(AttemptMessage, EachOutcome) {
    struct Case {
        const char* label;
        Attempt attempt;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"Battle",
         {"0123456789abcdef", 200, "stored", "accepted_private", ""},
         "Battle 0123456789abcdef: accepted by site (stored)."},
        {"Flight V2",
         {"0123456789abcdef", 200, "duplicate", "accepted_private", ""},
         "Flight V2 0123456789abcdef: accepted by site (duplicate)."},
        {"Battle",
         {"0123456789abcdef", 0, "", "transport_error", ""},
         "Battle: connection unavailable; retry scheduled."},
        {"HUD",
         {"0123456789abcdef", 429, "", "unexpected_status", "rate_limited"},
         "HUD: site rate limit; waiting before retry."},
        {"Replay Credit",
         {"0123456789abcdef", 403, "", "unexpected_status", "forbidden"},
         "Replay Credit: not confirmed (HTTP 403, unexpected_status forbidden). Local data retained."},
        {"Lineup",
         {"0123456789abcdef", 500, "", "unexpected_status", ""},
         "Lineup: not confirmed (HTTP 500, unexpected_status ). Local data retained."},
    };
    for (const Case& c : cases) EXPECT_EQ(memberAttemptMessage(c.label, c.attempt), c.line);
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimWhiteSpace(" \t2.63.0.13 \n"), "2.63.0.13");
    EXPECT_EQ(trimWhiteSpace("\xC2\xA0x y\xE3\x80\x80"), "x y");  // no-break and ideographic spaces
    EXPECT_EQ(trimWhiteSpace("   "), "");
    EXPECT_EQ(trimWhiteSpace("λ"), "λ");
    EXPECT_EQ(trimWhiteSpace("a\xFF "), "a\xFF");
}

class StartChecks : public test::StateFolder {
protected:
    void SetUp() override {
        test::StateFolder::SetUp();
        game_ = path("game");
        replays_ = path("game/Replays");
        // A file of this name with dummy text is enough to pass as an installation. No version
        // file is written, so the typed version decides until a test adds one.
        write(platform::joinPath(game_, "aces.exe"), "exe");
        ASSERT_TRUE(platform::createDirs(replays_).ok());
    }
    Result<memberStart> check(std::string_view version, std::string replays, std::string game,
                              std::string_view player = "Nick", std::string_view tag = "") {
        return prepareMemberUI(player, key_, tag, version, member::Settings{std::move(replays), std::move(game)});
    }
    std::string key_ = test::memberKey();
    std::string game_, replays_;
};

TEST_F(StartChecks, FirstFailingRuleWins) {
    struct Case {
        const char* name;
        std::string player, tag, version, replays, game;
        const char* error;
    };
    // The first row breaks two rules, the nickname and the folders, and must report only the
    // nickname. The "no game" row passes the Replays folder as the game, which exists but holds no
    // aces.exe.
    const std::vector<Case> cases = {
        {"empty nickname", "", "", "2.63.0.13", "", "", "Check exact nickname, member key and optional squadron tag."},
        {"bad tag", "Nick", "ABC", "2.63.0.13", replays_, game_,
         "Check exact nickname, member key and optional squadron tag."},
        {"empty folders", "Nick", "", "2.63.0.13", "", "", "Choose valid War Thunder and Replays folders."},
        {"blank folders", "Nick", "", "2.63.0.13", "  ", "\t", "Choose valid War Thunder and Replays folders."},
        {"relative folder", "Nick", "", "2.63.0.13", "game/Replays", game_,
         "Choose valid War Thunder and Replays folders."},
        {"missing folder", "Nick", "", "2.63.0.13", replays_, path("nowhere"),
         "Choose valid War Thunder and Replays folders."},
        {"file as folder", "Nick", "", "2.63.0.13", replays_, platform::joinPath(game_, "aces.exe"),
         "Choose valid War Thunder and Replays folders."},
        {"no game", "Nick", "", "2.63.0.13", replays_, replays_,
         "Game installation/build held: aces.exe not found in game directory"},
        {"no build", "Nick", "", "  ", replays_, game_, "Confirm launcher version in the 2.63.0.x family"},
        {"other family", "Nick", "", "2.64.0.1", replays_, game_, "Confirm launcher version in the 2.63.0.x family"},
    };
    for (const Case& c : cases) {
        auto r = prepareMemberUI(c.player, key_, c.tag, c.version, member::Settings{c.replays, c.game});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
}

TEST_F(StartChecks, TypedVersionUnlessTheGameNamesItsBuild) {
    // The version has a trailing space, the first folder has blanks around it and ends in a
    // separator and a dot, and the second ends in a separator. All of this must be gone from the
    // result.
    auto typed = check("2.63.0.13 ", "  " + replays_ + platform::separator() + ". ", game_ + platform::separator());
    ASSERT_TRUE(typed.ok()) << typed.error().text();
    EXPECT_EQ(typed->ReplayDir, replays_);
    EXPECT_EQ(typed->GameDir, game_);
    EXPECT_EQ(typed->Guard.observed, "");
    EXPECT_EQ(typed->Guard.memberBuild, "2.63.0.13");
    EXPECT_EQ(typed->Guard.root, game_);

    write(platform::joinPath(game_, "version"), "2.63.0.9\n");
    auto named = check("2.64.0.1", replays_, game_);
    ASSERT_TRUE(named.ok()) << named.error().text();
    EXPECT_EQ(named->Guard.memberBuild, "2.63.0.9");
    EXPECT_TRUE(named->Guard.unchanged());

    write(platform::joinPath(game_, "version"), "2.64.0.1\n");
    // Now the file names a build outside the family, and a good typed version does not rescue it.
    auto unreviewed = check("2.63.0.13", replays_, game_);
    ASSERT_FALSE(unreviewed.ok());
    EXPECT_EQ(unreviewed.error().text().rfind("Game installation/build held: ", 0), 0u);
    EXPECT_EQ(unreviewed.error().text().find(key_), std::string::npos);
}

}  // namespace
}  // namespace cv::desktop
