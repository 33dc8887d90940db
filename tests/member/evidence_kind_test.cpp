// The evidence table: the product's rows in the order the chain is served, the faults the table
// check catches, and a kind that is nothing but a row and its producer flowing through the
// companion sender, the transport and the site simulator.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/sha256.h"
#include "collector/member/evidence_table.h"
#include "collector/member/member_evidence.h"
#include "collector/member/member_key.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"
#include "testkit/site_sim.h"
#include "tests/member/companion_fixture.h"
#include "tests/product_kinds.h"

namespace cv::member::testing {
namespace {

TEST(EvidenceTable, TheProductChainInServingOrder) {
    const evidenceTable& table = testfix::productTable();
    ASSERT_TRUE(checkEvidenceTable(table).ok()) << checkEvidenceTable(table).error().text();
    struct row {
        std::string kind, parent, label, route;
        std::size_t limit;
        evidenceServer server;
        bool retires;
    };
    const std::vector<row> want = {
        {"battles", "", "Battle", "/wp-json/cv-wt/v1/member/battles", 0, evidenceServer::battle, false},
        {"lineup", "battles", "Lineup", "/wp-json/cv-wt/v1/member/lineup", 0, evidenceServer::everyPass, true},
        {"flight", "lineup", "Flight V1", "/wp-json/cv-wt/v1/member/flight", 8192, evidenceServer::flightScan, true},
        {"flight-v2", "flight", "Flight V2", "/wp-json/cv-wt/v1/member/flight-v2", 32768, evidenceServer::flightScan,
         true},
        {"hud-expanded", "flight-v2", "HUD", "/wp-json/cv-wt/v1/member/hud-expanded", 32768, evidenceServer::flightScan,
         true},
        {"replay-credit", "lineup", "Replay Credit", "/wp-json/cv-wt/v1/member/replay-credit", 32768,
         evidenceServer::ownSender, false},
    };
    ASSERT_EQ(table.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].kind);
        EXPECT_EQ(table[i].kind, want[i].kind);
        EXPECT_EQ(table[i].parent, want[i].parent);
        EXPECT_EQ(table[i].label, want[i].label);
        EXPECT_EQ(table[i].route, want[i].route);
        EXPECT_EQ(table[i].bodyLimit, want[i].limit);
        EXPECT_EQ(table[i].server, want[i].server);
        EXPECT_EQ(static_cast<bool>(table[i].retires), want[i].retires);
    }
    EXPECT_EQ(table[2].policy.disable, (std::vector<int>{401, 403}));
    EXPECT_EQ(table[5].policy.disable, (std::vector<int>{401, 403, 404}));
    EXPECT_EQ(table[5].policy.hold, (std::vector<int>{400, 409}));
    EXPECT_EQ(table[5].heldLine, "Replay credit candidate held; existing data retained.");
    EXPECT_EQ(kindLabel(table, "flight-v2"), "Flight V2");
    EXPECT_EQ(kindLabel(table, "other"), "other") << "a kind without a row is its own label";
}

TEST(EvidenceTable, TheCheckFindsEachFaultOfARow) {
    struct faultCase {
        const char* name;
        std::function<void(evidenceTable&)> spoil;
    };
    auto at = [](evidenceTable& t, std::string_view kind) -> evidenceKind& {
        for (evidenceKind& row : t) {
            if (row.kind == kind) return row;
        }
        throw std::logic_error("no such row");
    };
    const std::vector<faultCase> cases = {
        {"a kind twice", [&](evidenceTable& t) { t.push_back(at(t, "flight")); }},
        {"a label twice", [&](evidenceTable& t) { at(t, "flight-v2").label = "Flight V1"; }},
        {"a route twice", [&](evidenceTable& t) { at(t, "flight-v2").route = at(t, "flight").route; }},
        {"a child before its parent", [&](evidenceTable& t) { std::swap(t[2], t[3]); }},
        {"a parent that is no row", [&](evidenceTable& t) { at(t, "hud-expanded").parent = "flight_v2"; }},
        {"a companion kind without a parent", [&](evidenceTable& t) { at(t, "lineup").parent.clear(); }},
        {"a route not of its kind", [&](evidenceTable& t) { at(t, "flight").route = companionRoute("flight-v1"); }},
        {"a retiring kind under one that does not retire",
         [&](evidenceTable& t) {
             at(t, "hud-expanded").parent = "replay-credit";
             std::swap(t[4], t[5]);
         }},
        {"a companion kind nobody finds", [&](evidenceTable& t) { at(t, "flight").pending = nullptr; }},
        {"an own-sender kind without a sender", [&](evidenceTable& t) { at(t, "replay-credit").newSender = nullptr; }},
        {"an own-sender kind without its held line", [&](evidenceTable& t) { at(t, "replay-credit").heldLine.clear(); }},
        {"a second battle record", [&](evidenceTable& t) { t.push_back(battleKind()); }},
        {"a battle record under another kind", [&](evidenceTable& t) { t[0].parent = "lineup"; }},
        {"no rows at all", [&](evidenceTable& t) { t.clear(); }},
    };
    for (const faultCase& c : cases) {
        SCOPED_TRACE(c.name);
        testfix::productKinds product;
        c.spoil(product.table);
        EXPECT_FALSE(checkEvidenceTable(product.table).ok());
    }
}

TEST(EvidenceTable, TheExportNamesEveryRow) {
    const evidenceTable& table = testfix::productTable();
    Result<Json> exported = parseStrictJson(evidenceKindsJson(table), 1 << 16);
    ASSERT_TRUE(exported.ok());
    const Json& rows = (*exported)["kinds"];
    ASSERT_EQ(rows.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(rows[i]["kind"], table[i].kind);
        EXPECT_EQ(rows[i]["route"], table[i].route);
        EXPECT_EQ(rows[i]["parent"], table[i].parent);
        EXPECT_EQ(rows[i]["server"], i == 0 ? "battle" : i == 1 ? "every_pass" : i == 5 ? "own_sender" : "flight_scan");
    }
}

// A new kind: one row and its producer (here a fixed body), nothing else.
evidenceKind extraKind(const std::string& folder, const std::string& session) {
    evidenceKind row;
    row.kind = "test-kind";
    row.label = "Test Kind";
    row.route = companionRoute(row.kind);
    row.bodyLimit = 1024;
    row.parent = "lineup";
    row.server = evidenceServer::flightScan;
    row.policy.disable = {401, 403};
    row.pending = [folder, session](const companionScope&, const std::string&, Nanos) -> Result<std::vector<dueUpload>> {
        const std::string body = "{\"session_id\":\"" + session + "\",\"test\":true}";
        const flightDelivery item{body, session, sha256Hex(body), platform::joinPath(folder, "test-kind.receipt.json")};
        Result<platform::FileInfo> receipt = platform::examine(item.Receipt);
        if (receipt.ok()) return std::vector<dueUpload>{};
        return std::vector<dueUpload>{
            {session, [item](const sendFunction& post) { return deliverFlightBound(item, post, 1024); }}};
    };
    return row;
}

class NewKindTest : public CompanionTest {};

TEST_F(NewKindTest, ARowAndItsProducerAreServedPostedAndAcknowledged) {
    testkit::SiteSimProcess site;
    struct {
        evidenceTable table;
    } product{evidenceTableOf({extraKind(dir_, "00000000000000e1")})};
    ASSERT_TRUE(checkEvidenceTable(product.table).ok());
    std::string why;
    ASSERT_TRUE(site.start(std::string(memberKeyPrefix()), evidenceKindsJson(product.table), why)) << why;
    ASSERT_TRUE(site.trustCa());
#ifdef _WIN32
    siteClient client = newClient(site.baseUrl());
#else
    siteClient client = newClient(site.baseUrl(), site.caUnixPath());
#endif
    const std::string key = std::string(memberKeyPrefix()) + ".42." + std::string(64, 'a');
    std::vector<std::string> labels;
    kindSendFunction send = [&](std::string_view kind, std::string_view body) {
        labels.push_back(kindLabel(product.table, kind));
        return postMemberEvidence(client, product.table, kind, body, key);
    };

    memberCompanionSender sender;
    sender.kinds = &product.table;
    auto always = [] { return true; };
    senderTick tick = sender.tick(scope, "", kScopeNow, always, send);
    EXPECT_TRUE(tick.sent);
    EXPECT_FALSE(tick.error);
    EXPECT_EQ(tick.attempt.Outcome, "accepted_private");
    EXPECT_EQ(tick.attempt.Disposition, "stored");
    EXPECT_EQ(labels, std::vector<std::string>{"Test Kind"});
    EXPECT_TRUE(platform::examine(platform::joinPath(dir_, "test-kind.receipt.json")).ok()) << "receipt written";
    const std::vector<Json> log = site.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/wp-json/cv-wt/v1/member/test-kind");
    EXPECT_EQ(log[0]["kind"], "test-kind");

    // The same table without the row: the kind is refused without a request.
    EXPECT_EQ(postMemberEvidence(client, testfix::productTable(), "test-kind", "{}", key).Outcome,
              "invalid_member_evidence_kind");
    EXPECT_EQ(site.requests().size(), 1u);
    site.stop();
}

}  // namespace
}  // namespace cv::member::testing
