// game-sim: a stand-in for War Thunder on disk. Creates a game folder (aces.exe and a version
// file naming a 2.63.0.x build) and writes finished replays of the member's air battles into a
// Replays folder on a schedule. Prints one JSON line per thing it did.
#include <charconv>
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

namespace cv::gamesim {
namespace {

constexpr std::string_view kUsage =
    "usage: game-sim [--game DIR [--build V] [--win64] [--no-version]]\n"
    "                [--replays DIR --nickname NAME [--author ID] [--battles N]\n"
    "                 [--delay SECONDS] [--interval SECONDS]]\n"
    "\n"
    "--game creates the game folder when it lacks aces.exe: aces.exe (or win64/aces.exe) and a\n"
    "\"version\" file naming the build (default 2.63.0.13). Existing files are left alone, so a\n"
    "running collector never sees its installation change. The line printed tells the build the\n"
    "collector will read there (and its refusal, if any).\n"
    "--replays writes N finished replays (default 3) of NAME's air battles, the first after\n"
    "--delay seconds (default 0), then one every --interval seconds (default 10), each started\n"
    "now. One JSON line per replay tells its session, figures and lineup.\n";

struct options {
    std::string game, build = "2.63.0.13", replays, nickname, author = "48151623";
    bool win64 = false, noVersion = false;
    int battles = 3;
    double delay = 0, interval = 10;
};

void printLine(const std::string& json) {
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const std::string& text) {
    JsonWriter out(JsonEscaping::plain);
    out.beginObject().member("error", text).endObject();
    printLine(out.text());
    return 1;
}

std::optional<double> number(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0) || value > 1e7) return std::nullopt;
    return value;
}

std::optional<options> parse(const std::vector<std::string>& args) {
    options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--win64") {
            o.win64 = true;
        } else if (a == "--no-version") {
            o.noVersion = true;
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
                if (a == "--battles") o.battles = static_cast<int>(*n);
                if (a == "--delay") o.delay = *n;
                if (a == "--interval") o.interval = *n;
            }
        } else {
            return std::nullopt;
        }
    }
    if (o.game.empty() && o.replays.empty()) return std::nullopt;
    if (!o.replays.empty() && o.nickname.empty()) return std::nullopt;
    if (o.author.empty() || o.author.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return o;
}

int install(const options& o) {
    const std::string exeDir = o.win64 ? platform::joinPath(o.game, "win64") : o.game;
    if (Status made = platform::createDirs(exeDir); !made.ok()) return fail(made.error().text());
    const std::string exe = platform::joinPath(exeDir, "aces.exe");
    if (!platform::examine(exe).ok()) {
        // Enough of an executable's look for a folder test; nobody runs it.
        std::vector<std::uint8_t> bytes = {'M', 'Z'};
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

int battles(const options& o) {
    if (Status made = platform::createDirs(o.replays); !made.ok()) return fail(made.error().text());
    std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(RealClock().now()));
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < o.battles; ++i) {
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

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::optional<options> o = parse(args);
    if (!o) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        return 2;
    }
    if (!o->game.empty()) {
        if (int code = install(*o); code != 0) return code;
    }
    if (!o->replays.empty()) return battles(*o);
    return 0;
}

}  // namespace
}  // namespace cv::gamesim

int main(int argc, char** argv) { return cv::gamesim::run(argc, argv); }
