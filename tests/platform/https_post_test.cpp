// The HTTPS POST against the local site simulator (tools/site-sim) over real HTTPS: the answer's
// bound, one connection per call whatever the site does with its connections, and one request on
// the wire per call even when the site drops it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json_strict.h"
#include "collector/platform/https_post.h"

#include "testkit/site_sim.h"

namespace {

using cv::Json;
using cv::platform::httpsAnswer;
using cv::platform::httpsHeader;

const std::string kRoute = "/wp-json/cv-wt/v1/member/battles";
// The simulator serves the routes it is given; this layer knows no evidence table, so it names
// the one route it posts to.
const std::string kSiteRoutes = R"({"kinds":[{"kind":"battles","route":")" + kRoute + R"(","server":"battle"}]})";

// One simulator for the suite: under Wine its CA goes into the user's root store once.
class HttpsPostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new cv::testkit::SiteSimProcess;
        if (!sim_->start("cvwtmk", kSiteRoutes, startError_)) {
            sim_->stop();
            delete sim_;
            sim_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr) sim_->stop();
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr) << startError_;
        sim_->control(Json::object());
    }

    static cv::platform::httpsClientPtr trustingClient() {
#ifdef _WIN32
        EXPECT_TRUE(sim_->trustCa());
        return cv::platform::newHttpsClient({}, cv::seconds(10));
#else
        return cv::platform::newHttpsClient(sim_->caUnixPath(), cv::seconds(10));
#endif
    }

    static std::vector<Json> requestsWithBody(const std::string& body) {
        std::vector<Json> out;
        for (const Json& r : sim_->requests()) {
            if (r["body"] == body) out.push_back(r);
        }
        return out;
    }

    static cv::testkit::SiteSimProcess* sim_;
    static std::string startError_;
};
cv::testkit::SiteSimProcess* HttpsPostTest::sim_ = nullptr;
std::string HttpsPostTest::startError_;

TEST_F(HttpsPostTest, AnswersUpToTheBoundAreReadAndOneByteMoreIsRefused) {
    cv::platform::httpsClientPtr client = trustingClient();
    struct boundCase {
        int size;
        bool chunked;
        bool readable;
    };
    const std::size_t limit = 300;
    for (const boundCase& c : std::vector<boundCase>{
             {300, false, true}, {301, false, false}, {300, true, true}, {301, true, false}, {5000, false, false}}) {
        // Refused before the checks, so no key is needed: the answer is the padded body.
        sim_->control(Json{{"battles", Json{{"status", 418}, {"body", "{}"}, {"size", c.size}, {"chunked", c.chunked}}}});
        const httpsAnswer a = cv::platform::httpsPost(*client, sim_->baseUrl() + kRoute,
                                                      {{"Content-Type", "application/json"}}, "{}", limit);
        const std::string label = std::to_string(c.size) + (c.chunked ? " chunked" : "");
        EXPECT_TRUE(a.answered) << label;
        EXPECT_EQ(a.status, 418) << label;
        EXPECT_EQ(!a.bodyFailed && a.body.size() <= limit, c.readable) << label;
        EXPECT_LE(a.body.size(), limit + 1) << label;
        if (c.readable) {
            EXPECT_EQ(a.body, "{}" + std::string(c.size - 2, ' ')) << label;
        }
    }
}

// Whatever the site does with a connection after its answer (keeps it, closes it at once with
// or without saying so, closes it when idle for a second), every call is answered, reaches the
// site once and has a connection of its own: none meets a connection the site has closed.
TEST_F(HttpsPostTest, EachCallIsAnsweredOnAConnectionOfItsOwnWhateverTheSiteDoesWithTheLastOne) {
    struct siteCase {
        const char* what;
        Json behaviour;
        std::chrono::milliseconds gap;  // between two calls
    };
    const siteCase cases[] = {
        {"kept alive", Json::object(), std::chrono::milliseconds(0)},
        // Still open, unread, while the next call is made at once: the call a server's close
        // races with.
        {"closed after every answer without a header", Json{{"close_after", 0.5}}, std::chrono::milliseconds(0)},
        {"closed after every answer with Connection: close", Json{{"connection_close", true}},
         std::chrono::milliseconds(0)},
        {"closed after 1 s idle", Json{{"idle_close", 1}}, std::chrono::milliseconds(1000)},
    };
    cv::platform::httpsClientPtr client = trustingClient();
    const std::string url = sim_->baseUrl() + kRoute;
    int n = 100;
    for (const siteCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim_->control(Json{{"*", c.behaviour}});
        std::vector<int> connections;
        for (int call = 0; call < 3; ++call) {
            if (call > 0) std::this_thread::sleep_for(c.gap);
            const std::string body = R"({"n":)" + std::to_string(++n) + "}";
            // Without a key the site answers 401.
            const httpsAnswer a =
                cv::platform::httpsPost(*client, url, {{"Content-Type", "application/json"}}, body, 1000);
            EXPECT_TRUE(a.answered) << "call " << call;
            EXPECT_EQ(a.status, 401) << "call " << call;
            const std::vector<Json> copies = requestsWithBody(body);
            ASSERT_EQ(copies.size(), 1u) << "call " << call << ": the site saw it " << copies.size() << " times";
            connections.push_back(copies[0]["connection"].get<int>());
        }
        EXPECT_EQ(std::set<int>(connections.begin(), connections.end()).size(), connections.size())
            << "a connection carried two calls";
    }
}

// A request the site reads and then drops without an answer fails the call; it went on the wire
// once, not again behind the caller's back (the site may have stored the first copy). A site
// that drops only requests on a connection that carried one before never sees such a request.
TEST_F(HttpsPostTest, ARequestTheSiteDropsGoesOnTheWireOnce) {
    cv::platform::httpsClientPtr client = trustingClient();
    const std::vector<httpsHeader> headers = {{"Content-Type", "application/json"}, {"X-Test", "kept"}};
    const std::string url = sim_->baseUrl() + kRoute;

    // Without a key the site answers 401.
    const httpsAnswer first = cv::platform::httpsPost(*client, url, headers, R"({"n":1})", 1000);
    ASSERT_TRUE(first.answered);
    EXPECT_EQ(first.status, 401);
    sim_->control(Json{{"*", Json{{"drop_reused", true}}}});
    const httpsAnswer fresh = cv::platform::httpsPost(*client, url, headers, R"({"n":5})", 1000);
    EXPECT_TRUE(fresh.answered) << "the call reused a connection";
    EXPECT_EQ(fresh.status, 401);

    sim_->control(Json{{"*", Json{{"drop", true}}}});
    const httpsAnswer lost = cv::platform::httpsPost(*client, url, headers, R"({"n":2})", 1000);
    EXPECT_FALSE(lost.answered);
    EXPECT_EQ(lost.status, 0);
    EXPECT_TRUE(lost.body.empty());
    const std::vector<Json> copies = requestsWithBody(R"({"n":2})");
    ASSERT_EQ(copies.size(), 1u) << "the site saw the request " << copies.size() << " times";
    EXPECT_EQ(copies[0]["status"], 0);
    EXPECT_EQ(copies[0]["headers"].value("X-Test", ""), "kept");

    // The client is not spoiled: the next call is answered.
    sim_->control(Json::object());
    const httpsAnswer after = cv::platform::httpsPost(*client, url, headers, R"({"n":3})", 1000);
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(requestsWithBody(R"({"n":3})").size(), 1u);
}

TEST_F(HttpsPostTest, AClientAskedForWhatThePlatformCannotDoSendsNothing) {
    // WinHTTP trusts the system store only; libcurl cannot read a CA file that does not exist.
    cv::platform::httpsClientPtr client =
        cv::platform::newHttpsClient(sim_->folder() + "/no-such-ca.pem", cv::seconds(5));
    const httpsAnswer a = cv::platform::httpsPost(*client, sim_->baseUrl() + kRoute, {}, R"({"n":4})", 100);
    EXPECT_FALSE(a.answered);
    EXPECT_TRUE(requestsWithBody(R"({"n":4})").empty());
}

}  // namespace
