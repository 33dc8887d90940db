/*
 * Seeds a member's state with tracked battles and their lineups, then follows a lineup from
 * listing to receipt. lineupPending gives the deliveries still due, lineupBody builds the bytes to
 * upload, and deliverLineup sends them through a callback and closes the delivery with a receipt.
 * Listing again afterwards shows what that receipt, or a file that contradicts the battle, does to
 * the result.
 */
#include <gtest/gtest.h>

#include "collector/member/lineup_transport.h"
#include "tests/member/companion_fixture.h"

namespace cv::member::testing {
namespace {

using LineupTransportTest = CompanionTest;

TEST_F(LineupTransportTest, ALineupWaitsForItsBattleReceipt) {
    track(battle("00000000000000a1"), false);
    track(battle("00000000000000a2"), true);
    Result<std::vector<lineupDelivery>> due = lineupPending(scope, kScopeNow);
    ASSERT_TRUE(due.ok()) << due.error().text();
    ASSERT_EQ(due->size(), 1u);
    EXPECT_EQ((*due)[0].Detail.Session, "00000000000000a2");
    // Path names the receipt that delivery will write, not the stored lineup, which has the same
    // stem but ends in plain .json.
    EXPECT_EQ((*due)[0].Path,
              platform::joinPath(lineupFolder(), "00000000000000a2-" + sha256Hex("00000000000000a2") + ".receipt.json"));

    // Outside the scope's window (a battle from the future) nothing is listed.
    EXPECT_TRUE(lineupPending(scope, kScopeCutoff)->empty());
    // The time is the one that listed a battle above, so an empty list here comes from the active
    // callback alone.
    companionScope inactive = scope;
    inactive.active = [](Nanos) { return false; };
    EXPECT_TRUE(lineupPending(inactive, kScopeNow)->empty());
}

TEST_F(LineupTransportTest, BodyIsPlainWhileTheStoredFileIsEscaped) {
    replay::Candidate c = battle("00000000000000b1");
    track(c, true);
    Result<std::string> body = lineupBody(lineupOf(c));
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "{\"session_id\":\"00000000000000b1\",\"player\":\"Pi&lot\",\"base_results_sha256\":\"" +
                         c.Payload.SHA +
                         "\",\"research_tree_id\":\"country_usa\",\"selected_lineup\":[{\"slot\":0,\"unit_id\":"
                         "\"p-51d-5\"},{\"slot\":3,\"unit_id\":\"f4u-1a\"}]}");
    Result<std::string> stored =
        platform::readFile(platform::joinPath(lineupFolder(), "00000000000000b1-" + c.Payload.SHA + ".json"), 65536);
    ASSERT_TRUE(stored.ok());
    // The file's bytes differ from the body's, so a digest of the upload has to be taken over
    // lineupBody and not over the stored file.
    EXPECT_NE(stored->find("Pi\\u0026lot"), std::string::npos);
}

TEST_F(LineupTransportTest, DeliveryIsClosedByOneReceipt) {
    track(battle("00000000000000c1"), true);
    lineupDelivery x = (*lineupPending(scope, kScopeNow))[0];

    int sends = 0;
    auto busy = [&](std::string_view) {
        ++sends;
        return Attempt{"00000000000000c1", 429, "", "unexpected_status", ""};
    };
    // A 429 is an answer, not a failure of the delivery: no error comes back, and no receipt is
    // kept.
    EXPECT_FALSE(deliverLineup(busy, x).error);
    EXPECT_EQ(lineupPending(scope, kScopeNow)->size(), 1u) << "a refused upload leaves the lineup due";

    auto accept = [&](std::string_view body) {
        ++sends;
        return acceptAll(body);
    };
    EXPECT_FALSE(deliverLineup(accept, x).error);
    EXPECT_TRUE(lineupPending(scope, kScopeNow)->empty());
    // A second delivery racing the first finds the receipt and succeeds.
    EXPECT_FALSE(deliverLineup(accept, x).error);
    // One refused send, one accepted and one repeat make three: the repeat did post again even
    // though a receipt was already there.
    EXPECT_EQ(sends, 3);

    lineupDelivery stale = x;
    // The digest is checked against the body before the callback runs, so the count of sends stays
    // at three.
    stale.Digest = std::string(64, '0');
    auto result = deliverLineup(accept, stale);
    EXPECT_EQ(result.error->text(), "lineup digest mismatch");
    EXPECT_EQ(sends, 3);
}

TEST_F(LineupTransportTest, InconsistentFilesStopTheListing) {
    replay::Candidate c = battle("00000000000000d1");
    track(c, true);
    const std::string file = platform::joinPath(lineupFolder(), "00000000000000d1-" + c.Payload.SHA + ".json");
    const std::string receipt =
        platform::joinPath(lineupFolder(), "00000000000000d1-" + c.Payload.SHA + ".receipt.json");
    // createExclusive needs the name to be free, hence the removal first. Its result is dropped
    // because the receipt does not exist yet when it is first written.
    auto replaceFile = [](const std::string& path, const std::string& bytes) {
        (void)platform::removeFile(path);
        Result<platform::File> f = platform::createExclusive(path);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->writeAll(bytes).ok());
        ASSERT_TRUE(f->close().ok());
    };

    // Each case breaks one rule: the player must match the battle's letter for letter, slots must
    // ascend (here 3 comes before 0), and a unit name may not hold capitals.
    replay::lineupEvidence otherCase = lineupOf(c);
    otherCase.Player = "pi&lot";
    replay::lineupEvidence unordered = lineupOf(c);
    std::swap(unordered.Slots[0], unordered.Slots[1]);
    replay::lineupEvidence badUnit = lineupOf(c);
    badUnit.Slots[0].Unit = "P-51";
    const std::vector<std::pair<replay::lineupEvidence, std::string>> cases = {
        {otherCase, "lineup sidecar mismatch"},
        {unordered, "invalid lineup slot"},
        {badUnit, "invalid lineup slot"},
    };
    for (const auto& [lineup, message] : cases) {
        replaceFile(file, replay::lineupJson(lineup));
        Result<std::vector<lineupDelivery>> due = lineupPending(scope, kScopeNow);
        ASSERT_FALSE(due.ok());
        EXPECT_EQ(due.error().text(), message);
    }

    // The good lineup goes back first, and the receipt carries the right digest, so the foreign
    // session in its attempt is the only thing left to refuse.
    replaceFile(file, replay::lineupJson(lineupOf(c)));
    const std::string digest = sha256Hex(*lineupBody(lineupOf(c)));
    replaceFile(receipt, lineupReceiptJson(lineupReceipt{
                             digest, Attempt{"00000000000000ff", 200, "stored", "accepted_private", ""}}));
    EXPECT_EQ(lineupPending(scope, kScopeNow).error().text(), "lineup receipt mismatch");
}

}  // namespace
}  // namespace cv::member::testing
