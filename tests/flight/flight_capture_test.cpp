// One tick of the game's service, taken by captureFlightAndHUD against a real HTTP server on
// loopback whose answers each case sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/flight/flight_capture.h"
#include "testkit/http_server.h"
#include "testkit/tcp.h"

namespace {

using cv::flight::captureFlightAndHUD;
using cv::flight::flightTick;
using cv::hud::hudTracker;
using cv::testkit::httpAnswer;
using steady = std::chrono::steady_clock;

// Nanoseconds since the Unix epoch: 1'767'225'600 seconds followed by nine zeros. It is passed in
// as the tick's time instead of being read from a clock, so At can be compared exactly. Tests that
// take several ticks add 1500 ms per tick to it.
constexpr cv::Nanos kAt = 1'767'225'600'000'000'000;  // 2026-01-01T00:00:00Z
// The HUD messages in the tracker test spell this name exactly as here, brackets of the tag
// included; change both together, or the expected kill will no longer be credited to the player.
constexpr const char* kPlayer = "-TAG- Pilot";

// Leaves the status at httpAnswer's default and sets only body and delay, so a case built with it
// differs from a good answer by its text or its lateness alone.
httpAnswer json(std::string body, int delayMs = 0) {
    httpAnswer a;
    a.body = std::move(body);
    a.delayMs = delayMs;
    return a;
}

// The body is a well-formed empty object, so a read that fails on this answer does so because of
// the code and not because the text cannot be parsed. A 302 also names a target that the redirect
// test fills with a good body, which makes a followed redirect visible.
httpAnswer status(int code) {
    httpAnswer a;
    a.status = code;
    a.body = "{}";
    if (code == 302) a.headers.emplace_back("Location", "/elsewhere");
    return a;
}

// Swaps the closing brace for one more member and closes the object again, so
// {"events":[],"damage":[]} becomes {"events":[],"damage":[],"padding":"xxx..."} with 300000 x.
// The body must be an object that ends in its brace and already has a member, since a comma is put
// after the last one.
httpAnswer oversized(const std::string& body) {
    // Valid JSON, only too large.
    std::string padded = body.substr(0, body.size() - 1) + ",\"padding\":\"" + std::string(300000, 'x') + "\"}";
    return json(padded);
}

// The 7 is the generation that the table of cases expects wherever both map reads succeed with
// this answer.
const std::string kMap7 = R"({"grid_size":[65536,65536],"map_generation":7,"valid":true})";
const std::string kIndicators = R"({"valid":true,"army":"air","type":"p-51d-5","speed":120.5})";
// Altitude, true airspeed and Mach are the three values an observed tick must have; the throttle
// and angle of attack are there as members the tick does not need.
const std::string kState =
    R"({"valid":true,"H, m":1500,"TAS, km/h":420.5,"IAS, km/h":400,"M":0.35,"AoA, deg":3.1,"Ny":1.2,"Vy, m/s":-4.5,"throttle 1, %":100})";
const std::string kHUDEmpty = R"({"events":[],"damage":[]})";

// The game's service as a test sets it: an answer per path; "/map_info.json" may give a list of
// answers, one per read in turn (the last one repeats).
class fakeGame {
public:
    // A constructor cannot use the ASSERT macros, so a server that fails to start marks the test
    // as failed but lets it run on; the expectations after it will then fail as well.
    fakeGame() { EXPECT_TRUE(server_.start()); }
    // Stops the server while the mutex and the answers are still alive, because its handler reads
    // both.
    ~fakeGame() { server_.stop(); }

    // Stores a list of one answer under the full request target, query included. It leaves the map
    // read counter alone, so map answers go through setMaps instead.
    void set(const std::string& path, httpAnswer a) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = {std::move(a)};
    }
    void setMaps(std::vector<httpAnswer> reads) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_["/map_info.json"] = std::move(reads);
        // Starts the new list at its first answer. Without this, a list of two set after an
        // earlier tick, which has already counted two map reads, would begin at its second answer.
        mapReads_ = 0;
    }
    // Puts back a good answer on all four paths a tick reads. Tests that share one fakeGame across
    // cases call it first, so that what an earlier case broke does not leak into the next. The HUD
    // target has zeros for both ids, and a request with other ids would get a 404.
    void flying() {
        setMaps({json(kMap7)});
        set("/indicators", json(kIndicators));
        set("/state", json(kState));
        set("/hudmsg?lastEvt=0&lastDmg=0", json(kHUDEmpty));
    }
    std::string base() const { return server_.baseUrl(); }
    cv::testkit::httpServer& server() { return server_; }

private:
    // Called by the server for each request. The three middle reads of a tick arrive together, and
    // a test may change answers between ticks, so the lookup and the counter are held under the
    // lock. An unknown target or an empty list gives a 404.
    httpAnswer answer(const std::string& target) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = answers_.find(target);
        if (it == answers_.end() || it->second.empty()) return status(404);
        if (target == "/map_info.json") {
            // Counts the read and caps the index at the last answer: with two answers the reads
            // get index 0, 1, 1 and so on. The check above has ruled out an empty list, where
            // size() - 1 would wrap round to a huge number.
            const std::size_t i = std::min(mapReads_++, it->second.size() - 1);
            return it->second[i];
        }
        return it->second.front();
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<httpAnswer>> answers_;
    std::size_t mapReads_ = 0;
    // Declared last so that it is built after, and destroyed before, the mutex, map and counter
    // its handler uses through this. Keep it below them.
    cv::testkit::httpServer server_{[this](const std::string& target) { return answer(target); }};
};

// Which tracker a case passes: none is a null pointer, member a hudTracker built with true as its
// second argument, other one built with false. The difference shows when no map is active: only
// member gives "map_inactive", the other two give "unavailable".
enum class trackerKind { none, member, other };

// One row of the status table: setUp arranges the answers, then one tick is taken and compared
// with status and generation.
struct tickCase {
    std::string name;
    std::function<void(fakeGame&)> setUp;
    trackerKind tracker;
    std::string status;
    // Empty when the tick must end without a generation, which is different from a generation of
    // 0; the table has a row for each.
    std::optional<std::int64_t> generation;
};

// Builds a setup where a single path departs from a good flight, so the resulting status can be
// put down to that answer. Path and answer are captured by value because the function runs later,
// when the arguments are gone.
std::function<void(fakeGame&)> flyingWith(const std::string& path, httpAnswer a) {
    return [path, a](fakeGame& g) {
        // Has to come first: it sets all four paths and would overwrite the special answer if it
        // ran after it.
        g.flying();
        if (path == "/map_info.json") {
            g.setMaps({a});
        } else {
            g.set(path, a);
        }
    };
}

std::function<void(fakeGame&)> withState(const std::string& state) { return flyingWith("/state", json(state)); }
std::function<void(fakeGame&)> withIndicators(const std::string& indicators) {
    return flyingWith("/indicators", json(indicators));
}
// With one text both map reads of a tick get the same answer, since the last one repeats; with two
// the first and second read differ, which is how the cases for a changed map are made.
std::function<void(fakeGame&)> withMaps(std::vector<std::string> maps) {
    return [maps](fakeGame& g) {
        g.flying();
        std::vector<httpAnswer> reads;
        for (const std::string& m : maps) reads.push_back(json(m));
        g.setMaps(reads);
    };
}

// Makes indicators that are good in everything but the length of the unit, to test the limit from
// both sides: 128 characters are observed, 129 are not.
std::string unitOf(std::size_t length) {
    std::string unit(length, 'a');
    return R"({"valid":true,"army":"air","type":")" + unit + "\"}";
}

// Takes one tick with a client of its own, so no connection is carried over between calls. Tests
// about reuse or about several ticks in a row make their client themselves and call
// captureFlightAndHUD directly.
flightTick capture(fakeGame& game, hudTracker* h, const cv::platform::loopbackContext& ctx = {}) {
    cv::platform::loopbackClientPtr client = cv::flight::newFlightLocalClient();
    flightTick t;
    // Filled in beforehand to show that the capture does not rely on an empty tick: a failed one
    // must replace the status and clear the unit, not leave what the caller had there.
    t.Status = "stale";
    t.Unit = "stale";
    captureFlightAndHUD(ctx, *client, game.base(), kAt, h, t);
    return t;
}

TEST(FlightCapture, StatusOfEachKindOfAnswer) {
    const std::string v = R"("valid":true)";
    // The rows follow the order in which a tick can fail. If either map read fails or the two
    // disagree, there is no generation. Once both agree on 7, bad indicators, state or metrics
    // still keep that 7 and only change the status. The limits are tested on both sides: airspeed
    // 10000 passes and 10000.5 does not, altitude -1000 passes and -1000.1 does not. A wrong type
    // such as "1500" in quotes gives "invalid_air_state", while a null, missing or out-of-range
    // value gives "incomplete_or_invalid_metrics".
    const std::vector<tickCase> cases = {
        {"complete sample", [](fakeGame& g) { g.flying(); }, trackerKind::member, "observed", 7},
        {"no tracker, complete sample", [](fakeGame& g) { g.flying(); }, trackerKind::none, "observed", 7},
        // The first map read.
        {"no active map, member tracker", withMaps({R"({"valid" : false})"}), trackerKind::member, "map_inactive", {}},
        {"no active map, no tracker", withMaps({R"({"valid" : false})"}), trackerKind::none, "unavailable", {}},
        {"no active map, tracker of someone else",
         withMaps({R"({"valid" : false})"}),
         trackerKind::other,
         "unavailable",
         {}},
        {"inactive map with a generation",
         withMaps({R"({"valid":false,"map_generation":7})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"valid missing", withMaps({R"({"map_generation":7})"}), trackerKind::member, "unavailable", {}},
        {"valid null", withMaps({R"({"valid":null})"}), trackerKind::member, "unavailable", {}},
        {"active map without generation", withMaps({R"({"valid":true})"}), trackerKind::member, "unavailable", {}},
        {"negative generation",
         withMaps({R"({"valid":true,"map_generation":-1})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"fractional generation",
         withMaps({R"({"valid":true,"map_generation":7.5})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"generation as text",
         withMaps({R"({"valid":true,"map_generation":"7"})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"valid as text", withMaps({R"({"valid":"true","map_generation":7})"}), trackerKind::member, "unavailable", {}},
        {"map answer not an object", withMaps({"[1,2]"}), trackerKind::member, "unavailable", {}},
        {"generation zero is a generation", withMaps({R"({"valid":true,"map_generation":0})"}), trackerKind::member,
         "observed", 0},
        // The second map read.
        {"generation 7 then 8",
         withMaps({kMap7, R"({"valid":true,"map_generation":8})"}),
         trackerKind::member,
         "map_changed_or_unavailable",
         {}},
        {"map gone after the middle reads",
         withMaps({kMap7, R"({"valid" : false})"}),
         trackerKind::member,
         "map_changed_or_unavailable",
         {}},
        {"second read without generation",
         withMaps({kMap7, R"({"valid":true})"}),
         trackerKind::member,
         "map_changed_or_unavailable",
         {}},
        {"second read fails",
         [](fakeGame& g) {
             // Written out because withMaps can only give bodies with a good status, and this case
             // needs a 500 on the second read.
             g.flying();
             g.setMaps({json(kMap7), status(500)});
         },
         trackerKind::member,
         "map_changed_or_unavailable",
         {}},
        // Flying or not.
        {"ground vehicle", withIndicators(R"({"valid":true,"army":"tank","type":"tankmodels/us_m4a1"})"),
         trackerKind::member, "invalid_air_state", 7},
        {"army in other case", withIndicators(R"({"valid":true,"army":"Air","type":"p-51d-5"})"), trackerKind::member,
         "invalid_air_state", 7},
        {"indicators not valid", withIndicators(R"({"valid":false,"army":"air","type":"p-51d-5"})"),
         trackerKind::member, "invalid_air_state", 7},
        {"dummy plane", withIndicators(R"({"valid":true,"army":"air","type":"dummy_plane"})"), trackerKind::member,
         "invalid_air_state", 7},
        {"empty unit", withIndicators(R"({"valid":true,"army":"air","type":""})"), trackerKind::member,
         "invalid_air_state", 7},
        {"unit with capitals", withIndicators(R"({"valid":true,"army":"air","type":"P-51D-5"})"), trackerKind::member,
         "invalid_air_state", 7},
        {"unit starting with a hyphen", withIndicators(R"({"valid":true,"army":"air","type":"-p51"})"),
         trackerKind::member, "invalid_air_state", 7},
        {"unit of 129 characters", withIndicators(unitOf(129)), trackerKind::member, "invalid_air_state", 7},
        {"unit of 128 characters", withIndicators(unitOf(128)), trackerKind::member, "observed", 7},
        {"unit as a number", withIndicators(R"({"valid":true,"army":"air","type":5})"), trackerKind::member,
         "invalid_air_state", 7},
        {"in a tank the state is only valid false", withState(R"({"valid": false})"), trackerKind::member,
         "invalid_air_state", 7},
        {"altitude as text", withState(R"({"valid":true,"H, m":"1500","TAS, km/h":420,"M":0.35})"), trackerKind::member,
         "invalid_air_state", 7},
        {"airspeed as text", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":"fast","M":0.35})"),
         trackerKind::member, "invalid_air_state", 7},
        {"state valid as a number", withState(R"({"valid":1,"H, m":1500,"TAS, km/h":420,"M":0.35})"),
         trackerKind::member, "invalid_air_state", 7},
        // Metrics.
        {"airspeed 10000 exactly", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":10000,"M":0.35})"),
         trackerKind::member, "observed", 7},
        {"airspeed 10000.5", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":10000.5,"M":0.35})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"altitude -1000", withState(R"({"valid":true,"H, m":-1000,"TAS, km/h":420,"M":0.35})"), trackerKind::member,
         "observed", 7},
        {"altitude -1000.1", withState(R"({"valid":true,"H, m":-1000.1,"TAS, km/h":420,"M":0.35})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"altitude 100000.5", withState(R"({"valid":true,"H, m":100000.5,"TAS, km/h":420,"M":0.35})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"mach 20", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":420,"M":20})"), trackerKind::member, "observed",
         7},
        {"mach negative", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":420,"M":-0.01})"), trackerKind::member,
         "incomplete_or_invalid_metrics", 7},
        {"mach missing", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":420})"), trackerKind::member,
         "incomplete_or_invalid_metrics", 7},
        {"airspeed null", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":null,"M":0.3})"), trackerKind::member,
         "incomplete_or_invalid_metrics", 7},
        // Numbers beyond any double are out of range for their member alone.
        {"airspeed beyond any double", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":1e400,"M":0.3})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"airspeed below any double", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":-1e400,"M":0.3})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"altitude 1.8e308", withState(R"({"valid":true,"H, m":1.8e308,"TAS, km/h":420,"M":0.3})"), trackerKind::member,
         "incomplete_or_invalid_metrics", 7},
        {"mach the largest double", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":420,"M":1.7976931348623157e308})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"airspeed past 2^64", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":18446744073709551616,"M":0.3})"),
         trackerKind::member, "incomplete_or_invalid_metrics", 7},
        {"airspeed -0", withState(R"({"valid":true,"H, m":-0,"TAS, km/h":-0,"M":-0.0})"), trackerKind::member,
         "observed", 7},
        {"mach 1e-400", withState(R"({"valid":true,"H, m":1500,"TAS, km/h":420,"M":1e-400})"), trackerKind::member,
         "observed", 7},
        {"state valid beyond any double", withState(R"({"valid":1e400,"H, m":1500,"TAS, km/h":420,"M":0.35})"),
         trackerKind::member, "invalid_air_state", 7},
        {"unknown state member beyond any double",
         withState(R"({"valid":true,"H, m":1500,"TAS, km/h":420,"M":0.3,"AoA, deg":-1e400})"), trackerKind::member,
         "observed", 7},
        {"unknown indicator member beyond any double",
         withIndicators(R"({"valid":true,"army":"air","type":"p-51d-5","speed":1e400})"), trackerKind::member,
         "observed", 7},
        {"unknown map member beyond any double",
         withMaps({R"({"grid_size":[1e400,-1e400],"map_generation":7,"valid":true})"}), trackerKind::member, "observed",
         7},
        {"generation beyond any double",
         withMaps({R"({"valid":true,"map_generation":1e400})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"generation 1e-400",
         withMaps({R"({"valid":true,"map_generation":1e-400})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"generation 2^63",
         withMaps({R"({"valid":true,"map_generation":9223372036854775808})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"generation past 2^64",
         withMaps({R"({"valid":true,"map_generation":18446744073709551616})"}),
         trackerKind::member,
         "unavailable",
         {}},
        {"generation 2^63-1", withMaps({R"({"valid":true,"map_generation":9223372036854775807})"}), trackerKind::member,
         "observed", 9223372036854775807},
        {"generation -0", withMaps({R"({"valid":true,"map_generation":-0})"}), trackerKind::member, "observed", 0},
        {"second read with a generation beyond any double",
         withMaps({kMap7, R"({"valid":true,"map_generation":1e400})"}),
         trackerKind::member,
         "map_changed_or_unavailable",
         {}},
        {"HUD log with numbers beyond any double",
         flyingWith("/hudmsg?lastEvt=0&lastDmg=0", json(R"({"events":[],"damage":[],"x":[1e400,-1e400]})")),
         trackerKind::member, "observed", 7},
    };
    // One server serves all rows, which works because each setUp begins with flying() and so
    // resets the four paths.
    fakeGame game;
    for (const tickCase& c : cases) {
        c.setUp(game);
        // New for each row, so no HUD run or baseline carries over from the row before.
        std::optional<hudTracker> tracker;
        if (c.tracker == trackerKind::member) tracker.emplace(kPlayer, true);
        if (c.tracker == trackerKind::other) tracker.emplace(kPlayer, false);
        const flightTick t = capture(game, tracker ? &*tracker : nullptr);
        EXPECT_EQ(t.Status, c.status) << c.name;
        EXPECT_EQ(t.Generation, c.generation) << c.name;
        EXPECT_EQ(t.At, kAt) << c.name;
        const bool observed = t.Status == "observed";
        EXPECT_EQ(!t.Unit.empty(), observed) << c.name;
        // This and the next check together demand all three values or none. A failed tick that
        // kept only its altitude would pass here, false against false, but fail the next one, true
        // against false.
        EXPECT_EQ(t.TAS.has_value() && t.Alt.has_value() && t.Mach.has_value(), observed) << c.name;
        EXPECT_EQ(t.TAS.has_value() || t.Alt.has_value() || t.Mach.has_value(), observed) << c.name;
        if (!observed) {
            // A default flightV2Values has no value in any member, so a tick that is not observed
            // may not carry optional metrics even if the state gave good ones.
            EXPECT_EQ(t.extra, cv::flight::flightV2Values{}) << c.name;
        }
        // Only a tracker gives a HUD record, and only on a tick with a generation.
        EXPECT_EQ(t.HUD.has_value(), tracker.has_value() && t.Generation.has_value()) << c.name;
        // The two HUD records come as a pair: both are there or neither is.
        EXPECT_EQ(t.hudExpanded.has_value(), t.HUD.has_value()) << c.name;
    }
}

// Covers the split between required and optional metrics: a bad indicated airspeed, load factor or
// vertical speed is left out on its own and the tick stays observed, whereas a bad altitude,
// airspeed or Mach costs the whole tick, as the table above shows.
TEST(FlightCapture, ObservedTickCarriesTheValuesAndOnlyPlausibleOptionalMetrics) {
    fakeGame game;
    game.flying();
    flightTick t = capture(game, nullptr);
    ASSERT_EQ(t.Status, "observed");
    EXPECT_EQ(t.Unit, "p-51d-5");
    EXPECT_EQ(t.TAS, 420.5);
    EXPECT_EQ(t.Alt, 1500);
    EXPECT_EQ(t.Mach, 0.35);
    EXPECT_EQ(t.extra.IAS, 400);
    EXPECT_EQ(t.extra.Ny, 1.2);
    EXPECT_EQ(t.extra.Vy, -4.5);

    struct optionalCase {
        const char* name;
        std::string state;
        cv::flight::flightV2Values expected;
    };
    // The required members without the braces, so that each case can append its optional ones and
    // close the object.
    const std::string req = R"("valid":true,"H, m":1500,"TAS, km/h":420,"M":0.35)";
    // Expected values stand in the order IAS, Ny, Vy, and nullopt marks one that was dropped. For
    // example, a load factor of 50.01 with a vertical speed of -3000 gives {400, nullopt, -3000}:
    // the first is just past its limit, the second exactly on its own. A value too small for a
    // double counts as zero and is kept.
    const std::vector<optionalCase> cases = {
        {"indicated airspeed -1", "{" + req + R"(,"IAS, km/h":-1,"Ny":1,"Vy, m/s":2})", {std::nullopt, 1, 2}},
        {"load factor as text", "{" + req + R"(,"IAS, km/h":400,"Ny":"high","Vy, m/s":2})", {400, std::nullopt, 2}},
        {"vertical speed null", "{" + req + R"(,"IAS, km/h":400,"Ny":1,"Vy, m/s":null})", {400, 1, std::nullopt}},
        {"load factor 50.01", "{" + req + R"(,"IAS, km/h":400,"Ny":50.01,"Vy, m/s":-3000})", {400, std::nullopt, -3000}},
        {"vertical speed -3000.5",
         "{" + req + R"(,"IAS, km/h":10000,"Ny":-50,"Vy, m/s":-3000.5})",
         {10000, -50, std::nullopt}},
        {"none given", "{" + req + "}", {}},
        {"objects instead of numbers", "{" + req + R"(,"IAS, km/h":{},"Ny":[1],"Vy, m/s":true})", {}},
        {"load factor beyond any double",
         "{" + req + R"(,"IAS, km/h":400,"Ny":1e400,"Vy, m/s":2})",
         {400, std::nullopt, 2}},
        {"load factor below any double",
         "{" + req + R"(,"IAS, km/h":400,"Ny":-1e400,"Vy, m/s":2})",
         {400, std::nullopt, 2}},
        {"1.8e308 and the largest double",
         "{" + req + R"(,"IAS, km/h":1.8e308,"Ny":1,"Vy, m/s":-1.7976931348623157e308})",
         {std::nullopt, 1, std::nullopt}},
        {"-0 and 1e-400 are zero", "{" + req + R"(,"IAS, km/h":-0,"Ny":1e-400,"Vy, m/s":-1e-400})", {0, 0, 0}},
        {"integers past 2^63 and 2^64",
         "{" + req + R"(,"IAS, km/h":9223372036854775808,"Ny":18446744073709551616,"Vy, m/s":3})",
         {std::nullopt, std::nullopt, 3}},
    };
    for (const optionalCase& c : cases) {
        // Only the state changes between cases. The map list holds a single answer that repeats,
        // so it needs no reset for the further ticks.
        game.set("/state", json(c.state));
        t = capture(game, nullptr);
        EXPECT_EQ(t.Status, "observed") << c.name;
        EXPECT_EQ(t.extra, c.expected) << c.name;
    }
}

// Each endpoint in turn answers with too large a body or a redirect.
TEST(FlightCapture, OversizedOrRedirectedAnswersAreFailedReads) {
    struct endpoint {
        std::string path;
        std::string body;
        std::string status;     // of the tick
        std::string hudStatus;  // of its HUD record ("" for none)
    };
    // Shows how far each fault reaches. A bad map answer leaves no generation, hence no HUD
    // record. Bad indicators or state spoil the flight part while the HUD still gets its baseline.
    // A bad HUD log leaves the flight observed and marks only the HUD record unavailable.
    const std::vector<endpoint> endpoints = {
        {"/map_info.json", kMap7, "unavailable", ""},
        {"/indicators", kIndicators, "invalid_air_state", "baseline"},
        {"/state", kState, "invalid_air_state", "baseline"},
        {"/hudmsg?lastEvt=0&lastDmg=0", kHUDEmpty, "observed", "unavailable"},
    };
    fakeGame game;
    for (const endpoint& e : endpoints) {
        for (const char* fault : {"oversized", "redirect"}) {
            // Undoes the fault of the previous round before the next one is set.
            game.flying();
            httpAnswer bad = std::string(fault) == "oversized" ? oversized(e.body) : status(302);
            if (e.path == "/map_info.json") {
                game.setMaps({bad});
            } else {
                game.set(e.path, bad);
            }
            // The redirect leads to the answer that would have been good, so a client that
            // followed it would give an observed tick and fail the status check, besides showing
            // up in the request list.
            game.set("/elsewhere", json(e.body));
            // Keeps only this tick's requests, so that the check for /elsewhere below speaks of
            // this round.
            game.server().clearRequests();
            // A new tracker each round, since "baseline" is expected only of the first HUD record
            // in a run.
            hudTracker tracker(kPlayer);
            const flightTick t = capture(game, &tracker);
            EXPECT_EQ(t.Status, e.status) << e.path << " " << fault;
            EXPECT_EQ(t.HUD ? t.HUD->Status : "", e.hudStatus) << e.path << " " << fault;
            for (const auto& r : game.server().requests()) EXPECT_NE(r.target, "/elsewhere") << e.path;
        }
    }
}

TEST(FlightCapture, ServiceNotRunningGivesUnavailableTicksWithoutHUD) {
    int port = 0;
    // Port 0 lets the system choose a free port and port receives its number. Closing the socket
    // again leaves a port on which nothing listens, so the connections are refused.
    const cv::testkit::tcp::handle h = cv::testkit::tcp::listenLoopback(0, port);
    ASSERT_NE(h, cv::testkit::tcp::kNone);
    cv::testkit::tcp::closeSocket(h);
    cv::platform::loopbackClientPtr client = cv::flight::newFlightLocalClient();
    hudTracker tracker(kPlayer);
    // Client and tracker are kept over three ticks to show that repeated failures give the same
    // result each time.
    for (int i = 0; i < 3; ++i) {
        flightTick t;
        captureFlightAndHUD({}, *client, "http://127.0.0.1:" + std::to_string(port), kAt + i * cv::milliseconds(1500),
                            &tracker, t);
        EXPECT_EQ(t.Status, "unavailable");
        EXPECT_FALSE(t.Generation);
        EXPECT_FALSE(t.HUD);
    }
}

// The three middle reads run at the same time: each answered 500 ms late, the tick still takes
// well under the 1.5 s they would take one after the other.
TEST(FlightCapture, MiddleReadsRunConcurrently) {
    fakeGame game;
    game.flying();
    game.set("/indicators", json(kIndicators, 500));
    game.set("/state", json(kState, 500));
    game.set("/hudmsg?lastEvt=0&lastDmg=0", json(kHUDEmpty, 500));
    // Shared by both ticks, unlike in capture(), because the connection count at the end depends
    // on connections being reused.
    cv::platform::loopbackClientPtr client = cv::flight::newFlightLocalClient();
    hudTracker tracker(kPlayer);
    for (int i = 0; i < 2; ++i) {
        game.server().clearRequests();
        flightTick t;
        const auto start = steady::now();
        captureFlightAndHUD({}, *client, game.base(), kAt + i * cv::milliseconds(1500), &tracker, t);
        const double took = std::chrono::duration<double>(steady::now() - start).count();
        std::printf("tick with three 500 ms middle reads: %.3f s\n", took);
        EXPECT_EQ(t.Status, "observed");
        ASSERT_TRUE(t.HUD);
        // The first tick of a run only sets the baseline; the second, with the same generation 7,
        // continues it.
        EXPECT_EQ(t.HUD->Status, i == 0 ? "baseline" : "observed");
        // One after the other the reads would take 1.5 s, and two together followed by the third
        // 1.0 s, so only all three at once, about 0.5 s, stays under the limit.
        EXPECT_LT(took, 0.9);
        EXPECT_EQ(game.server().mostAtOnce(), 3);
        // Map read, the three, map read: the map reads never overlap the middle group.
        const auto requests = game.server().requests();
        ASSERT_EQ(requests.size(), 5u);
        // Points into the local copy of the records above, which must stay alive and unchanged
        // while these pointers are in use.
        std::vector<const cv::testkit::httpRequestRecord*> maps;
        for (const auto& r : requests) {
            if (r.target == "/map_info.json") maps.push_back(&r);
        }
        ASSERT_EQ(maps.size(), 2u);
        for (const auto& r : requests) {
            if (r.target == "/map_info.json") continue;
            // The first map read was answered before any middle read arrived, and below, the
            // second arrived only after each of them was answered. That order is what lets two
            // equal generations vouch for the data read between them.
            EXPECT_GE(r.received, maps[0]->answered);
            EXPECT_LE(r.answered, maps[1]->received);
        }
    }
    // Kept-alive connections: one per concurrent read at most, across both ticks.
    EXPECT_LE(game.server().connections(), 3);
}

TEST(FlightCapture, SlowMiddleReadsEndAtTheRequestLimit) {
    fakeGame game;
    game.flying();
    // Two seconds is longer than the request limit, so the state read must be given up; the 1.3 s
    // bound below shows that the tick did not wait for the answer.
    game.set("/state", json(kState, 2000));
    const auto start = steady::now();
    hudTracker tracker(kPlayer);
    const flightTick t = capture(game, &tracker);
    const double took = std::chrono::duration<double>(steady::now() - start).count();
    EXPECT_EQ(t.Status, "invalid_air_state");
    EXPECT_LT(took, 1.3);
}

TEST(FlightCapture, CancellationEndsTheTickQuicklyWithTheStatusOfTheFailedReads) {
    fakeGame game;
    game.flying();
    game.set("/indicators", json(kIndicators, 700));
    game.set("/state", json(kState, 700));
    // Declared before the context and the thread, which both hold its address, and so it outlives
    // them.
    cv::StopSignal stop;
    cv::platform::loopbackContext ctx;
    ctx.stop = &stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.requestStop();
    });
    hudTracker tracker(kPlayer);
    const auto start = steady::now();
    const flightTick t = capture(game, &tracker, ctx);
    // Joined before any check, since a std::thread destroyed while joinable ends the program. The
    // wait adds nothing to the measured time once the tick has outlasted the 100 ms sleep.
    stopper.join();
    EXPECT_LT(std::chrono::duration<double>(steady::now() - start).count(), 0.5);
    // The second map read fails too: the map cannot be trusted.
    EXPECT_EQ(t.Status, "map_changed_or_unavailable");
    // The HUD answer had no delay, yet there is no record, because a tick without a generation
    // gives none.
    EXPECT_FALSE(t.HUD);
}

TEST(FlightCapture, TrackerSeesEveryTickOnceWithItsFinalGeneration) {
    fakeGame game;
    game.flying();
    const std::string kills =
        R"({"events":[],"damage":[{"id":41,"msg":"old message","sender":"","enemy":false,"mode":"","time":3}]})";
    // The x in the raw string delimiter is needed: the messages contain a closing parenthesis
    // followed by a quote, as in (Spitfire Mk Vb)", which would end a plain raw string too early.
    const std::string more =
        R"x({"events":[],"damage":[{"id":41,"msg":"old message","sender":"","enemy":false,"mode":"","time":3},)x"
        R"x({"id":42,"msg":"-TAG- Pilot (P-51D-5) critically damaged =RAF= Smithy (Spitfire Mk Vb)","sender":"","enemy":false,"mode":"","time":20},)x"
        R"x({"id":43,"msg":"-TAG- Pilot (P-51D-5) shot down =RAF= Smithy (Spitfire Mk Vb)","sender":"","enemy":false,"mode":"","time":21}]})x";
    game.set("/hudmsg?lastEvt=0&lastDmg=0", json(kills));
    cv::platform::loopbackClientPtr client = cv::flight::newFlightLocalClient();
    hudTracker tracker(kPlayer);
    // Takes tick number i with the shared client and tracker, each 1.5 s after the one before in
    // the time passed in; no real time has to go by.
    auto tick = [&](int i) {
        flightTick t;
        captureFlightAndHUD({}, *client, game.base(), kAt + i * cv::milliseconds(1500), &tracker, t);
        return t;
    };
    flightTick t = tick(0);
    ASSERT_TRUE(t.HUD);
    // Message 41 was in the log before the run began, so it belongs to the baseline and is not
    // reported as an event.
    EXPECT_EQ(t.HUD->Status, "baseline");

    game.set("/hudmsg?lastEvt=0&lastDmg=0", json(more));
    t = tick(1);
    ASSERT_TRUE(t.HUD);
    EXPECT_EQ(t.HUD->Status, "observed");
    // Of the three messages, 41 is from before the baseline and 42, critical damage, appears only
    // in the expanded record checked below, which leaves 43, the kill.
    ASSERT_EQ(t.HUD->Events.size(), 1u);
    EXPECT_EQ(t.HUD->Events[0].Role, "kill");
    // The player's aircraft, as written in parentheses after the name in the message, not the unit
    // from the indicators, which is in lower case.
    EXPECT_EQ(t.HUD->Events[0].Own, "P-51D-5");
    ASSERT_TRUE(t.hudExpanded);
    EXPECT_EQ(t.hudExpanded->Status, "observed");
    ASSERT_EQ(t.hudExpanded->Events.size(), 1u);
    EXPECT_EQ(t.hudExpanded->Events[0].Category, "dealt_critical_damage_messages");

    // A tick whose map changed has no generation: the tracker is told, ends its run and gives
    // nothing; the next good tick starts a new run with a new baseline.
    game.setMaps({json(kMap7), json(R"({"valid":true,"map_generation":8})")});
    t = tick(2);
    EXPECT_EQ(t.Status, "map_changed_or_unavailable");
    EXPECT_FALSE(t.HUD);
    game.setMaps({json(kMap7)});
    t = tick(3);
    ASSERT_TRUE(t.HUD);
    EXPECT_EQ(t.HUD->Status, "baseline");
}

// The check covers the whole text: lower-case http, then 127 with three more decimal parts,
// localhost or [::1], then optionally a port from 1 to 65535, and nothing after it.
TEST(FlightCapture, OnlyLoopbackBaseURLsAreAccepted) {
    for (const char* good :
         {"http://127.0.0.1:8111", "http://127.0.0.1", "http://127.1.2.3:1", "http://127.255.255.255:65535",
          "http://localhost:8111", "http://[::1]:8111", "http://[::1]"}) {
        EXPECT_TRUE(cv::flight::loopbackBaseURL(good)) << good;
    }
    for (const char* bad : {"",
                            "127.0.0.1:8111",
                            "https://127.0.0.1:8111",
                            "HTTP://127.0.0.1:8111",
                            "http://10.0.0.1:8111",
                            "http://128.0.0.1:8111",
                            "http://127.0.0.1.example.com",
                            "http://127.0.0:8111",
                            "http://127.0.0.1.5:8111",
                            "http://127.0.0.01:8111",
                            "http://0x7f.0.0.1:8111",
                            "http://127.0.0.256:8111",
                            "http://127.0.0.1:0",
                            "http://127.0.0.1:08111",
                            "http://127.0.0.1:65536",
                            "http://127.0.0.1:",
                            "http://127.0.0.1:8111/",
                            "http://127.0.0.1:8111/state",
                            "http://127.0.0.1:8111?x=1",
                            "http://user@127.0.0.1:8111",
                            "http://[::2]:8111",
                            "http://localhost.:8111",
                            "http://example.com",
                            "http://:8111"}) {
        EXPECT_FALSE(cv::flight::loopbackBaseURL(bad)) << bad;
    }
}

// Holds two implementations of one rule together, so a change to the pattern or to the fast check
// must be made in both. Only agreement is tested here; which units are accepted is settled by the
// status table.
TEST(FlightCapture, UnitPatternAndItsFastCheckAgree) {
    // Chosen where the two could drift apart: the empty text, 128 against 129 characters, a
    // leading hyphen, capitals, bytes outside ASCII, and a trailing newline, which some regular
    // expression engines let an end anchor skip.
    const std::vector<std::string> units = {"p-51d-5",
                                            "a",
                                            "_",
                                            "0",
                                            "-a",
                                            "A",
                                            "a b",
                                            "a.b",
                                            "",
                                            std::string(128, 'z'),
                                            std::string(129, 'z'),
                                            "so_4050_vautour_2a_iaf",
                                            "tankmodels/us_m4a1",
                                            "dummy_plane",
                                            "\xC3\xA9t\xC3\xA9",
                                            "a\n"};
    for (const std::string& u : units) {
        EXPECT_EQ(cv::flight::validUnitID(u), cv::flight::unitIDPattern().matches(u)) << u;
    }
}

}  // namespace
