// Exactly-once delivery against the site simulator over real HTTPS: the site stores the record
// but its answer is lost, again and again, until one answer gets through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/delivery.h"
#include "collector/member/member_key.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"
#include "testkit/site_sim.h"
#include "tests/product_kinds.h"
#include "tests/platform/temp_dir.h"

namespace cv::member::delivery_site_test {
namespace {

// Returns the same values on every call, so the test can call it again at the end to work out the
// expected body.
replay::Candidate battle() {
    replay::Candidate c;
    c.Payload.Session = "00000000005e55aa";
    c.Payload.Player = "Pi<l>ot";
    c.Payload.Started = "2026-12-18T20:15:00Z";
    c.Payload.Mission = "gamedata/missions/cta/planes/arcade/map.blk";
    c.Payload.Mode = "air_arcade";
    c.Payload.Kind = "matchmaking_candidate";
    c.Payload.Result = "win";
    c.Payload.Kills = 4;
    c.Payload.Losses = 1;
    c.Payload.SHA = sha256Hex("results");
    // AI and Total sit outside Payload, so they are not part of the body that is compared with the
    // site's log.
    c.AI = 2;
    c.Total = 6;
    return c;
}

class DeliverySiteTest : public platform::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The simulator has to run before its CA can be trusted or a client can be given its
        // address. It gets the key prefix and product kinds from the program's own definitions, so
        // both sides agree on them.
        ASSERT_TRUE(site.start(std::string(memberKeyPrefix()), testfix::productKindsJson(), why)) << why;
        ASSERT_TRUE(site.trustCa());
    }
    void TearDown() override {
        // The site process is stopped before the base class does its own teardown.
        site.stop();
        TempDirTest::TearDown();
    }
    // Needs a started site. Outside Windows the client is told which CA file to use.
    siteClient client() {
#ifdef _WIN32
        return newClient(site.baseUrl());  // the CA is in the system store now
#else
        return newClient(site.baseUrl(), site.caUnixPath());
#endif
    }
    testkit::SiteSimProcess site;
    std::string why;
};

TEST_F(DeliverySiteTest, LostAcknowledgementsEndInOneReceiptAndOneStoredRecord) {
    // The player given here must match the one in battle(), or the journal would refuse the
    // candidate.
    Result<deliveryJournal> journal = openDeliveryFor(dir_, "42", kMemberPrivateUpload, "Pi<l>ot");
    ASSERT_TRUE(journal.ok()) << journal.error().text();
    Result<deliveryEntry> entry = journal->reserve(battle());
    ASSERT_TRUE(entry.ok()) << entry.error().text();

    siteClient c = client();
    const std::string key = std::string(memberKeyPrefix()) + ".42." + std::string(64, 'd');
    const std::string url = memberBattlesUrl(c);
    // Counts posts on the client side, to be compared with the number of requests the site logged.
    int sends = 0;
    sendFunction post = [&](std::string_view body) {
        ++sends;
        return postMember(c, url, body, key, std::string_view("2.63.0.13"));
    };

    // From here on the site stores what it gets but drops its answer, so the client cannot tell
    // whether the record arrived.
    site.control(Json{{"battles", Json{{"lose_answer", true}}}});
    for (int attempt = 0; attempt < 3; ++attempt) {
        deliveryJournal::delivered lost = journal->deliver(*entry, post, *parseRfc3339("2026-12-20T10:00:00Z"));
        // A lost answer is an outcome of the attempt, not an error of the journal. No receipt is
        // written, so the entry stays open for another try.
        EXPECT_FALSE(lost.error);
        EXPECT_EQ(lost.attempt.Outcome, "transport_error");
        Result<std::optional<deliveryReceipt>> none = journal->receipt(*entry);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
    }
    // An empty object lifts the fault, so the next answer gets through.
    site.control(Json::object());
    deliveryJournal::delivered accepted = journal->deliver(*entry, post, *parseRfc3339("2026-12-20T10:01:00Z"));
    ASSERT_FALSE(accepted.error) << accepted.error->text();
    // The site already stored the record on an earlier attempt, and the journal takes duplicate as
    // an acceptance just like stored.
    EXPECT_EQ(accepted.attempt.Disposition, "duplicate");
    // Closed: a later delivery sends nothing.
    EXPECT_FALSE(journal->deliver(*entry, post, *parseRfc3339("2026-12-20T10:02:00Z")).error);
    // Three lost attempts and one accepted make four; the fifth deliver call posted nothing.
    EXPECT_EQ(sends, 4);

    std::vector<Json> log = site.requests();
    // An ASSERT, because the loop and the checks below use log.front().
    ASSERT_EQ(log.size(), 4u);
    int stored = 0;
    for (const Json& r : log) {
        EXPECT_EQ(r["body_sha256"], log.front()["body_sha256"]) << "every attempt sends the same bytes";
        // A request without a disposition falls back to null, which does not equal stored and adds
        // 0.
        stored += r.value("disposition", Json()) == "stored" ? 1 : 0;
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(log.front()["body"], replay::payloadJson(battle().Payload));

    Result<std::vector<std::string>> files = platform::listDir(journal->dir);
    ASSERT_TRUE(files.ok());
    // The pending record stays beside the receipt after delivery, and no other file is left in the
    // folder.
    EXPECT_EQ(*files, (std::vector<std::string>{"00000000005e55aa.pending.json", "00000000005e55aa.receipt.json"}));
}

}  // namespace
}  // namespace cv::member::delivery_site_test
