// collector-inspect tick against game-sim's telemetry service, both run as programs: the journal
// lines of a whole scripted session (two battles) agree with what game-sim says it flew.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_strict.h"
#include "base/rfc3339.h"
#include "testkit/http_server.h"
#include "testkit/run_program.h"
#include "testkit/tcp.h"

namespace cv {
namespace {

// Runs collector-inspect's tick subcommand against a loopback port, with game-sim serving it or
// with nobody listening, and checks the journal lines it prints. Each tick yields two lines, a
// version 1 line followed by its version 2 twin, which is why the loops step by two and read i and
// i + 1. Where game-sim takes part it runs on its own thread, and its result may be read only
// after the join. A program that could not start fails the test through a non-fatal check and
// gives an empty result, so callers still reach their join.
testkit::ProgramRun runTool(const char* program, const std::vector<std::string>& args) {
    Result<testkit::ProgramRun> run = testkit::runProgram(program, args);
    EXPECT_TRUE(run.ok()) << run.error().text();
    return run.ok() ? *run : testkit::ProgramRun{};
}

// Each line has to be strict JSON of at most 1 MiB. A bad line is reported and left out, so the
// count checks in the callers fail as well instead of the loops reading misaligned pairs.
std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Result<Json> j = parseStrictJson(line, 1 << 20);
        EXPECT_TRUE(j.ok()) << line;
        if (j.ok()) lines.push_back(*j);
    }
    return lines;
}

// Asks for port 0, which makes the system choose a free port and report it through `port`, then
// closes the listener so that game-sim can bind the number. The unavailable test uses the closed
// port as it is, as an address where nobody answers.
int freePort() {
    int port = 0;
    const testkit::tcp::handle h = testkit::tcp::listenLoopback(0, port);
    testkit::tcp::closeSocket(h);
    return port;
}

TEST(InspectTick, UsageFaults) {
    const std::vector<std::vector<std::string>> cases = {
        {"tick"},
        {"tick", "--base", "https://127.0.0.1:8111"},
        {"tick", "--base", "http://10.0.0.1:8111"},
        {"tick", "--base", "http://example.com"},
        {"tick", "--base", "http://127.0.0.1.example.com:8111"},
        {"tick", "--base", "http://127.0.0.1:0"},
        {"tick", "--base", "http://127.0.0.1:65536"},
        {"tick", "--base", "http://127.0.0.1:8111/"},
        {"tick", "--base", "http://127.0.0.1:8111/map_info.json"},
        {"tick", "--base", "http://user@127.0.0.1:8111"},
        {"tick", "--base", "http://127.0.0.01:8111"},
        {"tick", "--base", "http://127.0.0.1:8111", "--count", "0"},
        {"tick", "--base", "http://127.0.0.1:8111", "--count", "2001"},
        {"tick", "--base", "http://127.0.0.1:8111", "--count", "-1"},
        {"tick", "--base", "http://127.0.0.1:8111", "--interval-ms", "x"},
        {"tick", "--base", "http://127.0.0.1:8111", "--player", ""},
        {"tick", "--base", "http://127.0.0.1:8111", "extra"},
        {"tick", "--base", "http://127.0.0.1:8111", "--proxy", "x"},
    };
    for (const auto& args : cases) {
        const testkit::ProgramRun run = runTool(CV_COLLECTOR_INSPECT, args);
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        EXPECT_EQ(run.exitCode, 2) << shown;
        // Nothing may reach standard output on a usage fault, since a reader of the journal would
        // take it for a line.
        EXPECT_TRUE(run.out.empty()) << shown;
    }
}

TEST(InspectTick, ServiceNotRunningGivesUnavailableLines) {
    const testkit::ProgramRun run =
        runTool(CV_COLLECTOR_INSPECT, {"tick", "--base", "http://127.0.0.1:" + std::to_string(freePort()), "--player",
                                       "Pilot", "--count", "2", "--interval-ms", "10"});
    // An unreachable service is a normal observation, not a failure of the tool, so the exit code
    // stays 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> lines = jsonLines(run.out);
    // Two ticks give four lines. This has to be a fatal check, because the loop reads lines[i + 1]
    // without testing the bound.
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        // An unavailable version 1 line has just two members, the status and at_utc.
        EXPECT_EQ(lines[i].size(), 2u) << lines[i].dump();
        EXPECT_EQ(lines[i]["status"], "unavailable");
        EXPECT_EQ(lines[i + 1]["telemetry_version"], 2);
        // The metrics are still listed by name with null values, so a reader can tell "not
        // measured" from an unknown metric.
        EXPECT_EQ(lines[i + 1]["optional_metrics"],
                  Json::parse(R"({"indicated_airspeed_kmh":null,"normal_load_factor":null,"vertical_speed_ms":null})"));
        EXPECT_EQ(lines[i + 1]["at_utc"], lines[i]["at_utc"]);
    }
}

// The lines of one tick as the journal writer prints them: the version 2 line repeats the version
// 1 line's own members in the same order, never with "hud".
void expectTwins(const Json& v1, const Json& v2) {
    Json core = v2;
    core.erase("telemetry_version");
    core.erase("optional_metrics");
    core.erase("expanded_hud");
    Json plain = v1;
    plain.erase("hud");
    EXPECT_EQ(core, plain);
    EXPECT_FALSE(v2.contains("hud"));
    // The two HUD members come and go together: a tick with "hud" in one line must have
    // "expanded_hud" in the other.
    EXPECT_EQ(v1.contains("hud"), v2.contains("expanded_hud")) << v1.dump();
}

TEST(InspectTick, ScriptedSessionAgreesWithWhatGameSimFlew) {
    const int port = freePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    testkit::ProgramRun game;
    std::thread sim([&] {
        game = runTool(CV_GAME_SIM, {"--telemetry-port", std::to_string(port), "--nickname", "Pilot", "--squadron",
                                     "-TAG-", "--battles", "2", "--delay", "1", "--interval", "8", "--flight", "6.5",
                                     "--load-stall", "1", "--linger", "1"});
    });
    // Give the service a moment to listen; ticks before that are "unavailable" anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The player is given with the squadron tag and in lower case while game-sim flies as "Pilot",
    // so the kill and loss counts below agree only if the tool matches both. 34 ticks at 500 ms
    // cover at least 33 x 0.5 = 16.5 s, room for the two 6.5 s flights and the waits around them.
    const testkit::ProgramRun run = runTool(CV_COLLECTOR_INSPECT, {"tick", "--base", base, "--player", "-TAG- pilot",
                                                                   "--count", "34", "--interval-ms", "500"});
    // The join comes before the fatal checks: an ASSERT that returned while the thread was still
    // joinable would end the whole test program through std::terminate. It is also what makes
    // `game` complete for this thread.
    sim.join();
    ASSERT_EQ(game.exitCode, 0) << game.err;
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<Json> flown = jsonLines(game.out);
    ASSERT_EQ(flown.size(), 3u) << game.out;  // the base, then one line per battle
    std::map<std::int64_t, Json> battles;
    // Index 0 holds the base address and is skipped. Keying by map generation lets each journal
    // line find its battle without relying on times.
    for (std::size_t i = 1; i < flown.size(); ++i) battles[flown[i]["map_generation"].get<std::int64_t>()] = flown[i];

    const std::vector<Json> lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 68u);
    std::map<std::int64_t, int> kills, losses, observed;
    std::map<std::int64_t, std::set<std::string>> units;
    std::set<std::string> statuses;
    int expanded = 0;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        const Json& v1 = lines[i];
        const Json& v2 = lines[i + 1];
        expectTwins(v1, v2);
        const std::string status = v1["status"];
        statuses.insert(status);
        // Lines without a map generation belong to no battle. They must not carry a HUD and take
        // no further part in the counts.
        if (!v1.contains("map_generation")) {
            EXPECT_FALSE(v1.contains("hud")) << v1.dump();
            continue;
        }
        const std::int64_t gen = v1["map_generation"];
        // A generation that game-sim did not report would otherwise get entries of its own in the
        // counters and never be compared, as the final loop walks only the reported battles.
        ASSERT_TRUE(battles.count(gen)) << v1.dump();
        if (status == "observed") {
            ++observed[gen];
            units[gen].insert(v1["unit_id"].get<std::string>());
            EXPECT_GT(v1["true_airspeed_kmh"].get<double>(), 0);
        }
        ASSERT_TRUE(v1.contains("hud")) << v1.dump();
        // "personal_events" is optional, so a tick without it counts as having no events.
        for (const Json& e : v1["hud"].value("personal_events", Json::array())) {
            if (e["role"] == "kill") ++kills[gen];
            // A crash counts as a loss, because game-sim's "losses" total below is compared with
            // the two roles together.
            if (e["role"] == "loss" || e["role"] == "crash") ++losses[gen];
        }
        if (v2["expanded_hud"].contains("messages"))
            expanded += static_cast<int>(v2["expanded_hud"]["messages"].size());
    }
    // The one second delay before the first battle makes sure some ticks see an inactive map, and
    // the flights make sure some are observed.
    EXPECT_TRUE(statuses.count("map_inactive"));
    EXPECT_TRUE(statuses.count("observed"));
    EXPECT_GT(expanded, 0);
    for (const auto& [gen, battle] : battles) {
        SCOPED_TRACE("map generation " + std::to_string(gen));
        // A 6.5 s flight polled each half second could give about 13 observed ticks; asking for 4
        // leaves room for the load stall and a slow machine.
        EXPECT_GE(observed[gen], 4);
        // The counts are sums over all ticks, so an event that was missed and one that was printed
        // in two ticks both break the equality. A battle without such events reads as 0 through
        // operator[].
        EXPECT_EQ(kills[gen], battle["kills"].get<int>());
        EXPECT_EQ(losses[gen], battle["losses"].get<int>());
        // The aircraft flown come from the battle's lineup.
        std::set<std::string> lineup;
        for (const Json& slot : battle["selected_lineup"]) lineup.insert(slot["unit_id"].get<std::string>());
        for (const std::string& u : units[gen]) EXPECT_TRUE(lineup.count(u)) << u;
    }
}

// The three middle reads at once: game-sim answers each of them 500 ms late, and a tick (the
// time from one tick's instant to the next, taken right after it) still lasts well under the
// 1.5 s they would take one after the other.
TEST(InspectTick, SlowMiddleReadsOverlap) {
    const int port = freePort();
    testkit::ProgramRun game;
    std::thread sim([&] {
        game = runTool(CV_GAME_SIM, {"--telemetry-port", std::to_string(port), "--nickname", "Pilot", "--battles", "1",
                                     "--delay", "0", "--flight", "4", "--load-stall", "0", "--linger", "0",
                                     "--fault-slow", "500", "--fault-path", "/indicators,/state,/hudmsg"});
    });
    // The ticks start only once the service has had time to listen, since here each timed tick
    // must be "observed".
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const testkit::ProgramRun run =
        runTool(CV_COLLECTOR_INSPECT, {"tick", "--base", "http://127.0.0.1:" + std::to_string(port), "--player",
                                       "Pilot", "--count", "3", "--interval-ms", "0"});
    sim.join();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 6u);
    // A tick's length is the distance to the next tick's instant, so three ticks give two
    // measurements and the last one has no end to measure against.
    for (std::size_t i = 0; i + 2 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i]["status"], "observed") << lines[i].dump();
        EXPECT_TRUE(lines[i].contains("hud")) << lines[i].dump();
        Result<Nanos> at = parseRfc3339(lines[i]["at_utc"].get<std::string>());
        Result<Nanos> next = parseRfc3339(lines[i + 2]["at_utc"].get<std::string>());
        ASSERT_TRUE(at.ok() && next.ok());
        // Nanos counts nanoseconds, hence the division by 1e9 to get seconds.
        const double took = static_cast<double>(*next - *at) / 1e9;
        std::printf("tick against game-sim with three 500 ms middle reads: %.3f s\n", took);
        // The lower bound proves that the 500 ms fault took effect at all. The upper one is below
        // two delays in a row (2 x 500 ms), so it fails even if only two of the three reads were
        // made one after the other.
        EXPECT_GE(took, 0.5);
        EXPECT_LT(took, 1.0);
    }
}

// Each fault switch of game-sim, seen through one tick of the client.
TEST(InspectTick, GameSimFaultSwitches) {
    struct faultCase {
        std::vector<std::string> switches;
        std::string status;
        std::string missingMetric;  // a metric of "optional_metrics" that must be null
    };
    // A fault on /state or /indicators alone leaves the map known and gives "invalid_air_state",
    // while one that also or only hits /map_info.json gives "unavailable". A 1000 ms delay counts
    // as a failed read here, whereas the 500 ms of the test above did not. Oversized answers
    // without a path hit the map read as well, hence "unavailable" again.
    const std::vector<faultCase> cases = {
        {{}, "observed", ""},
        {{"--fault-slow", "1000", "--fault-path", "/state"}, "invalid_air_state", ""},
        {{"--fault-slow", "1000", "--fault-path", "/indicators,/map_info.json"}, "unavailable", ""},
        {{"--fault-redirect", "--fault-path", "/indicators"}, "invalid_air_state", ""},
        {{"--fault-redirect", "--fault-path", "/map_info.json"}, "unavailable", ""},
        {{"--fault-oversized", "--fault-path", "/state"}, "invalid_air_state", ""},
        {{"--fault-oversized"}, "unavailable", ""},
        {{"--fault-wrong-types", "strict"}, "invalid_air_state", ""},
        {{"--fault-wrong-types", "lenient"}, "observed", "normal_load_factor"},
        {{"--fault-generation-flip"}, "map_changed_or_unavailable", ""},
        {{"--ground"}, "invalid_air_state", ""},
    };
    for (const faultCase& c : cases) {
        std::string shown;
        for (const std::string& s : c.switches) shown += s + " ";
        // Each case gets its own port and its own game-sim, so no fault carries over into the next
        // one.
        const int port = freePort();
        std::vector<std::string> args = {"--telemetry-port", std::to_string(port),
                                         "--nickname",       "Pilot",
                                         "--battles",        "1",
                                         "--delay",          "0",
                                         "--flight",         "2",
                                         "--load-stall",     "0",
                                         "--linger",         "0"};
        // The base arguments start the flight at once, with no delay or load stall, and keep it up
        // for 2 s, so the single tick about 500 ms later falls inside it. With no switches the
        // first row therefore shows "observed".
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        testkit::ProgramRun game;
        std::thread sim([&] { game = runTool(CV_GAME_SIM, args); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const testkit::ProgramRun run = runTool(
            CV_COLLECTOR_INSPECT, {"tick", "--base", "http://127.0.0.1:" + std::to_string(port), "--count", "1"});
        sim.join();
        EXPECT_EQ(game.exitCode, 0) << shown << game.err;
        ASSERT_EQ(run.exitCode, 0) << shown << run.err;
        const std::vector<Json> lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), 2u) << shown;
        EXPECT_EQ(lines[0]["status"], c.status) << shown << run.out;
        // With lenient wrong types only the affected metric is lost: the load factor is null while
        // the airspeed keeps its value. An empty name means the case makes no claim about metrics.
        if (!c.missingMetric.empty()) {
            EXPECT_TRUE(lines[1]["optional_metrics"][c.missingMetric].is_null()) << shown;
            EXPECT_FALSE(lines[1]["optional_metrics"]["indicated_airspeed_kmh"].is_null()) << shown;
        }
    }
}

}  // namespace
}  // namespace cv
