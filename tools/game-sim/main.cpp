// game-sim: a stand-in for War Thunder on disk. Creates a game folder (aces.exe and a version
// file naming a 2.63.0.x build) and writes finished replays of the member's air battles into a
// Replays folder on a schedule. Prints one JSON line per thing it did.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json_writer.h"
#include "collector/member/guard.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"
#include "tools/game-sim/sim_battle.h"
#include "tools/game-sim/sim_telemetry.h"

namespace cv::gamesim {
namespace {

// The defaults quoted in this text are repeated by hand from the options struct and from parse, so
// a changed default has to be changed here too.
constexpr std::string_view kUsage =
    "usage: game-sim [--game DIR [--build V] [--win64] [--no-version]]\n"
    "                [--replays DIR --nickname NAME [--author ID] [--battles N]\n"
    "                 [--delay SECONDS] [--interval SECONDS]]\n"
    "                [--telemetry | --telemetry-port P] [--squadron TAG] [--flight SECONDS]\n"
    "                [--linger SECONDS] [--load-stall SECONDS] [--hud-backlog N] [--victim-label LABEL]\n"
    "                [--fault-slow MS] [--fault-redirect] [--fault-oversized] [--fault-path PATH]\n"
    "                [--fault-wrong-types strict|lenient] [--fault-generation-flip] [--ground]\n"
    "                [--held same-second|resumed|outside-lineup|mid-battle|few-samples]\n"
    "\n"
    "--game creates the game folder when it lacks aces.exe: aces.exe (or win64/aces.exe) and a\n"
    "\"version\" file naming the build (default 2.63.0.13). Existing files are left alone, so a\n"
    "running collector never sees its installation change. The line printed tells the build the\n"
    "collector will read there (and its refusal, if any).\n"
    "--replays writes N finished replays (default 3) of NAME's air battles, the first after\n"
    "--delay seconds (default 0), then one every --interval seconds (default 10), each started\n"
    "now. One JSON line per replay tells its session, figures and lineup.\n"
    "--telemetry (port 8111) or --telemetry-port P (0: any free port) serves the game's local web\n"
    "service on 127.0.0.1 (\"/map_info.json\", \"/indicators\", \"/state\", \"/hudmsg\"): a flight of\n"
    "--flight seconds (default 0.8 x interval) for each of the N battles of NAME (with --squadron,\n"
    "the HUD shows \"TAG NAME\"), its replay written when the flight ends (with --replays), the map\n"
    "inactive in between and for --linger seconds after the last (default 5). While a map loads\n"
    "the service does not answer for --load-stall seconds (default 3). --hud-backlog N puts N more\n"
    "messages of other players into each battle's HUD log from its start. --victim-label names the\n"
    "aircraft of every opponent the member damages or shoots down. Fault switches: every answer\n"
    "MS late; a 302 instead of the answer; answers over 262,144 bytes (these three only for PATH,\n"
    "or each of PATH,PATH,..., when given); \"/state\" altitude (strict) or load factor (lenient)\n"
    "as text; every other map read with another generation. --ground puts the member in a tank instead of an "
    "aircraft.\n"
    "With the service, each replay matches the flight played for it (start, end, the lineup's\n"
    "aircraft, the member's kills and losses), so the collector links every battle. --held makes\n"
    "the first battle one whose flight cannot be linked: another replay of the member starting at\n"
    "the same second; its map idle for a while and resumed (needs --flight of at least 36); flown\n"
    "in an aircraft outside its lineup; already running 10 s before the service started (start the\n"
    "collector after the first line); a valid aircraft state for only one second. Its line, and\n"
    "that of the other replay, carry \"held\".\n"
    "The first line printed is {\"telemetry_base\":URL}.\n";

// One parsed command line. An empty game, an empty replays and a negative telemetryPort each mean
// that this part of the work is not wanted; parse refuses a line that asks for none of the three.
struct options {
    std::string game, build = "2.63.0.13", replays, nickname, author = "48151623";
    bool win64 = false, noVersion = false;
    int battles = 3;
    double delay = 0, interval = 10;
    int telemetryPort = -1;  // -1: no service
    std::string squadron;
    // A negative flight means the switch was not given. battlesWithTelemetry then takes 0.8 of the
    // interval, which is 8 seconds for the default interval of 10.
    double flight = -1, linger = 5, loadStall = 3;
    int backlog = 0;
    std::string victimLabel;
    simFaults faults;
    std::string held;  // a case of the first battle's flight that cannot be linked
};

// The names --held accepts. A new case needs its entry here and also its effect in heldFlight or
// battlesWithTelemetry; with the entry alone it would be accepted and change nothing but the
// printed line.
constexpr std::string_view kHeldCases[] = {"same-second", "resumed", "outside-lineup", "mid-battle", "few-samples"};

// Flushed after each line, so a driver reading through a pipe sees an event when it happens and
// not when a buffer fills.
void printLine(const std::string& json) {
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Reports an error as a JSON line on stdout, in the same stream as the events, and returns exit
// code 1 so that callers can write "return fail(...)".
int fail(const std::string& text) {
    JsonWriter out(JsonEscaping::plain);
    out.beginObject().member("error", text).endObject();
    printLine(out.text());
    return 1;
}

// Reads a plain number from 0 to 10,000,000. from_chars ignores the locale and has to consume the
// whole text, so "5s" and an empty text are refused.
std::optional<double> number(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The test is !(value >= 0) and not value < 0 because from_chars also accepts "nan", for which
    // both comparisons are false. The upper bound keeps the later casts to int in range.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0) || value > 1e7) return std::nullopt;
    return value;
}

// Reads the switches in one pass, then checks how they combine. A repeated switch overwrites its
// earlier value, except --fault-path, whose paths add up.
std::optional<options> parse(const std::vector<std::string>& args) {
    options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i continues behind it.
        // The reference a stays on the switch, which is why the name can still be compared after
        // the call. A value that looks like a switch is taken as it stands.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--win64") {
            o.win64 = true;
        } else if (a == "--no-version") {
            o.noVersion = true;
        } else if (a == "--telemetry") {
            o.telemetryPort = 8111;
        } else if (a == "--fault-redirect") {
            o.faults.redirect = true;
        } else if (a == "--fault-oversized") {
            o.faults.oversized = true;
        } else if (a == "--fault-generation-flip") {
            o.faults.generationFlip = true;
        } else if (a == "--ground") {
            o.faults.ground = true;
        } else if (a == "--telemetry-port" || a == "--flight" || a == "--linger" || a == "--load-stall" ||
                   a == "--fault-slow" || a == "--hud-backlog") {
            std::optional<std::string> v = value();
            std::optional<double> n = v ? number(*v) : std::nullopt;
            if (!n) return std::nullopt;
            if (a == "--telemetry-port") {
                // Comparing with the cast value refuses a fraction such as 8111.5; 0 passes and
                // asks for any free port.
                if (*n > 65535 || *n != static_cast<int>(*n)) return std::nullopt;
                o.telemetryPort = static_cast<int>(*n);
            }
            if (a == "--flight") o.flight = *n;
            if (a == "--linger") o.linger = *n;
            if (a == "--load-stall") o.loadStall = *n;
            // Too large a value is lowered, not refused: 9000 becomes 8000. Fractions are cut off.
            if (a == "--hud-backlog") o.backlog = static_cast<int>(std::min(*n, 8000.0));
            if (a == "--fault-slow") o.faults.slowMs = static_cast<int>(std::min(*n, 60000.0));
        } else if (a == "--squadron" || a == "--fault-path" || a == "--fault-wrong-types" || a == "--held" ||
                   a == "--victim-label") {
            std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (a == "--victim-label") o.victimLabel = *v;
            if (a == "--held") {
                if (std::find(std::begin(kHeldCases), std::end(kHeldCases), *v) == std::end(kHeldCases))
                    return std::nullopt;
                o.held = *v;
            }
            if (a == "--squadron") o.squadron = *v;
            if (a == "--fault-path") {
                // One path or several, separated by commas.
                for (std::size_t start = 0; start <= v->size();) {
                    // With no comma left, find gives npos and min turns it into the text's length,
                    // so the last path runs to the end. An empty piece makes comma equal start and
                    // is refused: "/state," has 7 characters, its second piece starts at 7, and
                    // comma is 7 as well. For "/state" start becomes 7, past the size of 6, and
                    // the loop ends.
                    const std::size_t comma = std::min(v->find(',', start), v->size());
                    if (comma == start) return std::nullopt;
                    o.faults.paths.push_back(v->substr(start, comma - start));
                    start = comma + 1;
                }
            }
            if (a == "--fault-wrong-types") {
                if (*v != "strict" && *v != "lenient") return std::nullopt;
                o.faults.wrongTypes = *v;
            }
        } else if (a == "--game" || a == "--build" || a == "--replays" || a == "--nickname" || a == "--author" ||
                   a == "--battles" || a == "--delay" || a == "--interval") {
            std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (a == "--game") o.game = *v;
            if (a == "--build") o.build = *v;
            if (a == "--replays") o.replays = *v;
            if (a == "--nickname") o.nickname = *v;
            if (a == "--author") o.author = *v;
            if (a == "--battles" || a == "--delay" || a == "--interval") {
                std::optional<double> n = number(*v);
                if (!n) return std::nullopt;
                // A fraction is cut off, so 2.9 gives 2 battles, and 0 is accepted.
                if (a == "--battles") o.battles = static_cast<int>(*n);
                if (a == "--delay") o.delay = *n;
                if (a == "--interval") o.interval = *n;
            }
        } else {
            return std::nullopt;
        }
    }
    // These checks wait until the loop is over, so the order of the switches does not matter.
    if (o.game.empty() && o.replays.empty() && o.telemetryPort < 0) return std::nullopt;
    if ((!o.replays.empty() || o.telemetryPort >= 0) && o.nickname.empty()) return std::nullopt;
    if (o.author.empty() || o.author.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // A held case is a flight that does not link to its replay, so it needs the service, the
    // replays and at least one battle to apply it to.
    if (!o.held.empty() && (o.telemetryPort < 0 || o.replays.empty() || o.battles < 1)) return std::nullopt;
    return o;
}

// Creates the parts of the game folder that are absent, then prints what the guard makes of it.
// The version file is written only together with a new aces.exe, so in a folder that already has
// the executable --build has no effect.
int install(const options& o) {
    const std::string exeDir = o.win64 ? platform::joinPath(o.game, "win64") : o.game;
    if (Status made = platform::createDirs(exeDir); !made.ok()) return fail(made.error().text());
    const std::string exe = platform::joinPath(exeDir, "aces.exe");
    if (!platform::examine(exe).ok()) {
        // Enough of an executable's look for a folder test; nobody runs it.
        std::vector<std::uint8_t> bytes = {'M', 'Z'};
        // "MZ" is the signature every Windows executable begins with; zeros fill the file up to
        // 4096 bytes.
        bytes.resize(4096, 0);
        if (Status w = testkit::writeFileBytes(exe, bytes); !w.ok()) return fail(w.error().text());
        const std::string version = platform::joinPath(o.game, "version");
        if (!o.noVersion && !platform::examine(version).ok()) {
            const std::string text = o.build + "\n";
            const std::vector<std::uint8_t> v(text.begin(), text.end());
            if (Status w = testkit::writeFileBytes(version, v); !w.ok()) return fail(w.error().text());
        }
    }
    // Read back the way the collector will, so a wrong build shows here first.
    member::guardResult guard = member::makeGuard(o.game);
    JsonWriter out(JsonEscaping::plain);
    out.beginObject().member("game_dir", o.game).member("observed_build", guard.guard.observed);
    if (guard.error) out.member("guard_error", guard.error->text());
    out.endObject();
    printLine(out.text());
    return 0;  // an unreviewed build is a fixture of its own; the line tells
}

// Writes the replays on schedule when no service runs. Each battle is made up at the moment it is
// due, and the first failed write ends the run without the remaining ones.
int battles(const options& o) {
    if (Status made = platform::createDirs(o.replays); !made.ok()) return fail(made.error().text());
    // The clock is mixed into the seed because the standard lets random_device repeat its sequence
    // from run to run.
    std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(RealClock().now()));
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < o.battles; ++i) {
        // Due times count from begin and not from the previous write, so slow writes do not add
        // up: a delay of 5 and an interval of 10 give 5, 15 and 25 seconds. A time already past is
        // not waited for.
        const double at = o.delay + o.interval * i;
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(static_cast<std::int64_t>(at * 1000)));
        const std::int64_t now = RealClock().now() / kNanosPerSecond;
        simBattle b = randomBattle(random, o.nickname, o.author, now, i);
        Result<std::string> file = writeBattle(b, o.replays);
        if (!file.ok()) return fail(file.error().text());
        printLine(b.describe(*file));
    }
    return 0;
}

// Changes the first battle's flight so that it cannot be linked to its replay.
void heldFlight(const std::string& held, const simBattle& battle, simFlight& f, double loadStall) {
    // Two cases have no branch here because battlesWithTelemetry deals with them: "mid-battle" by
    // an earlier begin, "same-second" by a second replay. An empty held leaves the flight as
    // scripted.
    if (held == "resumed") {
        // Idle long enough for the recorder to cut, then the same map again more than 30 s
        // after the battle's start.
        f.pauseFrom = loadStall + 6;
        // With the default load stall of 3 the pause runs from 9 to 32. The minimum flight of 36
        // seconds that battlesWithTelemetry demands leaves time for the map to be seen again.
        f.pauseTo = 32;
    } else if (held == "outside-lineup") {
        std::string other = "xp-50";
        for (const auto& [slot, unit] : battle.crafts) {
            if (unit == other) other = "xp-55";
        }
        // Only the flight gets the other aircraft; the battle, and so its replay, keeps its
        // lineup. front() needs a flight with at least one vehicle.
        f.vehicles.front().second = other;
    } else if (held == "few-samples") {
        // With the default load stall of 3 the aircraft state is valid from 5 to 6.
        f.airFrom = loadStall + 2;
        f.airTo = loadStall + 3;
    }
}

// A battle line with "held": CASE added.
std::string withHeld(std::string line, const std::string& held) {
    // Joins two objects as text: the closing brace gives way to a comma, and the new object
    // follows without its opening brace. {"a":1} with "resumed" becomes {"a":1,"held":"resumed"}.
    // The line has to be an object with at least one member, or the comma would stand alone.
    line.pop_back();
    JsonWriter out(JsonEscaping::plain);
    out.beginObject().member("held", held).endObject();
    line.push_back(',');
    line.append(out.text(), 1, std::string::npos);
    return line;
}

// The scripted flights, the service options and the printed hud_name all take the name from here,
// so they agree on it.
std::string hudName(const options& o) { return o.squadron.empty() ? o.nickname : o.squadron + " " + o.nickname; }

// Battles with the game's service: every battle is flown (and its HUD log scripted) first, and
// its replay is written when its flight ends.
int battlesWithTelemetry(const options& o) {
    // The service can also run without --replays; the flights are then played and described, but
    // no file is written.
    if (!o.replays.empty()) {
        if (Status made = platform::createDirs(o.replays); !made.ok()) return fail(made.error().text());
    }
    std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(RealClock().now()));
    // A given --flight 0 is kept, since only a negative value stands for "not given".
    const double flight = o.flight >= 0 ? o.flight : 0.8 * o.interval;
    const std::int64_t startedAt = RealClock().now() / kNanosPerSecond;
    std::vector<simBattle> battles;
    std::vector<simFlight> flights;
    std::int64_t nextID = 1;  // the game's message counter starts with the game
    // Starts between 1 and 40. The loop adds 2 before it scripts a flight, so the first flight has
    // a generation from 3 to 42 and each later one is 2 higher.
    std::int64_t generation = 1 + static_cast<std::int64_t>(random() % 40);
    if (o.held == "resumed" && flight < 36) return fail("--held resumed needs --flight of at least 36 seconds");
    for (int i = 0; i < o.battles; ++i) {
        // With the defaults (delay 0, interval 10, flight 8) the flights end at 8, 18 and 28
        // seconds and begin at 0, 10 and 20.
        const double end = o.delay + o.interval * i + flight;
        // Already running before the service started: the collector sees it only from the middle.
        const double begin = (i == 0 && o.held == "mid-battle") ? -10 : end - flight;
        // The battle's start is a whole second, so a begin of 12.5 counts as 12 seconds after
        // startedAt. The -10 of "mid-battle" dates the replay ten seconds before it.
        battles.push_back(
            randomBattle(random, o.nickname, o.author, startedAt + static_cast<std::int64_t>(std::floor(begin)), i));
        // The hangar between two battles is a map load of its own.
        generation += 2;
        flights.push_back(
            scriptFlight(battles.back(), hudName(o), begin, end, generation, nextID, random, o.backlog, o.victimLabel));
    }
    // Has to come before the service is built from flights, so that it plays the changed flight.
    // battles[0] goes in as const: its replay stays as it was, and the difference between the two
    // is the case being tested.
    if (!flights.empty()) heldFlight(o.held, battles[0], flights[0], o.loadStall);
    simTelemetryOptions telemetry{hudName(o), o.loadStall, 1.0, o.faults};
    simTelemetry service(telemetry, flights);
    const auto begin = std::chrono::steady_clock::now();
    // Seconds on the scale of each flight's begin and end. The steady clock keeps the schedule in
    // place when the system time is changed.
    auto seconds = [begin] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    // The handler holds references to service and seconds, so both must outlive the server. They
    // are declared before it and therefore destroyed after it, on the early returns too.
    testkit::httpServer server(
        [&service, &seconds](const std::string& target) { return service.answer(target, seconds()); });
    if (!server.start(o.telemetryPort)) return fail("cannot listen on 127.0.0.1:" + std::to_string(o.telemetryPort));
    {
        JsonWriter out(JsonEscaping::plain);
        // The address is asked for after start because with port 0 the port is not known earlier.
        out.beginObject().member("telemetry_base", server.baseUrl()).endObject();
        printLine(out.text());
    }
    for (int i = 0; i < o.battles; ++i) {
        const simFlight& f = flights[static_cast<std::size_t>(i)];
        // Waits for the same end time the service plays by, so the replay appears as its flight
        // finishes.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(static_cast<std::int64_t>(f.end * 1000)));
        std::string line;
        if (!o.replays.empty()) {
            Result<std::string> file = writeBattle(battles[static_cast<std::size_t>(i)], o.replays);
            if (!file.ok()) return fail(file.error().text());
            line = battles[static_cast<std::size_t>(i)].describe(*file);
            if (i == 0 && !o.held.empty()) {
                line = withHeld(line, o.held);
                if (o.held == "same-second") {
                    // Another battle of the member that started at the same second.
                    simBattle twin = randomBattle(random, o.nickname, o.author, battles[0].startTime, 1000);
                    // The twin is written and printed ahead of the battle's own line, which still
                    // lacks the map members added below. The twin's line goes without them, as no
                    // flight was played for it.
                    Result<std::string> twinFile = writeBattle(twin, o.replays);
                    if (!twinFile.ok()) return fail(twinFile.error().text());
                    printLine(withHeld(twin.describe(*twinFile), o.held));
                }
            }
        } else {
            line = battles[static_cast<std::size_t>(i)].describe("");
        }
        // What the flight showed: its map generation and its HUD log.
        JsonWriter out(JsonEscaping::plain);
        out.beginObject().member("map_generation", f.generation).member("hud_name", hudName(o));
        out.member("first_hud_id", f.firstID).member("hud_messages", static_cast<std::int64_t>(f.messages.size()));
        out.endObject();
        // The same joining of two objects as in withHeld, with the same need for a line that has
        // members.
        line.pop_back();
        line.push_back(',');
        line.append(out.text(), 1, std::string::npos);
        printLine(line);
    }
    // With the defaults the last flight ends at 28 and the service stops at 33. With no battles it
    // still answers for the linger time.
    const double last = flights.empty() ? 0 : flights.back().end;
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(static_cast<std::int64_t>((last + o.linger) * 1000)));
    server.stop();
    return 0;
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::optional<options> o = parse(args);
    // The usage text goes to stderr, so stdout carries nothing but JSON lines, and code 2 tells a
    // wrong command line from the 1 of a failed run.
    if (!o) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        return 2;
    }
    // The game folder comes first, so it is in place before a battle is written or served; when it
    // cannot be made, nothing else starts.
    if (!o->game.empty()) {
        if (int code = install(*o); code != 0) return code;
    }
    // Tested before replays because battlesWithTelemetry writes the replays as well; battles is
    // for runs without the service. A line with only --game ends with the install.
    if (o->telemetryPort >= 0) return battlesWithTelemetry(*o);
    if (!o->replays.empty()) return battles(*o);
    return 0;
}

}  // namespace
}  // namespace cv::gamesim

int main(int argc, char** argv) { return cv::gamesim::run(argc, argv); }
