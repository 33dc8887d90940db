// The HUD log read from a real local HTTP server through the loopback client.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "collector/hud/hud_fetch.h"
#include "collector/hud/hud_summary.h"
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

// A local server whose answer the tests swap between polls, and a client to read it. The handler
// copies the answer out under the mutex that set() takes, so a request gets the old answer or the
// new one whole. Keep the member order: the mutex and the answer must be built before the server
// that uses them and destroyed after it.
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
    // The head is 32 bytes and the closing quote and brace are 2, so a size of 262144 takes 262110
    // filler bytes. The size must be at least 34, since the unsigned subtraction would wrap below
    // that.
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
    // The target differs from the usual path only by its query. A client that followed it would
    // get the handler's 404 and also end without a response, so the loop over the recorded
    // requests is what tells the two apart.
    redirect.headers = {{"Location", std::string(kHUDPath) + "&moved=1"}};
    // An empty damage list is a valid answer, but a missing, null or non-list member is refused.
    // One badly typed field refuses the whole log, while a null entry still counts as one. The id
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer. The 500 and 302
    // bodies are well-formed JSON logs, so the status decides there; the padded bodies are valid
    // too, so only their length does.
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

// A missing id and a null time give empty optionals, while a null msg gives an empty string.
// Events is JSON text in compact form: "[ ]" is read as "[]", and a log without the member gives
// empty text instead.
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

// One tracker sees every poll, since its verdict depends on the polls before. The first log is
// only a baseline; the next repeats id 40 and adds 41, and only 41 may come out as an event; the
// 503 then gives get() no response to pass on.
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

// The tracker's edge cases with every poll read from the server: each case serves a sequence of
// answers, one per tick of one battle, and expects the verdict of each tick.
TEST(GetHUD, TrackerEdgeCasesOverHTTP) {
    auto message = [](std::int64_t id, const std::string& msg, std::int64_t time) {
        Json m = {{"id", id}, {"msg", msg}, {"sender", ""}, {"enemy", false}, {"mode", ""}, {"time", time}};
        return m;
    };
    // Builds a log of filler kills with ids from..to inclusive, then appends the extra entries in
    // the order given. No filler names the tracked pilot, so personal events can come from the
    // extras alone. With from above to, as in log(1, 0), the damage list is empty.
    auto log = [&](std::int64_t from, std::int64_t to, std::vector<Json> extra = {}) {
        Json damage = Json::array();
        for (std::int64_t id = from; id <= to; ++id) {
            damage.push_back(message(id, "=SQ= Other" + std::to_string(id) + " (Yak-3) shot down [X] Enemy (Bf 109)", id));
        }
        // The vector is this call's own copy, so moving out of it leaves kill41 and the other
        // shared messages intact for later cases.
        for (Json& m : extra) damage.push_back(std::move(m));
        return reply(200, Json{{"events", Json::array()}, {"damage", damage}}.dump());
    };
    const Json kill41 = message(41, "-TAG- Pilot (Fighter A) shot down Enemy (Fighter B)", 41);
    const Json kill42 = message(42, "-TAG- Pilot (Fighter A) shot down Enemy (Fighter C)", 42);
    const Json loss45 = message(45, "Enemy (Fighter B) shot down -TAG- Pilot (Fighter A)", 45);
    const Json crash43 = message(43, "-TAG- Pilot (Fighter A) has crashed.", 43);
    const Json damage43 = message(43, "-TAG- Pilot (Fighter A) severely damaged Enemy (Fighter B)", 43);
    // Keeps the id and time of kill41 and changes only the text, so the text alone causes the
    // conflict.
    Json rewritten41 = kill41;
    rewritten41["msg"] = "-TAG- Pilot (Fighter A) shot down Enemy (Fighter Z)";
    testkit::httpAnswer redirect = reply(302, "{}");
    redirect.headers = {{"Location", "/elsewhere"}};
    testkit::httpAnswer withEvents = log(1, 42);
    withEvents.body = Json{{"events", Json::array({Json::object()})}, {"damage", Json::array()}}.dump();

    // One poll and the verdict expected from it. The events number counts personal events only,
    // and an empty expanded means that status is not compared.
    struct step {
        testkit::httpAnswer answer;
        std::string status;
        std::size_t events = 0;
        bool gap = false;
        std::string expanded = "";  // the expanded record's status, when checked
    };
    struct Case {
        const char* name;
        std::vector<step> steps;
    };
    // A hold lasts: once message 41 was rewritten, serving its first text again still gives
    // held_conflict. Failed polls do not reset the tracker, so 41 after a baseline ending at 40 is
    // no gap, while 45 after 42 is one, as 43 and 44 were not seen. A damage message gives no
    // personal event, yet its tick is observed. In the last case the non-empty events list holds
    // only the expanded record; the personal one goes on, and 43 after an empty baseline counts as
    // a gap.
    const std::vector<Case> cases = {
        {"baseline then two kills", {{log(1, 40), "baseline"}, {log(1, 40, {kill41, kill42}), "observed", 2}}},
        {"gap from 42 to 45", {{log(1, 42), "baseline"}, {log(1, 42, {loss45}), "observed", 1, true}}},
        {"message 41 rewritten",
         {{log(1, 40, {kill41}), "baseline"}, {log(1, 40, {rewritten41}), "held_conflict"},
          {log(1, 40, {kill41, kill42}), "held_conflict"}}},
        {"log emptied", {{log(1, 42), "baseline"}, {log(1, 0), "held_conflict"}}},
        {"id 0", {{log(1, 42), "baseline"}, {log(0, 42), "held_conflict"}}},
        {"negative time", {{log(1, 42), "baseline"}, {log(1, 42, {message(43, "x", -1)}), "held_conflict"}}},
        {"empty text", {{log(1, 42), "baseline"}, {log(1, 42, {message(43, "", 1)}), "held_conflict"}}},
        {"2049 bytes", {{log(1, 42), "baseline"}, {log(1, 42, {message(43, std::string(2049, 'x'), 1)}), "held_conflict"}}},
        {"2048 bytes", {{log(1, 42), "baseline"}, {log(1, 42, {message(43, std::string(2048, 'x'), 1)}), "observed"}}},
        {"crash and damage",
         {{log(1, 42), "baseline", 0, false, "baseline"},
          {log(1, 42, {damage43}), "observed", 0, false, "observed"},
          {log(1, 42, {damage43, message(44, "-TAG- Pilot (Fighter A) has crashed.", 44)}), "observed", 1}}},
        {"service down in between",
         {{log(1, 40), "baseline"}, {reply(500, "{}"), "unavailable", 0, false, "unavailable"},
          {redirect, "unavailable"}, {log(1, 40, {kill41}), "observed", 1}}},
        {"events not an empty list",
         {{withEvents, "baseline", 0, false, "held_conflict"}, {log(1, 0, {crash43}), "observed", 1, true, "held_conflict"}}},
    };
    service s;
    for (const Case& tc : cases) {
        // Each case needs its own tracker, since a hold or a baseline would carry over into the
        // next case. The server keeps no such state and is shared.
        hudTracker tracker("-TAG- Pilot");
        Nanos at = seconds(1'800'000'000);
        for (std::size_t i = 0; i < tc.steps.size(); ++i) {
            const step& st = tc.steps[i];
            s.set(st.answer);
            at += milliseconds(1500);
            const auto verdict = tracker.observe(s.get(), at, 11);
            ASSERT_TRUE(verdict) << tc.name << " #" << i;
            EXPECT_EQ(verdict->Status, st.status) << tc.name << " #" << i;
            EXPECT_EQ(verdict->Events.size(), st.events) << tc.name << " #" << i;
            EXPECT_EQ(verdict->Gap, st.gap) << tc.name << " #" << i;
            EXPECT_TRUE(validHUDTick(verdict)) << tc.name << " #" << i;
            // The expanded record must exist on every tick, even where the table gives no status
            // for it; stopping here also protects the dereference below.
            ASSERT_TRUE(verdict->expanded) << tc.name << " #" << i;
            if (!st.expanded.empty()) {
                EXPECT_EQ(verdict->expanded->Status, st.expanded) << tc.name << " #" << i;
            }
            EXPECT_TRUE(validExpandedHUDTick(verdict->expanded)) << tc.name << " #" << i;
        }
    }
}

}  // namespace
}  // namespace cv::hud
