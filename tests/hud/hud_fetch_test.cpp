// The HUD log read from a real local HTTP server through the loopback client.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "collector/hud/hud_capture.h"
#include "collector/platform/loopback_http.h"
#include "testkit/http_server.h"

namespace cv::hud {
namespace {

testkit::httpAnswer reply(int status, std::string body) {
    testkit::httpAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

struct service {
    std::mutex mutex;
    testkit::httpAnswer answer;
    testkit::httpServer server{[this](const std::string& target) {
        std::lock_guard<std::mutex> lock(mutex);
        if (target != kHUDPath) return reply(404, "{}");
        return answer;
    }};
    platform::loopbackClientPtr client = platform::newLoopbackClient();

    service() { EXPECT_TRUE(server.start()); }
    void set(testkit::httpAnswer a) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = std::move(a);
    }
    std::optional<hudResponse> get() {
        return getHUD(platform::loopbackContextFor(nullptr, milliseconds(800)), *client, server.baseUrl());
    }
};

// An empty log padded to exactly `size` bytes.
std::string padded(std::size_t size) {
    const std::string head = R"j({"events":[],"damage":[],"pad":")j";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(GetHUD, AnswersOfTheService) {
    service s;
    struct Case {
        const char* name;
        testkit::httpAnswer answer;
        bool present;
        std::size_t entries = 0;
    };
    testkit::httpAnswer redirect = reply(302, "{\"events\":[],\"damage\":[]}");
    redirect.headers = {{"Location", std::string(kHUDPath) + "&moved=1"}};
    const std::vector<Case> cases = {
        {"usual", reply(200, R"j({"events":[],"damage":[{"id":1,"msg":"A (x) shot down B (y)","sender":"","enemy":false,"mode":"","time":12},{"id":2,"msg":"C (z) has crashed.","sender":"","enemy":false,"mode":"","time":13}]})j"), true, 2},
        {"empty log", reply(200, R"j({"events":[],"damage":[]})j"), true, 0},
        {"no damage member", reply(200, R"j({"events":[]})j"), false},
        {"damage null", reply(200, R"j({"events":[],"damage":null})j"), false},
        {"damage not a list", reply(200, R"j({"events":[],"damage":{}})j"), false},
        {"id as text", reply(200, R"j({"damage":[{"id":"1","msg":"m","time":1}]})j"), false},
        {"id not whole", reply(200, R"j({"damage":[{"id":1.5,"msg":"m","time":1}]})j"), false},
        {"id beyond 64 bits", reply(200, R"j({"damage":[{"id":18446744073709551615,"msg":"m","time":1}]})j"), false},
        {"time as text", reply(200, R"j({"damage":[{"id":1,"msg":"m","time":"1"}]})j"), false},
        {"msg as number", reply(200, R"j({"damage":[{"id":1,"msg":5,"time":1}]})j"), false},
        {"entry not an object", reply(200, R"j({"damage":[5]})j"), false},
        {"null entry", reply(200, R"j({"damage":[null]})j"), true, 1},
        {"not an object", reply(200, R"j([])j"), false},
        {"not JSON", reply(200, R"j({"damage":[)j"), false},
        {"status 500", reply(500, R"j({"events":[],"damage":[]})j"), false},
        {"redirect", redirect, false},
        {"300,000 bytes", reply(200, padded(300000)), false},
        {"one byte over the bound", reply(200, padded(262145)), false},
        {"exactly the bound", reply(200, padded(262144)), true, 0},
    };
    for (const Case& tc : cases) {
        s.set(tc.answer);
        const auto r = s.get();
        ASSERT_EQ(r.has_value(), tc.present) << tc.name;
        if (r) {
            EXPECT_EQ(r->Damage->size(), tc.entries) << tc.name;
        }
    }
    // The redirect target was never asked for.
    for (const auto& request : s.server.requests()) EXPECT_EQ(request.target, kHUDPath);
}

TEST(GetHUD, EntriesAndEventsAsRead) {
    service s;
    s.set(reply(200, R"j({"events":[ ],"damage":[{"id":7,"msg":"-TAG- Pilot (Yak-3) has crashed.","time":65,"mode":""},)j"
                R"j({"id":8,"time":null},{"msg":null}]})j"));
    const auto r = s.get();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Damage->size(), 3u);
    EXPECT_EQ((*r->Damage)[0].ID, 7);
    EXPECT_EQ((*r->Damage)[0].Msg, "-TAG- Pilot (Yak-3) has crashed.");
    EXPECT_EQ((*r->Damage)[0].Time, 65);
    EXPECT_EQ((*r->Damage)[1].ID, 8);
    EXPECT_FALSE((*r->Damage)[1].Time);
    EXPECT_FALSE((*r->Damage)[2].ID);
    EXPECT_EQ((*r->Damage)[2].Msg, "");
    EXPECT_EQ(r->Events, "[]");

    s.set(reply(200, R"j({"damage":[]})j"));
    EXPECT_EQ(s.get()->Events, "");
    s.set(reply(200, R"j({"events":[{"id":1,"msg":"x"}],"damage":[]})j"));
    EXPECT_EQ(s.get()->Events, R"j([{"id":1,"msg":"x"}])j");
}

TEST(GetHUD, TrackerFollowsTheServedLog) {
    service s;
    hudTracker tracker("-TAG- Pilot");
    const Nanos t0 = seconds(1'800'000'000);
    auto poll = [&](const std::string& damage, Nanos at) {
        s.set(reply(200, R"j({"events":[],"damage":[)j" + damage + "]}"));
        return tracker.observe(s.get(), at, 3);
    };
    const std::string old = R"j({"id":40,"msg":"[X] Other (Yak-3) shot down =Y= Enemy (Bf 109 F-4)","time":30})j";
    EXPECT_EQ(poll(old, t0)->Status, "baseline");
    const auto t = poll(old + R"j(,{"id":41,"msg":"-TAG- Pilot (La-7) shot down ^Z^ Enemy (Fw 190 A-5)","time":31})j",
                        t0 + milliseconds(1500));
    ASSERT_EQ(t->Status, "observed");
    ASSERT_EQ(t->Events.size(), 1u);
    EXPECT_EQ(t->Events[0], (hudEvent{41, "kill", "La-7", "Fw 190 A-5"}));
    s.set(reply(503, "{}"));
    EXPECT_EQ(tracker.observe(s.get(), t0 + milliseconds(3000), 3)->Status, "unavailable");
}

}  // namespace
}  // namespace cv::hud
