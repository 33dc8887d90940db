/*
 * Opens member queues in a temporary state folder and checks which folder, spelling and scope each
 * one lands in, and which battles it then offers. State is nested: member-v1, the owner, the
 * digest of the nickname's spelling, then the tracking scope. Battles enter through the ledger's
 * observe, pending turns them into delivery entries, and the journal's deliver closes them. Many
 * tests open the same state more than once, because a later open has to find what an earlier one
 * left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "tests/member/companion_fixture.h"
#include "tests/platform/temp_dir.h"
#include "tests/product_kinds.h"

namespace cv::member::member_queue_test {
namespace {

using testing::battle;
const std::string kKey = testing::kMemberKey;
const Nanos kCutoff = testing::kScopeCutoff;
const Nanos kNow = testing::kScopeNow;

class MemberQueueTest : public platform::TempDirTest {
protected:
    Settings folders() const { return Settings{path("Replays"), path("Game")}; }
    // Time and folders are fixed, so two calls differ only in nickname, build, cutoff or key. The
    // folders are part of what identifies a scope, and a test that needs others calls
    // openMemberQueueBuild itself.
    Result<memberQueue> open(std::string_view nickname, std::string_view build = "2.63.0.13", Nanos cutoff = kCutoff,
                             std::string key = kKey) {
        return openMemberQueueBuild(dir_, key, nickname, kNow, folders(), build, cutoff,
                                    closingKinds(testfix::productTable()));
    }
    std::string ownerFolder() const { return platform::joinPath(dir_, "member-v1", "42"); }
};

// The length limit lies between 191 and 192. A space is fine inside a name but not at either end,
// and the no-break space counts as one. Tabs, the zero width space, the line separator, a private
// use character (EF 80 80 is U+F000) and bytes that are not UTF-8 are refused anywhere.
TEST_F(MemberQueueTest, NicknameRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Pilot", true},
        {"Πιλότος", true},
        {std::string(191, 'a'), true},
        {"a b", true},
        {"", false},
        {std::string(192, 'a'), false},
        {"Pilot ", false},
        {" Pilot", false},
        {"Pi\tlot", false},
        {"Pilot\u00a0", false},
        {"Pi\u200blot", false},
        {"Pi\u2028lot", false},
        {"Pi\xef\x80\x80lot", false},
        {"Pi\xffot", false},
    };
    for (const auto& [nickname, valid] : cases) EXPECT_EQ(validMemberAlias(nickname), valid) << nickname;
    // Opening applies the same rule and refuses the trailing space instead of trimming it, since
    // the exact spelling names the folder.
    EXPECT_EQ(open("Pilot ").error().text(), "invalid exact game nickname");
    // A leading zero in the number is refused, so 42 cannot also be written as 042.
    EXPECT_EQ(open("Pilot", "2.63.0.13", kCutoff, "cvwtmk.042." + std::string(64, 'e')).error().text(),
              "invalid member key");
}

TEST_F(MemberQueueTest, MemberDataIsNeverPlacedThroughALink) {
    const std::string elsewhere = path("elsewhere");
    ASSERT_TRUE(platform::createDirs(elsewhere).ok());
    if (Status made = testkit::makeDirLink(elsewhere, path("member-v1")); !made.ok())
        GTEST_SKIP() << made.error().text();
    EXPECT_EQ(open("Pilot").error().text(), "invalid member state directory");
    // The first state folder now has a link at member-v1, so the owner level needs a fresh one,
    // where member-v1 is a real folder and only 42 is a link. Each level is checked on its own and
    // has its own error.
    const std::string state = path("state");
    ASSERT_TRUE(platform::createDirs(platform::joinPath(state, "member-v1")).ok());
    ASSERT_TRUE(testkit::makeDirLink(elsewhere, platform::joinPath(state, "member-v1", "42")).ok());
    EXPECT_EQ(openMemberQueueBuild(state, kKey, "Pilot", kNow, folders(), "2.63.0.13", kCutoff,
                                   closingKinds(testfix::productTable()))
                  .error()
                  .text(),
              "invalid member owner directory");
}

TEST_F(MemberQueueTest, LaterStartInAnotherLetterCaseKeepsTheFirstSpelling) {
    Result<memberQueue> first = open("Pilot");
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(platform::parentDir(first->ledger.dir), platform::joinPath(ownerFolder(), sha256Hex("Pilot")));

    Result<memberQueue> later = open("pilot");
    ASSERT_TRUE(later.ok()) << later.error().text();
    // The digests of pilot and Pilot differ, so the earlier folder cannot be found by hashing the
    // new spelling; it is matched without regard to case, and the stored spelling is then used in
    // the journal and the scope.
    EXPECT_EQ(later->ledger.dir, first->ledger.dir);
    EXPECT_EQ(later->journal.player, "Pilot");
    EXPECT_EQ(later->ledger.scope.Player, "Pilot");
}

TEST_F(MemberQueueTest, TheSpellingWithBattlesWins) {
    Result<memberQueue> lower = open("Pilot");
    ASSERT_TRUE(lower.ok());
    // A second spelling's folder, as an earlier run typed as PILOT would have left it.
    const std::string upperAlias = platform::joinPath(ownerFolder(), sha256Hex("PILOT"));
    ASSERT_TRUE(platform::createDirs(upperAlias).ok());
    // Opened directly as a ledger, because opening a queue as PILOT would find the existing Pilot
    // folder and never create a second one.
    Result<trackLedger> upper = openTrackingBuild(upperAlias, folders(), kNow, "PILOT", "2.63.0.13", kCutoff);
    ASSERT_TRUE(upper.ok()) << upper.error().text();
    ASSERT_TRUE(upper->observe(battle("00000000000000e1", "PILOT", "2024-05-01T10:00:00Z")).ok());

    // Both folders match pilot without regard to case, but only PILOT holds a battle, so it is
    // chosen although Pilot was opened first.
    Result<memberQueue> chosen = open("pilot");
    ASSERT_TRUE(chosen.ok()) << chosen.error().text();
    EXPECT_EQ(chosen->ledger.dir, upper->dir);
    EXPECT_EQ(chosen->journal.player, "PILOT");

    // Now each spelling has a battle. Choosing either would leave the other's battles out, so
    // opening fails.
    ASSERT_TRUE(lower->ledger.observe(battle("00000000000000e2", "Pilot", "2024-05-01T10:00:00Z")).ok());
    EXPECT_EQ(open("pilot").error().text(), "ambiguous member queue spelling");

    // An alias folder whose name is not the digest of the spelling it stores is refused.
    const std::string wrongAlias = platform::joinPath(ownerFolder(), std::string(64, '0'));
    ASSERT_TRUE(platform::createDirs(wrongAlias).ok());
    ASSERT_TRUE(openTrackingBuild(wrongAlias, folders(), kNow, "pIlot", "2.63.0.13", kCutoff).ok());
    EXPECT_EQ(memberQueueAlias(ownerFolder(), "pilot").error().text(), "ambiguous member queue spelling");
}

TEST_F(MemberQueueTest, PendingComesInStartOrderAndSkipsDelivered) {
    Result<memberQueue> q = open("Pilot");
    ASSERT_TRUE(q.ok());
    // Observed as c, b, a, with starts at 11:00, 10:00 and 11:00. The start time puts b first, and
    // the tie between the other two goes to the lower session id, giving b, a, c.
    ASSERT_TRUE(q->ledger.observe(battle("000000000000000c", "Pilot", "2024-05-01T11:00:00Z")).ok());
    ASSERT_TRUE(q->ledger.observe(battle("000000000000000b", "Pilot", "2024-05-01T10:00:00Z")).ok());
    ASSERT_TRUE(q->ledger.observe(battle("000000000000000a", "Pilot", "2024-05-01T11:00:00Z")).ok());

    Result<std::vector<deliveryEntry>> pending = q->pending();
    ASSERT_TRUE(pending.ok()) << pending.error().text();
    std::vector<std::string> order;
    for (const deliveryEntry& e : *pending) order.push_back(e.Candidate.Payload.Session);
    EXPECT_EQ(order, (std::vector<std::string>{"000000000000000b", "000000000000000a", "000000000000000c"}));

    // Echoes the session id from the body, so the answer belongs to whichever battle was sent.
    auto accept = [](std::string_view body) {
        Result<Json> j = parseLenientJson(body);
        return Attempt{(*j)["session_id"].get<std::string>(), 200, "stored", "accepted_private", ""};
    };
    ASSERT_FALSE(q->journal.deliver((*pending)[0], accept, kNow).error);
    // The list is a snapshot taken before the delivery, so it has to be asked for again to see b
    // gone.
    pending = q->pending();
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending->size(), 2u);
    EXPECT_EQ((*pending)[0].Candidate.Payload.Session, "000000000000000a");
}

TEST_F(MemberQueueTest, ABattleHeldInConflictIsNeverReserved) {
    Result<memberQueue> q = open("Pilot");
    ASSERT_TRUE(q.ok());
    replay::Candidate a = battle("000000000000000d", "Pilot", "2024-05-01T10:00:00Z");
    replay::Candidate b = a;
    // Same session, different score. The ledger takes both observations without an error and keeps
    // the conflict, and the battle is held back only when pending is asked for.
    b.Payload.Score = 99;
    ASSERT_TRUE(q->ledger.observe(a).ok());
    ASSERT_TRUE(q->ledger.observe(b).ok());
    Result<std::vector<deliveryEntry>> pending = q->pending();
    ASSERT_TRUE(pending.ok()) << pending.error().text();
    EXPECT_TRUE(pending->empty());
    // The journal has no entry for the session either, so neither of the two scores has been fixed
    // as the one to send.
    EXPECT_TRUE(q->journal.load("000000000000000d").error().notExist());
}

TEST_F(MemberQueueTest, PriorScopesOfTheSameMemberAndFolders) {
    // Build and cutoff may both differ from the current scope's and the scope still counts as
    // prior: one shares the current cutoff, the other's is an hour later. The queue with another
    // replay folder must not appear.
    Result<memberQueue> old9 = open("Pilot", "2.63.0.9", kCutoff);
    Result<memberQueue> old11 = open("Pilot", "2.63.0.11", kCutoff + seconds(3600));
    ASSERT_TRUE(old9.ok() && old11.ok());
    Result<memberQueue> otherFolders = openMemberQueueBuild(dir_, kKey, "Pilot", kNow,
                                                            Settings{path("Other"), path("Game")}, "2.63.0.10", kCutoff,
                                                            closingKinds(testfix::productTable()));
    ASSERT_TRUE(otherFolders.ok());
    Result<memberQueue> current = open("Pilot", "2.63.0.13", kCutoff);
    ASSERT_TRUE(current.ok());

    priorScopes prior = memberPriorCreditScopes(*current, kNow);
    EXPECT_FALSE(prior.error) << prior.error->text();
    std::vector<std::string> builds;
    for (const memberQueue& q : prior.queues) builds.push_back(q.ledger.scope.Build);
    EXPECT_EQ(builds, (std::vector<std::string>{"2.63.0.11", "2.63.0.9"}));
    EXPECT_EQ(prior.queues[1].journal.dir, old9->journal.dir);

    // A damaged prior scope is held; the others are still given.
    const std::string damaged = platform::joinPath(platform::parentDir(current->ledger.dir), "tracking-v1-damaged");
    // An empty folder beside the real scopes is enough to count as damaged. The error and the
    // queues come back together, so a caller must look at both: an error does not mean the list is
    // empty.
    ASSERT_TRUE(platform::createDir(damaged).ok());
    prior = memberPriorCreditScopes(*current, kNow);
    ASSERT_TRUE(prior.error);
    EXPECT_EQ(prior.error->text(), "one or more prior scopes held");
    EXPECT_EQ(prior.queues.size(), 2u);
}

}  // namespace
}  // namespace cv::member::member_queue_test
