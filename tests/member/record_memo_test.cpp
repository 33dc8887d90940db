// The ledger and the journal remember records they verified; a file that changes afterwards is
// read and verified again, so a later edit is caught exactly as on the first read.
#include <gtest/gtest.h>

#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "tests/replay/battle_fixture.h"
#include "tests/product_kinds.h"

namespace cv::member::record_memo_test {
namespace {

const Nanos kNow = testfix::instant("2024-05-02T00:00:00Z");
const Nanos kCutoff = testfix::instant("2024-05-01T00:00:00Z");

replay::Candidate candidate(std::int64_t score) {
    replay::Candidate c;
    c.Payload = replay::Payload{"00000000000000ab",
                                "Pilot",
                                "2024-05-01T18:22:05Z",
                                "gamedata/missions/cta/planes/arcade/map.blk",
                                "air_arcade",
                                "matchmaking_candidate",
                                "win",
                                5,
                                1,
                                2,
                                score,
                                std::nullopt,
                                std::string(64, 'a')};
    return c;
}

// Replaces a record's bytes under the same name (only a test or a hand edit does that).
void rewrite(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::removeFile(path).ok());
    ASSERT_TRUE(publishRecord(platform::parentDir(path), platform::baseName(path), bytes).ok());
}

TEST(RecordMemo, EditsAfterAVerifiedReadAreCaught) {
    testfix::ScratchDir scratch;
    Result<trackLedger> ledger =
        openTrackingBuild(scratch.path, Settings{"/replays", "/game"}, kNow, "Pilot", "2.63.0.13", kCutoff);
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();
    ASSERT_TRUE(ledger->observe(candidate(100)).ok());
    Result<deliveryJournal> journal = openDeliveryFor(ledger->dir, "42", kMemberPrivateUpload, "Pilot");
    ASSERT_TRUE(journal.ok());
    ASSERT_TRUE(journal->reserve(candidate(100)).ok());

    // Verified once, then remembered by every copy of the ledger and the journal.
    const trackLedger copy = *ledger;
    const deliveryJournal journalCopy = *journal;
    ASSERT_EQ(ledger->readback()->size(), 1u);
    ASSERT_TRUE(journal->load("00000000000000ab").ok());
    ASSERT_EQ(copy.readback()->size(), 1u);

    const std::string record = platform::joinPath(ledger->dir, trackBytesFor("Pilot", candidate(100))->name);
    rewrite(record, trackBytesFor("Pilot", candidate(100000))->bytes);
    Result<std::vector<trackRow>> rows = copy.readback();
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().text(), "tracking digest mismatch");

    deliveryEntry edited = *journal->entry(candidate(100));
    // The score changed by hand, the digest left as it was. The new size matters: an edit within
    // one tick of the file system's clock, onto a reused file number, would look unchanged.
    edited.Candidate = candidate(100000);
    rewrite(journal->pendingPath("00000000000000ab"), deliveryEntryJson(edited));
    Result<deliveryEntry> loaded = journalCopy.load("00000000000000ab");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text(), "delivery record corrupted");
}

TEST(RecordMemo, ALineupReceiptChangedAfterDeliveryIsCaught) {
    testfix::ScratchDir scratch;
    Result<memberQueue> queue = openMemberQueueBuild(scratch / "state", "cvwtmk.42." + std::string(64, 'e'), "Pilot",
                                                     kNow, Settings{scratch / "Replays", scratch / "Game"}, "2.63.0.13",
                                                     kCutoff, closingKinds(testfix::productTable()));
    ASSERT_TRUE(queue.ok()) << queue.error().text();
    const companionScope scope = companions(*queue);
    const replay::Candidate c = candidate(100);
    ASSERT_TRUE(queue->ledger.observe(c).ok());
    auto accept = [](std::string_view) { return Attempt{"00000000000000ab", 200, "stored", "accepted_private", ""}; };
    ASSERT_FALSE(queue->journal.deliver(*queue->journal.reserve(c), accept, kNow).error);
    const replay::lineupEvidence lineup{"00000000000000ab", "Pilot", c.Payload.SHA, "country_usa", {{0, "p_51d"}}};
    ASSERT_TRUE(replay::saveLineup(queue->ledger.dir, lineup).ok());

    Result<std::vector<lineupDelivery>> due = lineupPending(scope, kNow);
    ASSERT_TRUE(due.ok() && due->size() == 1u);
    ASSERT_FALSE(deliverLineup(accept, (*due)[0]).error);
    ASSERT_TRUE(lineupPending(scope, kNow)->empty()) << "delivered, and now remembered";

    // The receipt now holds another session's acceptance.
    lineupReceipt changed{(*due)[0].Digest, Attempt{"00000000000000cd", 200, "stored", "accepted_private", ""}};
    rewrite((*due)[0].Path, lineupReceiptJson(changed));
    Result<std::vector<lineupDelivery>> again = lineupPending(scope, kNow);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "lineup receipt mismatch");
}

}  // namespace
}  // namespace cv::member::record_memo_test
