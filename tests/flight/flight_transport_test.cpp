// Flight, version 2 flight and expanded HUD bodies: pending only after their parents are
// accepted, frozen on first build, sent as stored, chained by digest, closed by receipts.
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/hud_expanded_pending.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member_evidence.h"
#include "collector/platform/record_file.h"
#include "tests/flight/link_fixture.h"

namespace cv::linktest::flight_transport_test {
namespace {

using member::flightDelivery;

// Ten minutes after the start of the battle; handed to addBattle() along with it.
const Nanos kWritten = kStart + seconds(600);
// file() builds names from this session id, so it has to be the one the rig's battle and journal
// belong to.
const std::string kSession = "0123456789abcdef";

// Plays a server that takes everything. It repeats the session id found in the body, with the 200,
// stored and accepted_private that count as acceptance. The body must be JSON with a session_id
// string, because the parse result is used unchecked.
Attempt acceptAll(std::string_view body) {
    Result<Json> j = parseLenientJson(body);
    return Attempt{(*j)["session_id"].get<std::string>(), 200, "stored", "accepted_private", ""};
}
// Plays a request whose answer never came: no session, status 0 and a transport error.
Attempt lostAnswer(std::string_view) { return Attempt{"", 0, "", "transport_error", ""}; }

// A flight with HUD records: a kill and a damage exchange of the member's P-51D.
std::vector<flightTick> hudFlight() {
    std::vector<flightTick> ticks = usualFlight();
    // Records start at tick 1 with the baseline, so tick 0 has none, and usualFlight() must supply
    // at least 21 ticks. The events go into ticks 5 and 6, which are observed ones.
    for (std::size_t i = 1; i <= 20; ++i) {
        const std::string status = i == 1 ? "baseline" : "observed";
        ticks[i].HUD = hud::hudTick{status, false, {}, std::nullopt};
        ticks[i].hudExpanded = hud::expandedHUDTick{status, false, {}};
    }
    ticks[6].HUD->Events.push_back(hud::hudEvent{11, "kill", "P-51D", "Bf 109 F-4"});
    ticks[5].hudExpanded->Events.push_back(
        hud::expandedHUDEvent{10, "dealt_critical_damage_messages", "P-51D", "Bf 109 F-4", ""});
    return ticks;
}

// Sets up one battle and its journal, but sends nothing. A test moves the chain on itself:
// acceptBattle(), then acceptLineup(), then the pending calls with a delivery after each. The
// tests differ in where they stop or what they disturb in between.
struct deliveryRig : linkRig {
    replay::Candidate battle;

    explicit deliveryRig(bool hud = true) {
        battle = addBattle(battleAt(kStart), kWritten, "b.wrpl");
        journal("a", hud ? hudFlight() : usualFlight());
    }
    // The battle record is reserved in the queue's journal first, and the entry that comes back is
    // what gets delivered. These helpers return void because the ASSERT macros require it.
    void acceptBattle() {
        Result<member::deliveryEntry> reserved = queue.journal.reserve(battle);
        ASSERT_TRUE(reserved.ok());
        ASSERT_FALSE(queue.journal.deliver(*reserved, acceptAll, kNow).error);
    }
    void acceptLineup() {
        Result<std::vector<member::lineupDelivery>> due = member::lineupPending(scope, kNow);
        // Exactly one lineup must be due, since the next line delivers the first entry and nothing
        // else.
        ASSERT_TRUE(due.ok() && due->size() == 1u);
        ASSERT_FALSE(member::deliverLineup(acceptAll, (*due)[0]).error);
    }
    // Links are computed again on every call, so asking twice also checks that the same journal
    // leads to the same bodies. The argument selects version 2 links.
    std::vector<flightCandidateLink> v1() const { return *links(false); }
    std::vector<flightCandidateLink> v2() const { return *links(true); }
    // The version 1 step needs its own links only. The two later ones take both lists, as each of
    // them also checks the version 1 parent.
    Result<std::vector<flightDelivery>> pending1() const { return flight::flightPending(scope, v1(), kNow); }
    Result<std::vector<flightDelivery>> pending2() const { return flight::flightV2Pending(scope, v1(), v2(), kNow); }
    Result<std::vector<flightDelivery>> pendingHUD() const {
        return flight::expandedHUDPending(scope, v1(), v2(), kNow);
    }
    // The name is the prefix, the session id, a dash, the battle's digest and the suffix. The
    // prefix flight-upload- gives the stored version 1 body, and with the suffix .receipt.json its
    // receipt.
    std::string file(std::string_view prefix, std::string_view suffix = ".json") const {
        return platform::joinPath(queue.ledger.dir,
                                  std::string(prefix) + kSession + "-" + battle.Payload.SHA + std::string(suffix));
    }
};

std::size_t count(const Result<std::vector<flightDelivery>>& r) {
    EXPECT_TRUE(r.ok()) << r.error().text();
    // 99 is a count no test expects, so a failed computation cannot pass for an empty list.
    return r.ok() ? r->size() : 99;
}

TEST(FlightDelivery, TheChainFromBattleToExpandedHUD) {
    deliveryRig rig;
    EXPECT_EQ(count(rig.pending1()), 0u) << "battle record not accepted yet";
    rig.acceptBattle();
    EXPECT_EQ(count(rig.pending1()), 0u) << "lineup not accepted yet";
    // Asking for pending bodies is what freezes them, so the two calls above must have left no
    // file behind.
    EXPECT_FALSE(platform::examine(rig.file("flight-upload-")).ok()) << "nothing frozen before it may be sent";
    rig.acceptLineup();

    Result<std::vector<flightDelivery>> first = rig.pending1();
    ASSERT_EQ(count(first), 1u);
    const flightDelivery v1 = (*first)[0];
    EXPECT_EQ(v1.Body, rolltest::readAll(rig.file("flight-upload-"))) << "the stored bytes are posted";
    // The digest covers the exact stored bytes. Receipts and the next link of the chain refer to
    // it.
    EXPECT_EQ(v1.Digest, sha256Hex(v1.Body));
    EXPECT_NE(v1.Body.find(R"("player":"Pilot"})"), std::string::npos) << v1.Body;
    // The one kill is event 11, which hudFlight() put into tick 6.
    EXPECT_NE(v1.Body.find(R"("observed_kills":1)"), std::string::npos) << v1.Body;
    EXPECT_EQ(count(rig.pending2()), 0u) << "version 2 waits for the version 1 receipt";
    EXPECT_EQ(count(rig.pendingHUD()), 0u);

    // A lost answer leaves no receipt; the next computation gives the very same bytes.
    EXPECT_FALSE(member::deliverFlightBound(v1, lostAnswer, flight::kFlightBodyLimit).error);
    ASSERT_EQ(count(rig.pending1()), 1u);
    // The body was frozen by the first call, and links computed anew must not change it.
    EXPECT_EQ((*rig.pending1())[0].Body, v1.Body);
    EXPECT_FALSE(member::deliverFlightBound(v1, acceptAll, flight::kFlightBodyLimit).error);
    EXPECT_EQ(count(rig.pending1()), 0u);

    Result<std::vector<flightDelivery>> second = rig.pending2();
    ASSERT_EQ(count(second), 1u);
    const flightDelivery v2 = (*second)[0];
    // The version 2 body names the digest of the version 1 body, so different version 1 bytes
    // would break the chain here.
    EXPECT_NE(v2.Body.find(R"("v1_evidence_sha256":")" + v1.Digest + "\""), std::string::npos) << v2.Body;
    EXPECT_NE(v2.Body.find(R"("telemetry_version":2,"aircraft":[{"unit_id":"p_51d","identified_state_ticks":20)"),
              std::string::npos)
        << v2.Body;
    EXPECT_EQ(count(rig.pendingHUD()), 0u) << "expanded HUD waits for the version 2 receipt";
    EXPECT_FALSE(member::deliverFlightBound(v2, acceptAll, flight::kFlightV2BodyLimit).error);
    EXPECT_EQ(count(rig.pending2()), 0u);

    Result<std::vector<flightDelivery>> third = rig.pendingHUD();
    ASSERT_EQ(count(third), 1u);
    const flightDelivery expanded = (*third)[0];
    // The same tie one step further: the expanded HUD body names the version 2 digest.
    EXPECT_NE(expanded.Body.find(R"("v2_evidence_sha256":")" + v2.Digest + "\""), std::string::npos);
    EXPECT_NE(expanded.Body.find(R"("hud_version":1,"hud":{"status":"partial_local_observation")"), std::string::npos)
        << expanded.Body;
    EXPECT_EQ(expanded.Body, rolltest::readAll(rig.file("hud-expanded-upload-")));
    EXPECT_FALSE(member::deliverFlightBound(expanded, acceptAll, hud::kExpandedHUDWireLimit).error);
    EXPECT_EQ(count(rig.pendingHUD()), 0u);
    // With the last receipt stored, none of the three steps may offer anything again.
    EXPECT_EQ(count(rig.pending1()), 0u);
    EXPECT_EQ(count(rig.pending2()), 0u);
}

// Rewrites a stored body file (only tests may: the collector never does).
void replaceFile(const std::string& path, const std::string& bytes) {
    // The old file is removed first, so publishRecord() finds the name free.
    ASSERT_TRUE(platform::removeFile(path).ok());
    ASSERT_TRUE(publishRecord(platform::parentDir(path), platform::baseName(path), bytes).ok());
}

TEST(FlightDelivery, StoredBodiesWin) {
    // A stored body that differs only in the capture digest or in legacy unit hints is sent as
    // stored; any other difference means it is never sent.
    struct storedCase {
        // The change is applied to the link from which the stored body is made, and pending tells
        // whether that body should still be offered.
        const char* name;
        std::function<void(flightCandidateLink&)> change;
        bool pending;
    };
    const storedCase cases[] = {
        {"other capture digest", [](flightCandidateLink& l) { l.CaptureHash = std::string(64, 'c'); }, true},
        {"legacy unit hint", [](flightCandidateLink& l) { l.HUD->Units[0].UnitCandidate = "p_51d"; }, true},
        {"other kill count", [](flightCandidateLink& l) { l.HUD->Kills = 2; }, false},
    };
    for (const storedCase& c : cases) {
        SCOPED_TRACE(c.name);
        deliveryRig rig;
        rig.acceptBattle();
        rig.acceptLineup();
        // Only this copy is changed. The rig computes its own links afresh in pending1(), so the
        // stored body and the new computation differ in just the one respect under test.
        flightCandidateLink old = rig.v1()[0];
        ASSERT_TRUE(old.HUD && !old.HUD->Units.empty());
        c.change(old);
        const std::string stored = *flight::flightWireJson(flight::flightWire{old, "Pilot"});
        // Published under the very name the computation uses, and before its first call, which
        // would otherwise freeze a body of its own there.
        ASSERT_TRUE(publishRecord(rig.queue.ledger.dir, platform::baseName(rig.file("flight-upload-")), stored).ok());
        Result<std::vector<flightDelivery>> due = rig.pending1();
        // A body that differs too much is left out of the list quietly; count() would report an
        // error.
        ASSERT_EQ(count(due), c.pending ? 1u : 0u);
        if (c.pending) {
            EXPECT_EQ((*due)[0].Body, stored);
        }
        // This holds in all the cases, also for the body that is refused.
        EXPECT_EQ(rolltest::readAll(rig.file("flight-upload-")), stored) << "never rewritten";
    }
}

TEST(FlightDelivery, ConsistencyErrorsFailTheWholeComputation) {
    {
        deliveryRig rig;
        rig.acceptBattle();
        rig.acceptLineup();
        // The lineup receipt names other bytes.
        const std::string receipt = platform::joinPath(rig.queue.ledger.dir, "aircraft-lineups-v1",
                                                       kSession + "-" + rig.battle.Payload.SHA + ".receipt.json");
        // Session, status and outcome are those of a real acceptance, so the digest alone makes
        // this receipt wrong.
        replaceFile(receipt, member::lineupReceiptJson(member::lineupReceipt{
                                 std::string(64, '0'), Attempt{kSession, 200, "stored", "accepted_private", ""}}));
        Result<std::vector<flightDelivery>> due = rig.pending1();
        ASSERT_FALSE(due.ok());
        EXPECT_EQ(due.error().text(), "flight lineup receipt mismatch");
    }
    {
        deliveryRig rig;
        rig.acceptBattle();
        rig.acceptLineup();
        // The body has to be computed first: the receipt below carries its true digest, which
        // leaves the word rejected as the fault.
        const flightDelivery v1 = (*rig.pending1())[0];
        // A receipt of status 200 that is not an acceptance.
        ASSERT_TRUE(publishRecord(rig.queue.ledger.dir, platform::baseName(rig.file("flight-upload-", ".receipt.json")),
                                  member::lineupReceiptJson(member::lineupReceipt{
                                      v1.Digest, Attempt{kSession, 200, "rejected", "accepted_private", ""}}))
                        .ok());
        // All three steps look at the version 1 receipt, and each must stop with its own message
        // instead of treating the body as unsent. A lost answer is different: it leaves no
        // receipt, and the body stays pending.
        Result<std::vector<flightDelivery>> due = rig.pending1();
        ASSERT_FALSE(due.ok());
        EXPECT_EQ(due.error().text(), "flight receipt mismatch");
        Result<std::vector<flightDelivery>> second = rig.pending2();
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().text(), "v2 parent receipt mismatch");
        Result<std::vector<flightDelivery>> third = rig.pendingHUD();
        ASSERT_FALSE(third.ok());
        EXPECT_EQ(third.error().text(), "expanded HUD v1 receipt mismatch");
    }
    {
        deliveryRig rig;
        rig.acceptBattle();
        rig.acceptLineup();
        std::vector<flightCandidateLink> twice = rig.v1();
        twice.push_back(twice[0]);
        Result<std::vector<flightDelivery>> due = flight::flightPending(rig.scope, twice, kNow);
        ASSERT_FALSE(due.ok());
        EXPECT_EQ(due.error().text(), "duplicate flight candidate");
        // No version 1 body has been accepted in this block. The later steps must still report the
        // duplicate, not return an empty list because their parent is missing.
        Result<std::vector<flightDelivery>> second = flight::flightV2Pending(rig.scope, rig.v1(), twice, kNow);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().text(), "duplicate v2 candidate");
        Result<std::vector<flightDelivery>> third = flight::expandedHUDPending(rig.scope, twice, rig.v2(), kNow);
        ASSERT_FALSE(third.ok());
        EXPECT_EQ(third.error().text(), "duplicate v1 link");
    }
}

TEST(FlightDelivery, LinksThatAreNotSent) {
    deliveryRig rig;
    rig.acceptBattle();
    rig.acceptLineup();
    const std::vector<flightCandidateLink> fresh = rig.v1();
    struct skipCase {
        const char* name;
        std::function<void(flightCandidateLink&)> change;
    };
    // Each case spoils one property of a link that could otherwise be sent. Such a link is passed
    // over without an error, unlike the contradictions in the test above.
    const skipCase cases[] = {
        {"still open", [](flightCandidateLink& l) { l.closed = false; }},
        {"held", [](flightCandidateLink& l) { l.Status = "held_unmatched"; }},
        {"other results", [](flightCandidateLink& l) { l.BaseHash = std::string(64, 'f'); }},
        {"official", [](flightCandidateLink& l) { l.Official = true; }},
        {"aircraft outside the lineup", [](flightCandidateLink& l) { l.Units[0].Unit = "bf_109f_4"; }},
    };
    for (const skipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the unspoiled links each time, so the changes do not add up.
        std::vector<flightCandidateLink> links = fresh;
        c.change(links[0]);
        EXPECT_EQ(count(flight::flightPending(rig.scope, links, kNow)), 0u);
    }
    EXPECT_FALSE(platform::examine(rig.file("flight-upload-")).ok()) << "a skipped body is not frozen";

    // Bodies of 8192 bytes go, of 8193 bytes do not: grown through the HUD labels.
    auto sized = [&](std::size_t target) {
        std::vector<flightCandidateLink> links = fresh;
        flightCandidateLink& l = links[0];
        hud::hudUnitObservation label = l.HUD->Units[0];
        // The copies push the body past the target. Entries are then removed until it fits, and
        // the last label is filled up one byte per x: a body of 8150 bytes gets 42 of them to
        // reach 8192.
        for (int i = 0; i < 80; ++i) l.HUD->Units.push_back(label);
        std::string body = *flight::flightWireJson(flight::flightWire{l, "Pilot"});
        while (body.size() > target) {
            l.HUD->Units.pop_back();
            body = *flight::flightWireJson(flight::flightWire{l, "Pilot"});
        }
        l.HUD->Units.back().Label += std::string(target - body.size(), 'x');
        EXPECT_EQ(flight::flightWireJson(flight::flightWire{l, "Pilot"})->size(), target);
        return links;
    };
    // The oversized body goes first, while no file exists yet. The 8192 byte body freezes one,
    // after which the check for a missing file would be meaningless.
    EXPECT_EQ(count(flight::flightPending(rig.scope, sized(8193), kNow)), 0u);
    EXPECT_FALSE(platform::examine(rig.file("flight-upload-")).ok());
    EXPECT_EQ(count(flight::flightPending(rig.scope, sized(8192), kNow)), 1u);
}

TEST(FlightDelivery, ExpandedBodyLimit) {
    deliveryRig rig;
    rig.acceptBattle();
    rig.acceptLineup();
    // An expanded body is offered only after both parents have their receipts, so these two
    // deliveries come before the size is tested.
    ASSERT_FALSE(member::deliverFlightBound((*rig.pending1())[0], acceptAll, flight::kFlightBodyLimit).error);
    ASSERT_FALSE(member::deliverFlightBound((*rig.pending2())[0], acceptAll, flight::kFlightV2BodyLimit).error);
    const std::vector<flightCandidateLink> v1 = rig.v1(), fresh = rig.v2();
    // An expanded body of exactly `target` bytes, grown through its aircraft labels.
    auto sized = [&](std::size_t target) {
        std::vector<flightCandidateLink> links = fresh;
        hud::expandedHUDLink& summary = *links[0].hudExpanded;
        const hud::expandedHUDUnit label = summary.Units[0];
        // The labels are distinct, L1000 to L1399, and 85 characters long. 400 of them make 34000
        // characters, more than either target, so the loop below has something to trim.
        for (int i = 0; i < 400; ++i) {
            hud::expandedHUDUnit more = label;
            more.Label = "L" + std::to_string(1000 + i) + std::string(80, 'x');
            summary.Units.push_back(more);
        }
        // The digest here is a filler of 64 characters, as long as a real one in hex, so the size
        // measured matches that of the body built later.
        hud::expandedHUDWire wire{
            kSession, "Pilot", rig.battle.Payload.SHA, std::string(64, '0'), links[0].CaptureHash, 1, summary,
            false,    false};
        std::size_t bytes = hud::expandedHUDWireJson(wire)->size();
        while (bytes > target) {
            summary.Units.pop_back();
            // The wire gets the trimmed summary again before each measurement; without this the
            // size would not fall and the loop would not end properly.
            wire.HUD = summary;
            bytes = hud::expandedHUDWireJson(wire)->size();
        }
        summary.Units.back().Label += std::string(target - bytes, 'y');
        wire.HUD = summary;
        EXPECT_EQ(hud::expandedHUDWireJson(wire)->size(), target);
        return links;
    };
    // One byte over the limit yields nothing and stores nothing, and the limit itself is still
    // accepted. The order matters, as the second call freezes a body.
    EXPECT_EQ(count(flight::expandedHUDPending(rig.scope, v1, sized(32769), kNow)), 0u);
    EXPECT_FALSE(platform::examine(rig.file("hud-expanded-upload-")).ok()) << "an oversized body is not frozen";
    Result<std::vector<flightDelivery>> due = flight::expandedHUDPending(rig.scope, v1, sized(32768), kNow);
    ASSERT_EQ(count(due), 1u);
    EXPECT_EQ((*due)[0].Body.size(), 32768u);
}

TEST(FlightDelivery, SameFlightSegment) {
    deliveryRig rig;
    const flightCandidateLink a = rig.v1()[0];
    const flightCandidateLink b = rig.v2()[0];
    // Shows that the comparison has something to overlook: the version 1 and version 2 links of
    // one flight carry different capture digests.
    EXPECT_NE(a.CaptureHash, b.CaptureHash);
    EXPECT_TRUE(flight::sameFlightSegment(a, b)) << "capture digests and HUD summaries aside";
    flightCandidateLink other = b;
    other.Valid += 1;
    EXPECT_FALSE(flight::sameFlightSegment(a, other));
    // Back to the matching link before each change, so a single field accounts for each mismatch.
    other = b;
    other.closed = false;
    EXPECT_FALSE(flight::sameFlightSegment(a, other));
    other = b;
    other.Ranking = true;
    EXPECT_FALSE(flight::sameFlightSegment(a, other));
}

TEST(FlightDelivery, ExpandedSummaryWithoutLabelsIsNotUploaded) {
    deliveryRig rig(false);  // no HUD records at all
    ASSERT_FALSE(rig.v2()[0].hudExpanded.has_value());
    {
        // Polls but no aircraft labels: the member scope drops the summary.
        linkRig plain;
        plain.addBattle(battleAt(kStart), kWritten, "b.wrpl");
        std::vector<flightTick> ticks = usualFlight();
        // The records run from baseline to observed but hold no events, and events are where
        // aircraft labels come from.
        for (std::size_t i = 1; i <= 20; ++i)
            ticks[i].hudExpanded = hud::expandedHUDTick{i == 1 ? "baseline" : "observed", false, {}};
        plain.journal("a", ticks);
        // Without a summary on the version 2 link there is nothing to build an expanded HUD body
        // from.
        EXPECT_FALSE(plain.linkOf(kSession, true).hudExpanded.has_value());
    }
}

}  // namespace
}  // namespace cv::linktest::flight_transport_test
