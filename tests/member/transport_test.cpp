// The site transport against the local site simulator (tools/site-sim) over real HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/sha256.h"
#include "collector/member/member_key.h"
#include "collector/member/transport.h"

#include "testkit/environment.h"
#include "testkit/site_sim.h"
#include "tests/product_kinds.h"

namespace fs = std::filesystem;
using cv::Attempt;
using cv::Json;

namespace {

using cv::testkit::readWholeFile;
using cv::testkit::setEnv;
using cv::testkit::unsetEnv;

// The simulator with a client that trusts its CA: the CA file on Linux; on Windows the system
// store, into which the CA is imported first.
class SiteSim : public cv::testkit::SiteSimProcess {
public:
    // Hides the base class's start and fills in the product's key prefix and the test's table of
    // kinds, so a caller passes only the string that receives the reason of a failure.
    bool start(std::string& why) {
        return SiteSimProcess::start(std::string(cv::memberKeyPrefix()), cv::testfix::productKindsJson(), why);
    }
    // Builds a new client on each call, so every test can have its own request limit; the default
    // is the transport's own kSiteRequestLimit, which DefaultLimitIsFifteenSeconds measures.
    cv::member::siteClient trustingClient(cv::Nanos limit = cv::member::kSiteRequestLimit) {
#ifdef _WIN32
        // The CA has to be in the system store before the client connects. The client gets an
        // empty CA path here, because a WinHTTP client that is given a CA file sends nothing.
        trustCa();
        return cv::member::newClient(baseUrl(), {}, limit);
#else
        return cv::member::newClient(baseUrl(), caUnixPath(), limit);
#endif
    }
};

// Companion evidence as the worker posts it: the kinds of the product's evidence table.
Attempt postEvidence(cv::member::siteClient& client, std::string_view kind, std::string_view body, std::string_view key,
                     std::optional<std::string_view> build = std::nullopt) {
    // Built on the first call and then shared by all later ones, so the table stays alive for the
    // rest of the process.
    static const cv::testfix::productKinds kinds;
    return cv::member::postMemberEvidence(client, kinds.table, kind, body, key, build);
}

// A key in the accepted form: prefix, dot, decimal number, dot, 64 lowercase hex digits. The
// number is text so that a test can pass the largest int64 digit by digit.
std::string memberKey(const std::string& number = "42") {
    return std::string(cv::memberKeyPrefix()) + "." + number + "." + std::string(64, 'a');
}

// A distinct battle session per body, so the site sees each body for the first time.
std::string nextSession() {
    // Keeps counting across the tests of the process. They share one simulator, which remembers
    // what it stored, so a session used twice would come back as a duplicate or a 409 instead of
    // "stored".
    static int counter = 0;
    char text[17];
    // Sixteen hex digits and the terminating null fill the 17 bytes exactly. The first call gives
    // "0000000005e55101".
    std::snprintf(text, sizeof text, "%016x", 0x5e55100 + ++counter);
    return text;
}

// Pastes both arguments in unescaped. A non-empty extra must therefore start with a comma and hold
// whole JSON members: with ,"x":1 the body ends in "note":"a<b&c","x":1}. The < and & are
// characters that some JSON writers escape, so a body that was re-encoded on the way would differ
// from the one in the log.
std::string bodyFor(const std::string& session, const std::string& extra = {}) {
    return R"({"session_id":")" + session + R"(","note":"a<b&c")" + extra + "}";
}

// One simulator process serves the whole suite. Its request log and stored sessions carry over
// from test to test, while its behaviour is reset before each one. Tests therefore note the length
// of the log before they act and look only at what was added.
class TransportTest : public ::testing::Test {
protected:
    // A failed start leaves sim_ null and the reason in startError_; SetUp then reports that
    // reason in each test.
    static void SetUpTestSuite() {
        sim_ = new SiteSim;
        if (!sim_->start(startError_)) {
            sim_->stop();
            delete sim_;
            sim_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        // After a failed start there is nothing to stop, and the delete below does nothing on a
        // null pointer.
        if (sim_ != nullptr) sim_->stop();
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps googletest from running the test body, which is why the
        // bodies use sim_ without checking it.
        ASSERT_NE(sim_, nullptr) << startError_;
        // Drops the behaviour the previous test left behind, such as a delay or a redirect;
        // otherwise the result would depend on the order of the tests.
        sim_->control(Json::object());
    }

    // Static because googletest makes a new fixture object for each test, and the suite's setup
    // runs before the first of them exists.
    static SiteSim* sim_;
    static std::string startError_;
};
SiteSim* TransportTest::sim_ = nullptr;
std::string TransportTest::startError_;

// One row: what the simulator is told to answer and the Attempt that must come of it. The texts
// are plain pointers, so a string behind one must outlive the table.
struct answerCase {
    const char* name;
    const char* kind;  // "battles" or a companion kind
    Json behaviour;    // the route's behaviour in the simulator
    const char* outcome;
    // The HTTP status, kept even when the answer itself is refused; 0 when the connection ended
    // without an answer.
    int status;
    // Filled only for an accepted answer; an acknowledgement that is refused leaves it empty.
    const char* disposition;
    // Empty also when the site did send a code, but in a form that is not accepted or in a body
    // over the size limit.
    const char* errorCode;
};

// Limits are tested from both sides: 16384 bytes pass and 16385 do not, with a declared length or
// chunked. Both ranking_eligible and official_verified must be present and false; a missing flag,
// true, or the text "false" makes a 200 answer an invalid_ack.
TEST_F(TransportTest, AnswersBecomeTheirOutcomes) {
    const std::string wrongDigest = cv::sha256Hex(std::string_view("other bytes"));
    // The 80 counts only the characters after "cv_wt_", so the whole code has 86. One more x gives
    // the row whose code is dropped. The table points into this string, so it is declared first
    // and outlives the table.
    const std::string code80 = "cv_wt_" + std::string(80, 'x');
    const std::vector<answerCase> cases = {
        {"battle ack without digest", "battles", Json::object(), "accepted_private", 200, "stored", ""},
        {"flight ack with digest", "flight", Json::object(), "accepted_private", 200, "stored", ""},
        {"flight ack without digest", "flight", {{"ack_omit", {"evidence_sha256"}}}, "invalid_ack", 200, "", ""},
        {"flight ack with another digest",
         "flight",
         {{"ack_set", {{"evidence_sha256", wrongDigest}}}},
         "invalid_ack",
         200,
         "",
         ""},
        {"ranking eligible", "battles", {{"ack_set", {{"ranking_eligible", true}}}}, "invalid_ack", 200, "", ""},
        {"ranking missing", "battles", {{"ack_omit", {"ranking_eligible"}}}, "invalid_ack", 200, "", ""},
        {"ranking as text", "battles", {{"ack_set", {{"ranking_eligible", "false"}}}}, "invalid_ack", 200, "", ""},
        {"officially verified", "lineup", {{"ack_set", {{"official_verified", true}}}}, "invalid_ack", 200, "", ""},
        {"verified missing", "battles", {{"ack_omit", {"official_verified"}}}, "invalid_ack", 200, "", ""},
        {"disposition queued", "battles", {{"ack_set", {{"disposition", "queued"}}}}, "invalid_ack", 200, "", ""},
        {"another session",
         "flight-v2",
         {{"ack_set", {{"session_id", "00000000000000ff"}}}},
         "invalid_ack",
         200,
         "",
         ""},
        {"ack cut short", "battles", {{"malformed", true}}, "invalid_ack", 200, "", ""},
        {"ack is an array", "battles", {{"body", "[]"}}, "invalid_ack", 200, "", ""},
        {"ack of 16384 bytes", "hud-expanded", {{"size", 16384}}, "accepted_private", 200, "stored", ""},
        {"answer of 16385 bytes", "battles", {{"size", 16385}}, "invalid_response", 200, "", ""},
        {"chunked answer of 16385 bytes",
         "replay-credit",
         {{"size", 16385}, {"chunked", true}},
         "invalid_response",
         200,
         "",
         ""},
        {"endless answer", "battles", {{"size", 8 * 1024 * 1024}, {"chunked", true}}, "invalid_response", 200, "", ""},
        {"403 with site code",
         "battles",
         {{"status", 403}, {"code", "cv_wt_key_revoked"}},
         "unexpected_status",
         403,
         "",
         "cv_wt_key_revoked"},
        {"code of 80 characters",
         "flight",
         {{"status", 409}, {"code", code80}},
         "unexpected_status",
         409,
         "",
         code80.c_str()},
        {"code of 81 characters", "flight", {{"status", 409}, {"code", code80 + "x"}}, "unexpected_status", 409, "", ""},
        {"code outside the form",
         "battles",
         {{"status", 403}, {"code", "outside_member_window"}},
         "unexpected_status",
         403,
         "",
         ""},
        {"code of an oversized body",
         "battles",
         {{"status", 400}, {"code", "cv_wt_bad"}, {"size", 16385}},
         "unexpected_status",
         400,
         "",
         ""},
        {"500 with text body",
         "battles",
         {{"status", 500}, {"body", "<html>oops</html>"}},
         "unexpected_status",
         500,
         "",
         ""},
        {"429", "lineup", {{"status", 429}}, "unexpected_status", 429, "", ""},
        {"dropped connection", "battles", {{"drop", true}}, "transport_error", 0, "", ""},
    };
    // One client for all rows: an answer that was refused or cut off must not disturb the next
    // call made through it.
    cv::member::siteClient client = sim_->trustingClient();
    for (const answerCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim_->control({{c.kind, c.behaviour}});
        const std::string session = nextSession();
        const std::string body = bodyFor(session);
        const std::string kind = c.kind;
        // Battles have a URL and a call of their own. Passed as an evidence kind, "battles" would
        // be refused before anything is sent, as RefusedInputsSendNothing shows.
        const Attempt a = kind == "battles"
                              ? cv::member::postMember(client, cv::member::memberBattlesUrl(client), body, memberKey())
                              : postEvidence(client, kind, body, memberKey());
        EXPECT_EQ(a.Outcome, c.outcome);
        EXPECT_EQ(a.Status, c.status);
        EXPECT_EQ(a.Disposition, c.disposition);
        EXPECT_EQ(a.ErrorCode, c.errorCode);
        // The session comes from the body that was sent, not from the answer: it must be right
        // even in the row that acknowledges another session and in the one with no answer at all.
        EXPECT_EQ(a.Session, session);
    }
}

// The site tells records apart by kind and session and then compares the content. Sending the same
// bytes again still counts as accepted, so repeating a post whose answer was lost does no harm.
TEST_F(TransportTest, SameBytesAgainIsDuplicateAndDifferentBytesAreRefused) {
    cv::member::siteClient client = sim_->trustingClient();
    const std::string session = nextSession();
    const std::string body = bodyFor(session);
    const Attempt first = postEvidence(client, "flight", body, memberKey());
    const Attempt again = postEvidence(client, "flight", body, memberKey());
    // The battle record of the same session is another kind, so it is stored on its own.
    const Attempt battle = cv::member::postMember(client, cv::member::memberBattlesUrl(client), body, memberKey());
    // The same session with one member more: the bytes differ, so this is neither new nor a
    // duplicate, and the site answers 409.
    const Attempt changed = postEvidence(client, "flight", bodyFor(session, R"(,"x":1)"), memberKey());
    EXPECT_EQ(first.Disposition, "stored");
    EXPECT_EQ(again.Outcome, "accepted_private");
    EXPECT_EQ(again.Disposition, "duplicate");
    EXPECT_EQ(battle.Disposition, "stored");
    EXPECT_EQ(changed.Outcome, "unexpected_status");
    EXPECT_EQ(changed.Status, 409);
}

TEST_F(TransportTest, SendsTheExactBodyWithTheHeadersEachOnAConnectionOfItsOwn) {
    cv::member::siteClient client = sim_->trustingClient();
    // Entries of earlier tests are still in the log; the three posts below land at before, before
    // + 1 and before + 2.
    const std::size_t before = sim_->requests().size();
    const std::string session = nextSession();
    // Larger than the size at which HTTP clients like to wait for "100 Continue".
    const std::string body = bodyFor(session, R"(,"pad":")" + std::string(3000, 'p') + "\"");
    // The largest int64, which must pass; one more, 9223372036854775808, is among the refused keys
    // further down.
    const std::string key = memberKey("9223372036854775807");
    ASSERT_EQ(cv::member::postMember(client, cv::member::memberBattlesUrl(client), body, key, "2.63.0.13").Outcome,
              "accepted_private");
    ASSERT_EQ(postEvidence(client, "hud-expanded", body, key).Outcome, "accepted_private");
    // A body that is not JSON is still sent; it has no session.
    const Attempt notJson = postEvidence(client, "lineup", "not json", key, "2.63.0.0");
    EXPECT_EQ(notJson.Session, "");
    EXPECT_EQ(notJson.Status, 400);

    const std::vector<Json> log = sim_->requests();
    // Fatal on a mismatch, because the lines below index the log and would read past its end if a
    // request were missing.
    ASSERT_EQ(log.size(), before + 3);
    const Json& battle = log[before];
    const Json& hud = log[before + 1];
    EXPECT_EQ(battle["method"], "POST");
    EXPECT_EQ(battle["path"], "/wp-json/cv-wt/v1/member/battles");
    EXPECT_EQ(hud["path"], "/wp-json/cv-wt/v1/member/hud-expanded");
    EXPECT_EQ(log[before + 2]["body"], "not json");
    for (const Json* request : {&battle, &hud}) {
        EXPECT_EQ((*request)["body"], body);
        EXPECT_EQ((*request)["body_sha256"], cv::sha256Hex(body));
        const Json& h = (*request)["headers"];
        EXPECT_EQ(h.value("Content-Type", ""), "application/json");
        EXPECT_EQ(h.value("Accept", ""), "application/json");
        EXPECT_EQ(h.value("Cache-Control", ""), "no-store");
        EXPECT_EQ(h.value("X-CV-WT-Collector", ""), key);
        EXPECT_FALSE(h.contains("Expect"));
    }
    EXPECT_EQ(battle["headers"].value("X-CV-WT-Game-Build", ""), "2.63.0.13");
    // This call named no build, so the header carries the default one.
    EXPECT_EQ(hud["headers"].value("X-CV-WT-Game-Build", ""), "2.63.0.9");
    EXPECT_EQ(log[before + 2]["headers"].value("X-CV-WT-Game-Build", ""), "2.63.0.0");
    // One connection per call: none can meet a connection the site has closed meanwhile.
    EXPECT_NE(battle["connection"], hud["connection"]);
    // Neighbouring calls are compared, since a client that kept its connection open would reuse it
    // for the very next call.
    EXPECT_NE(hud["connection"], log[before + 2]["connection"]);
}

// A connection that the site closes after reading a request, without an answer: the call fails as
// a lost connection, and the request went on the wire once, not again on a fresh connection
// behind the caller's back (the site may have stored the first copy).
TEST_F(TransportTest, ARequestTheSiteDropsIsSentOnceAndFails) {
    cv::member::siteClient client = sim_->trustingClient();
    const std::string key = memberKey();
    const std::string first = bodyFor(nextSession());
    const std::string second = bodyFor(nextSession());
    // A completed post comes first, so that a client which kept its connection would now hold one.
    // A request failing on such a reused connection is the case in which HTTP libraries tend to
    // resend on their own.
    ASSERT_EQ(postEvidence(client, "flight", first, key).Outcome, "accepted_private");

    // The request is read and left without an answer.
    sim_->control(Json{{"*", Json{{"drop", true}}}});
    const Attempt lost = postEvidence(client, "flight", second, key);
    EXPECT_EQ(lost.Outcome, "transport_error");
    EXPECT_EQ(lost.Status, 0);
    const cv::member::retryDecision retry = cv::member::memberRetry(lost, 1000);
    EXPECT_FALSE(retry.stop);
    // The result is a point in time, not a delay: the 60 seconds are added to the time passed in,
    // here 1000.
    EXPECT_EQ(retry.next, 1000 + cv::seconds(60));

    std::vector<Json> copies;
    for (const Json& request : sim_->requests()) {
        // Picked out by body rather than by position. Each body has its own session, so a match
        // can only be a copy of this request.
        if (request["body"] == second) copies.push_back(request);
    }
    ASSERT_EQ(copies.size(), 1u) << "the site saw the request " << copies.size() << " times";
    // The simulator logs status 0 for a request it read but did not answer.
    EXPECT_EQ(copies[0]["status"], 0);

    // The retry goes through: the site stored nothing of the lost request.
    sim_->control(Json::object());
    const Attempt next = postEvidence(client, "flight", second, key);
    EXPECT_EQ(next.Outcome, "accepted_private");
    EXPECT_EQ(next.Disposition, "stored");
}

// Goes through postScoped because postMember refuses an empty key itself and would never reach the
// site. The header must be left out altogether, not sent empty, and the 401 is then the site's own
// answer.
TEST_F(TransportTest, AnEmptyKeyIsNotSentAsAHeader) {
    cv::member::siteClient client = sim_->trustingClient();
    const std::size_t before = sim_->requests().size();
    const Attempt a =
        cv::member::postScoped(client, cv::member::memberBattlesUrl(client), bodyFor(nextSession()), "", "accept");
    EXPECT_EQ(a.Outcome, "unexpected_status");
    EXPECT_EQ(a.Status, 401);
    EXPECT_EQ(a.ErrorCode, "cv_wt_missing_key");
    const std::vector<Json> log = sim_->requests();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_FALSE(log.back()["headers"].contains("X-CV-WT-Collector"));
}

// Every refusal here happens before a connection is used. The one comparison of the log's length
// at the end covers all the loops above it.
TEST_F(TransportTest, RefusedInputsSendNothing) {
    cv::member::siteClient client = sim_->trustingClient();
    const std::size_t before = sim_->requests().size();
    const std::string hex(64, 'a');
    const std::string prefix(cv::memberKeyPrefix());
    // Nearly every row changes one part of a good key. The one with a line break matters because
    // the key is copied into a header, where the break would begin a second header.
    const std::string badKeys[] = {
        prefix + ".042." + hex,                    // leading zero
        prefix + ".42." + std::string(64, 'A'),    // uppercase hex
        prefix + ".42." + hex.substr(1),           // 63 digits
        " " + prefix + ".42." + hex,               // surrounding space
        prefix + ".42." + hex + "\r\nX-Other: 1",  // header injection
        "other.42." + hex,                         // another scheme
        prefix + ".9223372036854775808." + hex,    // owner beyond int64
        "",
    };
    const std::string session = nextSession();
    const std::string body = bodyFor(session);
    for (const std::string& key : badKeys) {
        SCOPED_TRACE(key);
        const Attempt battle = cv::member::postMember(client, cv::member::memberBattlesUrl(client), body, key);
        const Attempt flight = postEvidence(client, "flight", body, key);
        for (const Attempt& a : {battle, flight}) {
            // The first value is the session. It is empty although the body has one, unlike the
            // refused builds below, whose Attempt does carry the session.
            EXPECT_EQ(a, (Attempt{"", 0, "", "invalid_member_key", ""}));
        }
    }
    for (const char* kind : {"battles", "flight_v2", "Flight", "", "flight/../battles"}) {
        SCOPED_TRACE(kind);
        // Kinds must match the table exactly: "flight-v2" is known, but "flight_v2" and "Flight"
        // are not. A kind becomes the last part of the path, so "flight/../battles" could
        // otherwise lead to another route.
        EXPECT_EQ(postEvidence(client, kind, body, memberKey()),
                  (Attempt{"", 0, "", "invalid_member_evidence_kind", ""}));
    }
    // Only reviewed builds travel in the header.
    for (const char* build : {"2.63.1.0", "2.63.0.01", "2.63.0.1234567", "2.63.0.9\n", ""}) {
        SCOPED_TRACE(build);
        EXPECT_EQ(cv::member::postMember(client, cv::member::memberBattlesUrl(client), body, memberKey(), build),
                  (Attempt{session, 0, "", "transport_error", ""}));
    }
    // Only HTTPS.
    const std::string plain = "http://localhost:" + std::to_string(sim_->port()) + std::string(cv::member::kBattlesPath);
    EXPECT_EQ(cv::member::postMember(client, plain, body, memberKey()).Outcome, "transport_error");
    EXPECT_EQ(sim_->requests().size(), before);
}

// A client that follows 301 or 302 commonly turns the POST into a GET, while 307 and 308 repeat it
// with its body. The four statuses cover both ways.
TEST_F(TransportTest, RedirectIsTheAnswerAndIsNotFollowed) {
    cv::member::siteClient client = sim_->trustingClient();
    const std::size_t before = sim_->requests().size();
    // The target is a route of the same site, so a followed redirect would show in the log.
    for (int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        sim_->control(
            {{"battles", {{"redirect", sim_->baseUrl() + "/wp-json/cv-wt/v1/member/flight"}, {"status", status}}}});
        const Attempt a =
            cv::member::postMember(client, cv::member::memberBattlesUrl(client), bodyFor(nextSession()), memberKey());
        EXPECT_EQ(a.Outcome, "unexpected_status");
        EXPECT_EQ(a.Status, status);
        // With a current time of 0, the next time is the delay itself.
        EXPECT_TRUE(cv::member::memberRetry(a, 0).next == cv::seconds(60));
    }
    const std::vector<Json> log = sim_->requests();
    ASSERT_EQ(log.size(), before + 4);
    for (std::size_t i = before; i < log.size(); ++i) EXPECT_EQ(log[i]["kind"], "battles");
}

TEST_F(TransportTest, ProxyVariablesAreNotUsed) {
    // A proxy that would refuse every connection: any use of it makes the post fail.
    const char* names[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};
    // Set before the client is made, so the variables would be seen whether they are read at
    // creation or at the request.
    for (const char* name : names) setEnv(name, "http://127.0.0.1:9");
    // An exemption for localhost in these would bypass the proxy and let the test pass without
    // proving anything.
    unsetEnv("NO_PROXY");
    unsetEnv("no_proxy");
    cv::member::siteClient client = sim_->trustingClient();
    const Attempt a =
        cv::member::postMember(client, cv::member::memberBattlesUrl(client), bodyFor(nextSession()), memberKey());
    // The environment belongs to the whole process, so the variables are removed before later
    // tests run.
    for (const char* name : names) unsetEnv(name);
    EXPECT_EQ(a.Outcome, "accepted_private");
}

TEST_F(TransportTest, UntrustedCertificateIsATransportErrorAndNothingArrives) {
    // Do not call trustingClient on this one: on Windows it would import this CA into the system
    // store, and the client below would then trust the server.
    SiteSim other;
    std::string why;
    ASSERT_TRUE(other.start(why)) << why;
    const std::string body = bodyFor(nextSession());
    std::vector<cv::member::siteClient> clients;
    // The system store does not know the test CA.
    clients.push_back(cv::member::newClient(other.baseUrl()));
#ifndef _WIN32
    // Another CA than the one that signed the server's certificate.
    clients.push_back(cv::member::newClient(other.baseUrl(), sim_->caFile().string()));
#endif
    for (cv::member::siteClient& client : clients) {
        const Attempt a = cv::member::postMember(client, cv::member::memberBattlesUrl(client), body, memberKey());
        EXPECT_EQ(a.Outcome, "transport_error");
        EXPECT_EQ(a.Status, 0);
    }
    // The certificate is checked during the TLS handshake, before any request is written. This
    // simulator is new, so its log must be completely empty.
    EXPECT_TRUE(other.requests().empty());
    other.stop();
}

#ifdef _WIN32
TEST_F(TransportTest, WinHttpRefusesToSendWhenAskedForACaFile) {
    // WinHTTP trusts the system store only; a client asked to trust a CA file sends nothing,
    // even when that CA is also in the store.
    (void)sim_->trustingClient();
    cv::member::siteClient client = cv::member::newClient(sim_->baseUrl(), sim_->caFile().string());
    const std::size_t before = sim_->requests().size();
    const Attempt a =
        cv::member::postMember(client, cv::member::memberBattlesUrl(client), bodyFor(nextSession()), memberKey());
    EXPECT_EQ(a.Outcome, "transport_error");
    EXPECT_EQ(sim_->requests().size(), before);
}
#endif

TEST_F(TransportTest, HostNameMustMatchTheCertificate) {
    // The certificate names localhost only; 127.0.0.1 is the same server under another name.
    cv::member::siteClient client = sim_->trustingClient();
    // The CA is trusted and the port is right, which leaves the host name as the only reason to
    // fail.
    const std::string url = "https://127.0.0.1:" + std::to_string(sim_->port()) + std::string(cv::member::kBattlesPath);
    const std::size_t before = sim_->requests().size();
    const Attempt a = cv::member::postMember(client, url, bodyFor(nextSession()), memberKey());
    EXPECT_EQ(a.Outcome, "transport_error");
    EXPECT_EQ(sim_->requests().size(), before);
}

TEST_F(TransportTest, SlowAnswerIsCutAtTheRequestLimit) {
    sim_->control({{"battles", {{"delay", 4}}}});
    // The limit of one second is well below the simulator's delay of four.
    cv::member::siteClient client = sim_->trustingClient(cv::milliseconds(1000));
    const auto started = std::chrono::steady_clock::now();
    const Attempt a =
        cv::member::postMember(client, cv::member::memberBattlesUrl(client), bodyFor(nextSession()), memberKey());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(a.Outcome, "transport_error");
    EXPECT_EQ(a.Status, 0);
    // The lower bound shows that the call really waited instead of failing at once, with 100 ms of
    // slack for timers. The upper bound lies below the delay, so the call cannot have waited for
    // the answer.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    cv::SimulatedClock clock(cv::seconds(1'800'000'000));
    EXPECT_EQ(cv::member::memberRetry(a, clock.now()).next, clock.now() + cv::seconds(60));
}

TEST_F(TransportTest, DefaultLimitIsFifteenSeconds) {
    // Longer than the limit under test and also than the upper bound of 17 seconds below. The test
    // spends about 15 seconds of real time.
    sim_->control({{"battles", {{"delay", 18}}}});
    cv::member::siteClient client = sim_->trustingClient();
    const auto started = std::chrono::steady_clock::now();
    const Attempt a =
        cv::member::postMember(client, cv::member::memberBattlesUrl(client), bodyFor(nextSession()), memberKey());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(a.Outcome, "transport_error");
    EXPECT_GE(took, std::chrono::milliseconds(14500));
    EXPECT_LT(took, std::chrono::milliseconds(17000));
}

// Needs no simulator, as memberRetry only works on an Attempt and a time.
TEST(MemberRetry, Schedule) {
    cv::SimulatedClock clock(cv::seconds(1'800'000'000));
    const cv::Nanos now = clock.now();
    const cv::Nanos minute = cv::seconds(60);
    struct row {
        int status;
        std::optional<cv::Nanos> after;  // none: stop
    };
    // The rows 399, 400, 499 and 500 sit on the edges of the 4xx range, where the wait changes
    // from a minute to a day and back. Inside it, 401 and 403 stop for good, 408 waits a minute
    // and 429 fifteen.
    const row rows[] = {
        {0, minute},
        {200, minute},
        {302, minute},
        {399, minute},
        {400, cv::seconds(86400)},
        {404, cv::seconds(86400)},
        {409, cv::seconds(86400)},
        {499, cv::seconds(86400)},
        {401, std::nullopt},
        {403, std::nullopt},
        {408, minute},
        {429, cv::seconds(900)},
        {500, minute},
        {503, minute},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        Attempt a;
        a.Status = r.status;
        a.Outcome = r.status == 0 ? "transport_error" : "unexpected_status";
        const cv::member::retryDecision d = cv::member::memberRetry(a, now);
        // A row without a wait must stop and one with a wait must not; the next time is compared
        // only in the second case.
        EXPECT_EQ(d.stop, !r.after.has_value());
        if (r.after) {
            EXPECT_EQ(d.next, now + *r.after);
        }
    }
}

}  // namespace
