/*
 * Checks the delivery journal on disk with scripted answers in place of a network. A candidate is
 * first reserved, which writes a pending record; deliver then posts its payload, and only a valid
 * acceptance adds a receipt that closes the entry. The tests follow that path and its refusals:
 * bad owners or scopes, linked folders, changed candidates, lost or malformed answers and damaged
 * files. The last test covers companion bodies, which skip the reservation and are bound to a
 * receipt by their digest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.h"
#include "collector/member/delivery.h"
#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "tests/platform/temp_dir.h"

namespace cv::member::delivery_test {
namespace {

// 2024-05-01T19:00:00 UTC plus a quarter of a second. The fraction lets a test see that receipts
// keep parts of a second.
constexpr Nanos kNow = 1'714'590'000LL * kNanosPerSecond + 250'000'000;

// Session and score are parameters so that a test can build a second candidate for the same
// session that differs in content.
replay::Candidate candidate(std::string session = "00000000000000ab", std::int64_t score = 1200) {
    replay::Candidate c;
    c.Payload.Session = session;
    c.Payload.Player = "Pilot";
    c.Payload.Started = "2024-05-01T18:22:05Z";
    c.Payload.Mission = "gamedata/missions/cta/planes/arcade/map.blk";
    c.Payload.Mode = "air_arcade";
    c.Payload.Kind = "matchmaking_candidate";
    c.Payload.Result = "win";
    c.Payload.Kills = 5;
    c.Payload.Losses = 1;
    c.Payload.Assists = 2;
    c.Payload.Score = score;
    // 64 lower-case hex digits pass the digest check; the same length in upper case does not.
    c.Payload.SHA = std::string(64, 'a');
    c.AI = 3;
    c.Total = 8;
    return c;
}

// Takes the outcome before the disposition, the reverse of their order in Attempt, so that
// refusals can leave the disposition out. The last field of Attempt stays empty.
Attempt answer(std::string session, int status, std::string outcome, std::string disposition = "") {
    return Attempt{std::move(session), status, std::move(disposition), std::move(outcome), ""};
}

// A send function that records every body and answers from a script.
struct scriptedSite {
    std::vector<Attempt> answers;
    std::vector<std::string> bodies;
    sendFunction fn() {
        return [this](std::string_view body) {
            bodies.emplace_back(body);
            // With the script used up, the answer is a default Attempt. Unexpected posts therefore
            // do not crash, and they show up as extra entries in bodies.
            Attempt a = answers.empty() ? Attempt{} : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        };
    }
};

// Gives each test a freshly opened journal for owner 42 and player Pilot, in its own temporary
// folder.
class DeliveryTest : public platform::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Result<deliveryJournal> opened = openDeliveryFor(dir_, "42", kMemberPrivateUpload, "Pilot");
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        journal = *opened;
    }
    // A folder that cannot be listed reads as empty, which fails the checks that expect one or two
    // files.
    std::vector<std::string> files() const {
        Result<std::vector<std::string>> names = platform::listDir(journal.dir);
        return names.ok() ? *names : std::vector<std::string>{};
    }
    // Removes the file before creating it again, because the new one is opened exclusively. A
    // failed ASSERT ends only this helper.
    void overwrite(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(platform::removeFile(path).ok());
        Result<platform::File> f = platform::createExclusive(path);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->writeAll(bytes).ok());
        ASSERT_TRUE(f->close().ok());
    }
    deliveryJournal journal;
};

TEST_F(DeliveryTest, OpenRefusesOtherScopesAndOwners) {
    // The cases are an owner with a leading zero, an empty one, one of twenty digits, and a valid
    // owner with another scope.
    for (auto [owner, scope] :
         std::vector<std::pair<std::string, std::string>>{{"042", "member_private_upload"},
                                                          {"", "member_private_upload"},
                                                          {"12345678901234567890", "member_private_upload"},
                                                          {"42", "public"}}) {
        Result<deliveryJournal> opened = openDeliveryFor(dir_, owner, scope, "Pilot");
        ASSERT_FALSE(opened.ok()) << owner << " " << scope;
        EXPECT_EQ(opened.error().text(), "invalid delivery scope");
    }
    // Owner and scope each become a folder level, so journals of different owners or scopes do not
    // share files.
    EXPECT_EQ(journal.dir, platform::joinPath(dir_, "delivery-v1", "42", "member_private_upload"));
}

TEST_F(DeliveryTest, OpenRefusesALinkAtAnyLevel) {
    // Each case links one level of the journal folder to a real folder elsewhere.
    const std::vector<std::vector<std::string>> levels = {
        {"delivery-v1"}, {"delivery-v1", "42"}, {"delivery-v1", "42", "member_private_upload"}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Each case has its own parent folder, so a link made for one level cannot affect the next
        // case or the fixture's journal.
        const std::string parent = path("linked" + std::to_string(i));
        std::string at = parent;
        // Creates real folders for all levels but the last and leaves that name free for the link.
        // For the third case, delivery-v1/42 is real and member_private_upload becomes the link;
        // for the first, the loop does nothing.
        for (std::size_t j = 0; j + 1 < levels[i].size(); ++j) at = platform::joinPath(at, levels[i][j]);
        ASSERT_TRUE(platform::createDirs(at).ok());
        const std::string elsewhere = path("elsewhere" + std::to_string(i));
        ASSERT_TRUE(platform::createDirs(elsewhere).ok());
        if (Status made = testkit::makeDirLink(elsewhere, platform::joinPath(at, levels[i].back())); !made.ok()) {
            // Where links cannot be made, the test is skipped rather than failed.
            GTEST_SKIP() << made.error().text();
        }
        Result<deliveryJournal> opened = openDeliveryFor(parent, "42", kMemberPrivateUpload, "Pilot");
        ASSERT_FALSE(opened.ok()) << levels[i].back();
        EXPECT_EQ(opened.error().text(), "invalid delivery directory");
    }
}

TEST_F(DeliveryTest, ReserveIsOnceAndRefusesAChangedCandidate) {
    Result<deliveryEntry> first = journal.reserve(candidate());
    ASSERT_TRUE(first.ok()) << first.error().text();
    // The digest covers the whole candidate, including the fields outside Payload that are not
    // posted.
    EXPECT_EQ(first->Digest, sha256Hex(replay::candidateJson(candidate())));
    const std::string stored = contents("delivery-v1/42/member_private_upload/00000000000000ab.pending.json");

    Result<deliveryEntry> again = journal.reserve(candidate());
    ASSERT_TRUE(again.ok());
    // Reserving the same candidate again gives back the same entry, so a caller may repeat the
    // call after a restart.
    EXPECT_EQ(*again, *first);

    // Same session, but the score is 1300 instead of 1200, so the candidate no longer matches the
    // pending record.
    Result<deliveryEntry> changed = journal.reserve(candidate("00000000000000ab", 1300));
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().text(), "delivery conflict; original pending record retained");
    // The refusal must not touch what was reserved first: the bytes are unchanged and no second
    // file appears.
    EXPECT_EQ(contents("delivery-v1/42/member_private_upload/00000000000000ab.pending.json"), stored);
    EXPECT_EQ(files(), std::vector<std::string>{"00000000000000ab.pending.json"});
}

TEST_F(DeliveryTest, EntryChecksTheCandidate) {
    replay::Candidate badDigest = candidate();
    // Right length and valid hex, but in upper case, which is refused.
    badDigest.Payload.SHA = std::string(64, 'A');
    replay::Candidate badStart = candidate();
    badStart.Payload.Started = "yesterday";
    replay::Candidate otherPlayer = candidate();
    // Differs from the journal's player only in the case of the first letter, so names are
    // compared exactly.
    otherPlayer.Payload.Player = "pilot";

    EXPECT_EQ(journal.entry(badDigest).error().text(), "invalid replay digest");
    EXPECT_FALSE(journal.entry(badStart).ok());
    EXPECT_EQ(journal.entry(otherPlayer).error().text(), "invalid participation identity");
    EXPECT_EQ(journal.load("ABC").error().text(), "invalid session");
    // A well-formed session that was never reserved reports a missing file, which callers can tell
    // apart from an invalid session.
    EXPECT_TRUE(journal.load("00000000000000ab").error().notExist());
}

TEST_F(DeliveryTest, LostAnswerIsResentByteForByteUntilAcknowledged) {
    Result<deliveryEntry> e = journal.reserve(candidate());
    ASSERT_TRUE(e.ok());
    scriptedSite site;
    // The three answers are no connection, a 200 whose acknowledgement was invalid, and a proper
    // acceptance. Only the third may close the entry.
    site.answers = {answer("", 0, "transport_error"), answer("00000000000000ab", 200, "invalid_ack"),
                    answer("00000000000000ab", 200, "accepted_private", "duplicate")};

    for (int i = 0; i < 2; ++i) {
        auto result = journal.deliver(*e, site.fn(), kNow);
        EXPECT_FALSE(result.error);
        Result<std::optional<deliveryReceipt>> r = journal.receipt(*e);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->has_value()) << "no receipt after attempt " << i;
    }
    auto accepted = journal.deliver(*e, site.fn(), kNow);
    ASSERT_FALSE(accepted.error) << accepted.error->text();
    EXPECT_EQ(accepted.attempt.Disposition, "duplicate");

    // Once closed, nothing is sent again.
    auto closed = journal.deliver(*e, site.fn(), kNow + seconds(60));
    EXPECT_FALSE(closed.error);
    // The closed entry returns the attempt that was accepted earlier, although the script is empty
    // by now.
    EXPECT_EQ(closed.attempt, accepted.attempt);
    // Four deliver calls made three posts.
    ASSERT_EQ(site.bodies.size(), 3u);
    EXPECT_EQ(site.bodies[0], site.bodies[1]);
    EXPECT_EQ(site.bodies[1], site.bodies[2]);
    EXPECT_EQ(site.bodies[0], replay::payloadJson(candidate().Payload));
    // The posted body is the payload alone, so this field must not leak into it from the
    // candidate.
    EXPECT_EQ(site.bodies[0].find("ai_kills_replay"), std::string::npos);

    Result<std::optional<deliveryReceipt>> r = journal.receipt(*e);
    ASSERT_TRUE(r.ok() && r->has_value());
    // The time is that of the accepting call. The later call at kNow plus 60 s did not rewrite the
    // receipt.
    EXPECT_EQ((*r)->ReceivedUTC, "2024-05-01T19:00:00.25Z");
    EXPECT_EQ((*r)->Digest, e->Digest);
}

TEST_F(DeliveryTest, OnlyAValidAcceptanceWritesAReceipt) {
    Result<deliveryEntry> e = journal.reserve(candidate());
    ASSERT_TRUE(e.ok());
    // The first five each break one condition of an acceptance: the session, the status, a known
    // disposition, a disposition at all, and an empty last field. The sixth is a plain 403.
    const std::vector<Attempt> refusals = {
        answer("00000000000000ac", 200, "accepted_private", "stored"),  // another session
        answer("00000000000000ab", 201, "accepted_private", "stored"),
        answer("00000000000000ab", 200, "accepted_private", "queued"),
        answer("00000000000000ab", 200, "accepted_private", ""),
        Attempt{"00000000000000ab", 200, "stored", "accepted_private", "cv_wt_x"},
        answer("00000000000000ab", 403, "unexpected_status"),
    };
    for (const Attempt& refusal : refusals) {
        scriptedSite site;
        site.answers = {refusal};
        auto result = journal.deliver(*e, site.fn(), kNow);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.attempt, refusal);
        // One file means that only the pending record exists. The same entry is used again for
        // each refusal, so none of them may close it.
        EXPECT_EQ(files().size(), 1u) << attemptJson(refusal);
    }
    scriptedSite site;
    // The same entry can still be accepted after six refusals, which shows that they left it open.
    site.answers = {answer("00000000000000ab", 200, "accepted_private", "stored")};
    EXPECT_FALSE(journal.deliver(*e, site.fn(), kNow).error);
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(DeliveryTest, DamagedFilesAreReportedNotTrusted) {
    Result<deliveryEntry> e = journal.reserve(candidate());
    ASSERT_TRUE(e.ok());
    scriptedSite site;
    site.answers = {answer("00000000000000ab", 200, "accepted_private", "stored")};
    ASSERT_FALSE(journal.deliver(*e, site.fn(), kNow).error);
    const std::string receiptPath = journal.receiptPath("00000000000000ab");
    Result<std::string> good = platform::readFile(receiptPath, 65536);
    ASSERT_TRUE(good.ok());

    // Each damaged version starts from the good bytes, so it has exactly one changed value and is
    // still well-formed JSON.
    auto replaced = [&](std::string from, std::string to) {
        std::string bytes = *good;
        size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return bytes.replace(at, from.size(), to);
    };
    for (const std::string& damaged :
         {replaced("\"received_utc\":\"2024-05-01T19:00:00.25Z\"", "\"received_utc\":\"soon\""),
          replaced("\"http_status\":200", "\"http_status\":201")}) {
        overwrite(receiptPath, damaged);
        Result<std::optional<deliveryReceipt>> r = journal.receipt(*e);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "delivery receipt corrupted");
        // A corrupted receipt makes deliver return an error; it is not treated as if there were no
        // receipt yet.
        auto blocked = journal.deliver(*e, site.fn(), kNow);
        ASSERT_TRUE(blocked.error);
    }

    // A pending record edited by hand is not sent.
    const std::string pendingPath = journal.pendingPath("00000000000000ab");
    Result<std::string> pending = platform::readFile(pendingPath, 65536);
    ASSERT_TRUE(pending.ok());
    std::string edited = *pending;
    // The 12 replaced characters are the quoted name, the colon and four digits. The record keeps
    // its length and stays valid JSON, so only a check of its content can notice the edit.
    edited.replace(edited.find("\"score\":1200"), 12, "\"score\":9999");
    overwrite(pendingPath, edited);
    EXPECT_EQ(journal.load("00000000000000ab").error().text(), "delivery record corrupted");
    // The pending file is put back first, so the mismatch comes from the entry's digest alone. The
    // receipt on disk is still the damaged one, so this error also shows that the reservation is
    // checked before the receipt.
    deliveryEntry other = *e;
    other.Digest = std::string(64, '0');
    overwrite(pendingPath, *pending);
    EXPECT_EQ(journal.receipt(other).error().text(), "delivery reservation mismatch");
}

TEST_F(DeliveryTest, CompanionBodiesAreBoundAndReceipted) {
    const std::string body = "{\"session_id\":\"00000000000000ab\",\"kind\":\"lineup\"}";
    // The receipt path is this prefix plus .receipt.json; receiptHash takes the prefix and finds
    // the same file.
    const std::string prefix = path("lineup-00000000000000ab");
    flightDelivery d{body, "00000000000000ab", sha256Hex(body), prefix + ".receipt.json"};

    scriptedSite site;
    flightDelivery wrong = d;
    wrong.Digest = sha256Hex("other");
    EXPECT_EQ(deliverFlightBound(wrong, site.fn(), 65536).error->text(), "flight body digest mismatch");
    // A body one byte over the limit is refused with the same error as a wrong digest.
    EXPECT_EQ(deliverFlightBound(d, site.fn(), body.size() - 1).error->text(), "flight body digest mismatch");
    // Both refusals happen before anything is posted.
    EXPECT_TRUE(site.bodies.empty());

    site.answers = {answer("00000000000000ab", 0, "transport_error")};
    EXPECT_FALSE(deliverFlightBound(d, site.fn(), 65536).error);
    // A lost answer is no error but leaves no receipt, so the body stays due.
    EXPECT_FALSE(receiptHash(prefix, "00000000000000ab", body).delivered);

    site.answers = {answer("00000000000000ab", 200, "accepted_private", "stored")};
    EXPECT_FALSE(deliverFlightBound(d, site.fn(), 65536).error);
    receiptCheck check = receiptHash(prefix, "00000000000000ab", body);
    EXPECT_EQ(check.digest, d.Digest);
    EXPECT_TRUE(check.delivered);
    // One added space changes the digest, so a receipt counts only for the exact bytes that were
    // accepted.
    EXPECT_FALSE(receiptHash(prefix, "00000000000000ab", body + " ").delivered);
    // The right body under another session does not count as delivered either.
    EXPECT_FALSE(receiptHash(prefix, "00000000000000ac", body).delivered);
}

}  // namespace
}  // namespace cv::member::delivery_test
