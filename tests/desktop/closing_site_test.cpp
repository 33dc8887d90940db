// The worker loop against a site that closes its connections: after a slow answer that used up
// the tick (the next tick comes at once), every upload still goes at its tick, once; a request
// the site reads and drops is reported as a lost connection and sent again after its minute.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/desktop/member_worker.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"
#include "tests/desktop/worker_site_fixture.h"

namespace cv::desktop {
namespace {

using workertest::kStart;
using workertest::reportedLine;
using workertest::steppedClock;

// One request as the site logged it; status 0 for one it dropped.
struct post {
    std::string kind;
    std::string session;
    int status;
    bool operator==(const post&) const = default;
};

class ClosingSiteTest : public workertest::WorkerLinesTest {
protected:
    // Runs on the simulated clock, so a tick follows the last one at once in real time.
    std::string run(Nanos length) {
        steppedClock clock(kStart);
        StopSignal stop;
        clock.stopAfter(length, stop);
        workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
        member::Settings settings{dir / "Replays", dir / "Game"};
        member::reportFunction report = [&](std::string_view line) {
            lines.push_back({clock.now(), std::string(line)});
            if (onReport) onReport(line);
        };
        return runMemberWorker(dir / "state", settings, guard, connection, stop, report, nullptr, context);
    }

    // The site's requests since this test began, in arrival order.
    std::vector<post> posted() const {
        std::vector<post> out;
        for (const Json& r : requests()) {
            Result<Json> body = parseLenientJson(r.value("body", std::string()));
            out.push_back({r.value("kind", std::string()),
                           body.ok() && body->is_object() ? body->value("session_id", std::string()) : "",
                           r.value("status", -1)});
        }
        return out;
    }

    member::workerParts parts;
    std::function<void(std::string_view)> onReport;
};

std::string describe(const std::vector<post>& posts) {
    std::string out;
    for (const auto& p : posts) out += p.kind + " " + p.session + " " + std::to_string(p.status) + "\n";
    return out;
}

std::string describe(const std::vector<reportedLine>& lines) {
    std::string out;
    for (const reportedLine& l : lines) out += l.text + "\n";
    return out;
}

TEST_F(ClosingSiteTest, AfterASlowAnswerOnAClosingConnectionEveryUploadGoesAtItsTickOnce) {
    writeBattle(0x0a0a000000000002, kStart - seconds(1800));
    writeBattle(0x0a0a000000000001, kStart - seconds(3600));
    // The first battle's answer: first byte after 4 s, then trickled in 12-byte pieces, and the
    // connection closed after it without "Connection: close". Every later answer is quick, and its
    // connection is closed half a second later, unread meanwhile.
    site_->control(Json{{"*", Json{{"delay", 4}, {"trickle", 12}, {"close_after", 0.5}}}});
    onReport = [&](std::string_view line) {
        if (line.find("accepted by site") != std::string_view::npos) {
            site_->control(Json{{"*", Json{{"close_after", 0.5}}}});
        }
    };
    EXPECT_EQ(run(seconds(40)), "Stopped. Pending data retained.");

    EXPECT_TRUE(linesContaining("connection unavailable").empty())
        << describe(linesContaining("connection unavailable"));
    const std::vector<post> expected = {{"battles", "0a0a000000000001", 200},
                                        {"battles", "0a0a000000000002", 200},
                                        {"lineup", "0a0a000000000001", 200},
                                        {"lineup", "0a0a000000000002", 200}};
    EXPECT_TRUE(posted() == expected) << describe(posted());
    std::vector<reportedLine> accepted = linesContaining("accepted by site (stored)");
    ASSERT_EQ(accepted.size(), 4u);
    EXPECT_EQ(accepted[0].text, "Battle 0a0a000000000001: accepted by site (stored).");
    for (std::size_t i = 1; i < accepted.size(); ++i) {
        EXPECT_EQ(accepted[i].at - accepted[i - 1].at, seconds(5)) << "each at the next tick: " << accepted[i].text;
    }
}

TEST_F(ClosingSiteTest, ABattleTheSiteDropsIsALostConnectionAndGoesOnceMoreAfterItsMinute) {
    writeBattle(0x0a0a000000000003, kStart - seconds(3600));
    // The site reads the battle and closes the connection without an answer, once.
    site_->control(Json{{"battles", Json{{"drop", true}}}});
    onReport = [&](std::string_view line) {
        if (line.find("connection unavailable") != std::string_view::npos) site_->control(Json::object());
    };
    EXPECT_EQ(run(seconds(90)), "Stopped. Pending data retained.");

    const std::vector<reportedLine> lost = linesContaining("connection unavailable");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].text, "Battle: connection unavailable; retry scheduled.");
    const std::vector<reportedLine> accepted = linesContaining("Battle 0a0a000000000003: accepted by site (stored).");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].at - lost[0].at, seconds(60));
    // One copy on the wire for each attempt; the lineup follows the receipt.
    const std::vector<post> expected = {
        {"battles", "0a0a000000000003", 0}, {"battles", "0a0a000000000003", 200}, {"lineup", "0a0a000000000003", 200}};
    EXPECT_TRUE(posted() == expected) << describe(posted());
}

}  // namespace
}  // namespace cv::desktop
