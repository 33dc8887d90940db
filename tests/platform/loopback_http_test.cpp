// The loopback client against a real HTTP server on 127.0.0.1: status, size bound, redirects,
// the whole-request limit, cancellation, proxies in the environment, connection reuse and
// concurrent requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/platform/loopback_http.h"
#include "testkit/environment.h"
#include "testkit/http_server.h"
#include "testkit/tcp.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using cv::platform::kLoopbackBodyLimit;
using cv::platform::loopbackContext;
using cv::testkit::httpAnswer;
using cv::testkit::setEnv;
using cv::testkit::unsetEnv;
using steady = std::chrono::steady_clock;

// A server whose answer for each path the test sets.
struct answers {
    // The server is already running when a test adds entries, and it can serve several requests at
    // once, so adding and looking up both take this lock.
    std::mutex mutex;
    // Searched from the front, so the first entry for a path wins; setting the same path again has
    // no effect on the answer.
    std::vector<std::pair<std::string, httpAnswer>> byPath;

    // Matches the whole target exactly and returns a copy, so the lock is released before the
    // server acts on the answer. A path no test has set gets a 404, which the client reports as a
    // failure, so a mistyped path can't pass for a good answer.
    httpAnswer operator()(const std::string& target) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [path, answer] : byPath) {
            if (path == target) return answer;
        }
        httpAnswer missing;
        missing.status = 404;
        missing.body = "{}";
        return missing;
    }
};

// Leaves the status at the default of httpAnswer, which the tests rely on being 200; callers
// overwrite it for other statuses.
httpAnswer ok(std::string body, int delayMs = 0) {
    httpAnswer a;
    a.body = std::move(body);
    a.delayMs = delayMs;
    return a;
}

// Wine's ntdll exports wine_get_version and the one in Windows does not. GetModuleHandleA takes no
// reference, so there is nothing to release.
bool underWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

double secondsSince(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

class LoopbackHttp : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { server.stop(); }
    void set(const std::string& path, httpAnswer a) {
        std::lock_guard<std::mutex> lock(table.mutex);
        table.byPath.emplace_back(path, std::move(a));
    }
    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    // Declared before the server because the server's handler reads it through this: members are
    // destroyed in reverse order, so the table outlives the server.
    answers table;
    cv::testkit::httpServer server{[this](const std::string& target) { return table(target); }};
    cv::platform::loopbackClientPtr client = cv::platform::newLoopbackClient();
};

TEST_F(LoopbackHttp, OnlyAWholeBoundedTwoHundredCounts) {
    struct answerCase {
        const char* name;
        httpAnswer answer;
        bool good;
    };
    // Describes the case in which the connection closes with no answer at all.
    httpAnswer hang;
    hang.hang = true;
    httpAnswer notFound = ok("{}");
    notFound.status = 404;
    httpAnswer unavailable = ok("{\"valid\":true}");
    unavailable.status = 503;
    const std::vector<answerCase> cases = {
        {"plain 200", ok("{\"valid\":true}"), true},
        {"empty 200 body", ok(""), true},
        {"body of exactly the bound", ok(std::string(kLoopbackBodyLimit, ' ')), true},
        {"one byte over the bound", ok(std::string(kLoopbackBodyLimit + 1, ' ')), false},
        {"300,000 bytes", ok(std::string(300000, 'x')), false},
        {"404", notFound, false},
        {"503 with a JSON body", unavailable, false},
        {"connection closed without an answer", hang, false},
        {"answer after the 800 ms limit", ok("{}", 1200), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case needs its own path, since the table would keep returning the first answer
        // stored under a shared one.
        const std::string path = "/case" + std::to_string(i);
        set(path, cases[i].answer);
        std::string body;
        // The 1.1 s checked below is the 800 ms limit plus 300 ms of slack. A client that waited
        // for the 1200 ms answer would exceed it.
        const auto start = steady::now();
        const bool got = cv::platform::loopbackGet(loopbackContext{}, *client, url(path), body);
        EXPECT_EQ(got, cases[i].good) << cases[i].name;
        if (got) {
            EXPECT_EQ(body, cases[i].answer.body) << cases[i].name;
        } else {
            // A refused answer must not leak its text: the 503 body is valid JSON, and a caller
            // that ignored the result could otherwise take it for data.
            EXPECT_TRUE(body.empty()) << cases[i].name;
        }
        // However the server behaves, one request never takes much longer than the limit.
        EXPECT_LT(secondsSince(start), 1.1) << cases[i].name;
    }
}

TEST_F(LoopbackHttp, RedirectIsTheAnswerAndItsTargetIsNeverFetched) {
    for (int status : {301, 302}) {
        httpAnswer moved = ok("moved");
        moved.status = status;
        moved.headers.emplace_back("Location", "/target");
        set("/from" + std::to_string(status), moved);
    }
    set("/target", ok("{\"valid\":true}"));
    std::string body;
    EXPECT_FALSE(cv::platform::loopbackGet(loopbackContext{}, *client, url("/from301"), body));
    EXPECT_FALSE(cv::platform::loopbackGet(loopbackContext{}, *client, url("/from302"), body));
    for (const auto& r : server.requests()) EXPECT_NE(r.target, "/target");
    // One request per call. Following both redirects would have made four, so this also catches a
    // fetch of some target other than the expected one.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LoopbackHttp, JsonReadRefusesWhatIsNotOneJsonValue) {
    set("/good", ok("{\"valid\": true, \"unknown\": [1, 2]}"));
    set("/truncated", ok("{\"valid\": tr"));
    set("/two", ok("{} {}"));
    set("/text", ok("hello"));
    nlohmann::json out;
    EXPECT_TRUE(cv::platform::loopbackGetJson(loopbackContext{}, *client, url("/good"), out));
    EXPECT_EQ(out["valid"], true);
    // A cut-off value, two values in a row and plain text all arrive as good 200 answers, so it is
    // the parsing that has to refuse them.
    for (const char* path : {"/truncated", "/two", "/text"}) {
        EXPECT_FALSE(cv::platform::loopbackGetJson(loopbackContext{}, *client, url(path), out)) << path;
    }
}

TEST_F(LoopbackHttp, ServiceNotRunningFailsAtOnce) {
    int port = 0;
    // Port 0 lets the system pick a free port, which comes back in port. Closing the socket then
    // leaves a number that was valid a moment ago but refuses connections.
    const cv::testkit::tcp::handle h = cv::testkit::tcp::listenLoopback(0, port);
    ASSERT_NE(h, cv::testkit::tcp::kNone);
    cv::testkit::tcp::closeSocket(h);  // a port nobody listens on
    std::string body;
    const auto start = steady::now();
    EXPECT_FALSE(cv::platform::loopbackGet(loopbackContext{}, *client,
                                           "http://127.0.0.1:" + std::to_string(port) + "/map_info.json", body));
    EXPECT_LT(secondsSince(start), 0.9);
}

TEST_F(LoopbackHttp, CallerDeadlineAndStopEndARequestEarly) {
    set("/slow", ok("{}", 700));
    std::string body;
    auto start = steady::now();
    // The answer takes 700 ms, which is within the client's own 800 ms limit, so ending before 0.5
    // s can only come from the caller's 150 ms deadline.
    EXPECT_FALSE(cv::platform::loopbackGet(cv::platform::loopbackContextFor(nullptr, cv::milliseconds(150)), *client,
                                           url("/slow"), body));
    EXPECT_LT(secondsSince(start), 0.5);

    cv::StopSignal stop;
    start = steady::now();
    // Stops the request from a second thread while the main one is blocked in it. The checks up to
    // the join are EXPECT, not ASSERT: leaving the test with the thread still joinable would
    // terminate the program.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.requestStop();
    });
    loopbackContext ctx;
    ctx.stop = &stop;
    EXPECT_FALSE(cv::platform::loopbackGet(ctx, *client, url("/slow"), body));
    stopper.join();
    // Ended by the stop, before the answer would have come at 0.7 s (under Wine on a loaded
    // machine closing the request alone took 0.3 s).
    EXPECT_LT(secondsSince(start), 0.6);
    // Once stopped, nothing more is sent.
    const std::size_t before = server.requests().size();
    EXPECT_FALSE(cv::platform::loopbackGet(ctx, *client, url("/slow"), body));
    // Gives a request sent by mistake time to reach the server's log before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(LoopbackHttp, ProxySettingsOfTheEnvironmentAreIgnored) {
    set("/map_info.json", ok("{\"valid\":false}"));
    // A proxy that does not exist: a client that used it would fail.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setEnv(name, "http://127.0.0.1:9");
    // Created after the variables are set, because the fixture's client already existed and might
    // not see a later change of the environment.
    cv::platform::loopbackClientPtr fresh = cv::platform::newLoopbackClient();
    std::string body;
    const bool got = cv::platform::loopbackGet(loopbackContext{}, *fresh, url("/map_info.json"), body);
    // Removed before the result is checked, so that a failed check can't leave the proxy set for
    // later tests.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetEnv(name);
    EXPECT_TRUE(got);
}

TEST_F(LoopbackHttp, ConnectionsAreKeptAliveBetweenRequestsUntilClosed) {
    set("/a", ok("{}"));
    std::string body;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cv::platform::loopbackGet(loopbackContext{}, *client, url("/a"), body));
    // Five requests over one connection show reuse. This check comes before the Wine skip below,
    // so it runs there too.
    EXPECT_EQ(server.connections(), 1);
    // Wine's WinHTTP pools connections for the whole process, not per session, so a fresh
    // session still finds the old connection; Windows and libcurl drop it.
    if (underWine()) GTEST_SKIP() << "Wine keeps WinHTTP connections per process, not per session";
    // With the idle connection dropped, the next request has to open a second one, which the
    // server's count shows.
    cv::platform::closeIdleConnections(*client);
    ASSERT_TRUE(cv::platform::loopbackGet(loopbackContext{}, *client, url("/a"), body));
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(LoopbackHttp, ConcurrentRequestsRunAtTheSameTime) {
    set("/slow", ok("{\"n\":1}", 500));
    bool got[3] = {false, false, false};
    const auto start = steady::now();
    {
        std::vector<std::thread> threads;
        // The threads share the client but each has its own body and writes its own element of
        // got, so the results need no lock; they are read after the joins.
        for (bool& g : got) {
            threads.emplace_back([&] {
                std::string body;
                g = cv::platform::loopbackGet(loopbackContext{}, *client, url("/slow"), body);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    const double took = secondsSince(start);
    for (bool g : got) EXPECT_TRUE(g);
    // One after another the answers would take 1.5 s, and even two in a row take 1 s, so staying
    // under 0.8 s means that all three overlapped. The server's own count confirms it without
    // relying on time.
    EXPECT_LT(took, 0.8) << "three 500 ms answers took " << took << " s";
    EXPECT_EQ(server.mostAtOnce(), 3);
}

}  // namespace
