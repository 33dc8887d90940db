/*
 * Drives the companion sender tick by tick with hand-picked times and checks which upload goes
 * out, when flight evidence is searched for, and what a refusal changes. Battles, lineups and
 * receipts are real files from the shared fixture, while flight evidence comes from fixed lists
 * placed into a copy of the product's evidence table. A recording site stands in for the network
 * and notes the kind of each post. The sender keeps its state between ticks, so the order of ticks
 * and their time offsets within a test matter.
 */
#include <gtest/gtest.h>

#include "collector/member/evidence_table.h"
#include "collector/member/member_evidence.h"
#include "tests/member/companion_fixture.h"
#include "tests/product_kinds.h"

namespace cv::member::testing {
namespace {

// Flight evidence as the flight subsystem would report it: the product's evidence table with the
// finders of the flight rows answering fixed pending lists, counting scans.
class fixedFlights {
public:
    // Pending items for each flight kind. The finders do not look at receipts, so a test removes
    // an item itself to show that it was delivered.
    std::vector<flightDelivery> v1, v2, hud;
    int scans = 0;

    // Copies the product table and replaces only the finder of the three flight rows; other rows
    // keep theirs. The finders hold pointers into this object, so it must outlive the returned
    // table.
    evidenceTable table() {
        evidenceTable rows = product_.table;
        for (evidenceKind& row : rows) {
            std::vector<flightDelivery>* list = row.kind == "flight"         ? &v1
                                                : row.kind == "flight-v2"    ? &v2
                                                : row.kind == "hud-expanded" ? &hud
                                                                             : nullptr;
            if (list == nullptr) continue;
            // Only the flight row counts, so a pass that asks all three finders adds one to scans,
            // not three.
            const bool scan = row.kind == "flight";
            const std::size_t limit = row.bodyLimit;
            // The list is captured by pointer, so edits made to v1, v2 or hud after the table was
            // built show up in the next scan. The body limit is copied from the row.
            row.pending = [this, list, scan, limit](const companionScope&, const std::string&,
                                                    Nanos) -> Result<std::vector<dueUpload>> {
                if (scan) ++scans;
                std::vector<dueUpload> due;
                for (const flightDelivery& item : *list) {
                    // The item is captured by value, so the upload stays valid after the loop ends
                    // or the test erases the item from its list.
                    due.push_back(dueUpload{item.Session, [item, limit](const sendFunction& post) {
                                                return deliverFlightBound(item, post, limit);
                                            }});
                }
                return due;
            };
        }
        return rows;
    }

private:
    testfix::productKinds product_;
};

// The digest is computed from the very body returned, as deliverFlightBound refuses a body that
// does not match its digest.
flightDelivery flightBody(const std::string& folder, const std::string& session) {
    std::string body = "{\"session_id\":\"" + session + "\"}";
    return flightDelivery{body, session, sha256Hex(body),
                          platform::joinPath(folder, "flight-" + session + ".receipt.json")};
}

// Answers with a status the test can change between ticks. The function from fn() points back to
// this object, so it reads the current status at each post.
struct recordingSite {
    int status = 200;
    std::vector<std::string> kinds;
    kindSendFunction fn() {
        return [this](std::string_view kind, std::string_view body) {
            // The kind is recorded before the answer is chosen, so refused posts appear in the
            // list too.
            kinds.emplace_back(kind);
            if (status == 200) return acceptAll(body);
            Result<Json> j = parseLenientJson(body);
            return Attempt{(*j)["session_id"].get<std::string>(), status, "", "unexpected_status", ""};
        };
    }
};

// Starts each test with the lineup-only table; a test that needs flights calls serveFlights(). The
// sender holds a pointer to the table in use, which is why both tables are members and not locals.
class CompanionSenderTest : public CompanionTest {
protected:
    std::function<bool()> always = [] { return true; };
    void SetUp() override {
        CompanionTest::SetUp();
        sender.kinds = &lineupsOnly;
    }
    // The flight rows join the lineup's.
    void serveFlights() {
        // Built when called, but later changes to the flight lists still reach it through the
        // captured pointers.
        table = flights.table();
        sender.kinds = &table;
    }
    memberCompanionSender sender;
    fixedFlights flights;
    evidenceTable lineupsOnly = evidenceTableOf({});
    evidenceTable table;
};

// Traces one lineup and two flights. At 0 s the lineup goes and no scan runs; at 5 s the first
// scan runs and sends one flight; at 10 s nothing is due; at 65 s, 60 s after that scan, the next
// one finds the second flight.
TEST_F(CompanionSenderTest, LineupsComeFirstAndTheFlightScanRunsOnceAMinute) {
    track(battle("00000000000000a1"), true);
    flights.v1 = {flightBody(dir_, "00000000000000f1"), flightBody(dir_, "00000000000000f2")};
    serveFlights();
    recordingSite site;

    senderTick first = sender.tick(scope, path("Replays"), kScopeNow, always, site.fn());
    EXPECT_TRUE(first.sent);
    EXPECT_EQ(site.kinds, std::vector<std::string>{"lineup"});
    EXPECT_EQ(flights.scans, 0) << "no flight scan in a pass that served a lineup";

    senderTick second = sender.tick(scope, path("Replays"), kScopeNow + seconds(5), always, site.fn());
    EXPECT_TRUE(second.sent);
    EXPECT_EQ(flights.scans, 1);
    senderTick third = sender.tick(scope, path("Replays"), kScopeNow + seconds(10), always, site.fn());
    // One scan leads to one flight upload here, even though the list held two items.
    EXPECT_FALSE(third.sent) << "the second flight waits for the next scan";
    EXPECT_EQ(flights.scans, 1);
    flights.v1.erase(flights.v1.begin());  // the first one now has its receipt
    senderTick fourth = sender.tick(scope, path("Replays"), kScopeNow + seconds(65), always, site.fn());
    EXPECT_TRUE(fourth.sent);
    EXPECT_EQ(site.kinds, (std::vector<std::string>{"lineup", "flight", "flight"}));
}

// While a long history's first pass reads its open battles a batch a tick, each batch gets its
// flight scan on the tick that reads it (once its lineup has gone); after the pass, once a minute.
TEST_F(CompanionSenderTest, EachBatchOfTheFirstPassHasItsFlightScan) {
    for (const char* session : {"00000000000000a1", "00000000000000a2", "00000000000000a3"})
        track(battle(session), true);
    // Set after the battles are tracked, with a batch size of one, so three battles need three
    // batches.
    queue.ledger.shared->batches = openBatches(1);
    serveFlights();
    recordingSite site;
    std::vector<int> scans;
    for (int i = 0; i <= 6; ++i) {
        {
            // The inner braces end this object's life before endTick() is called below.
            ledgerTick shared(queue.ledger);
            (void)sender.tick(scope, path("Replays"), kScopeNow + seconds(5 * i), always, site.fn());
        }
        queue.ledger.shared->batches.endTick();  // the worker's tick end
        scans.push_back(flights.scans);
    }
    // Even ticks 0, 2 and 4 send a lineup, and odd ticks 1, 3 and 5 scan for the batch just read.
    // Tick 6 comes 5 s after the last scan with the pass complete, so the count stays at 3. The
    // flight lists are empty, so scans leave no posts.
    EXPECT_EQ(scans, (std::vector<int>{0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(site.kinds, (std::vector<std::string>{"lineup", "lineup", "lineup"}));
    EXPECT_TRUE(queue.ledger.shared->batches.done());
    (void)sender.tick(scope, path("Replays"), kScopeNow + seconds(25 + 60), always, site.fn());
    // The last scan ran on tick 5, at 25 s, so the minute is up at 85 s.
    EXPECT_EQ(flights.scans, 4);
}

// A refused post still counts as sent, since the flag tells that something was posted and not that
// it was accepted.
TEST_F(CompanionSenderTest, A429DelaysOnlyThatItemForFifteenMinutes) {
    flights.v1 = {flightBody(dir_, "00000000000000f1")};
    flights.hud = {flightBody(dir_, "00000000000000f3")};
    serveFlights();
    recordingSite site;
    site.status = 429;
    ASSERT_TRUE(sender.tick(scope, "", kScopeNow, always, site.fn()).sent);
    // The hold is stored under a key made of kind and session, which is why another item can still
    // go out meanwhile.
    EXPECT_EQ(sender.next[companionItemKey("flight", "00000000000000f1")], kScopeNow + seconds(15 * 60));

    site.status = 200;
    ASSERT_TRUE(sender.tick(scope, "", kScopeNow + seconds(60), always, site.fn()).sent);
    // At 60 s a new scan is due. The flight is held until 900 s, so the hud item takes the turn.
    EXPECT_EQ(site.kinds, (std::vector<std::string>{"flight", "hud-expanded"}));
    flights.hud.clear();  // delivered
    // 14 minutes is 840 s, still short of 900 s, and with the hud list empty nothing else is left
    // to send.
    EXPECT_FALSE(sender.tick(scope, "", kScopeNow + seconds(14 * 60), always, site.fn()).sent);
}

// The lineup takes the 403, and the flight that never failed is stopped as well.
TEST_F(CompanionSenderTest, A403DisablesEveryCompanionUploadForTheRun) {
    track(battle("00000000000000a1"), true);
    flights.v1 = {flightBody(dir_, "00000000000000f1")};
    serveFlights();
    recordingSite site;
    site.status = 403;
    ASSERT_TRUE(sender.tick(scope, "", kScopeNow, always, site.fn()).sent);
    EXPECT_TRUE(sender.disabled);
    site.status = 200;
    // The ticks are a minute apart, so the scan interval cannot be the reason that nothing is
    // sent.
    for (int minute = 1; minute < 5; ++minute) {
        EXPECT_FALSE(sender.tick(scope, "", kScopeNow + seconds(60 * minute), always, site.fn()).sent);
    }
    EXPECT_EQ(site.kinds.size(), 1u);
}

TEST_F(CompanionSenderTest, AGuardThatTurnsFalseBeforePostingLeavesNoTrace) {
    track(battle("00000000000000a1"), true);
    recordingSite site;
    int checks = 0;
    // The guard is looked at more than once in a tick; the second look comes before the post and
    // stops it.
    auto turning = [&] { return ++checks == 1; };  // true for the first look only
    senderTick tick = sender.tick(scope, "", kScopeNow, turning, site.fn());
    EXPECT_FALSE(tick.sent);
    EXPECT_TRUE(site.kinds.empty());
    // An entry here would hold the item back. With none, the next tick at the same time can send
    // the lineup.
    EXPECT_TRUE(sender.next.empty());
    EXPECT_TRUE(sender.tick(scope, "", kScopeNow, always, site.fn()).sent);
}

TEST_F(CompanionSenderTest, FindingErrorsAreReturned) {
    replay::Candidate c = battle("00000000000000a1");
    track(c, true);
    const std::string file = platform::joinPath(lineupFolder(), "00000000000000a1-" + c.Payload.SHA + ".json");
    // The saved lineup is removed first because its replacement is created exclusively under the
    // same name.
    ASSERT_TRUE(platform::removeFile(file).ok());
    replay::lineupEvidence wrong = lineupOf(c);
    // The valid lineup has country_usa here. Only this field differs, so session, player and SHA
    // still match the battle.
    wrong.Country = "usa";
    Result<platform::File> f = platform::createExclusive(file);
    ASSERT_TRUE(f.ok() && f->writeAll(replay::lineupJson(wrong)).ok() && f->close().ok());
    recordingSite site;
    senderTick tick = sender.tick(scope, "", kScopeNow, always, site.fn());
    // The finder's failure comes back in the tick result, with sent left false, and does not look
    // like a tick with nothing to do.
    ASSERT_TRUE(tick.error);
    EXPECT_EQ(tick.error->text(), "lineup sidecar mismatch");
    EXPECT_FALSE(tick.sent);
}

}  // namespace
}  // namespace cv::member::testing
