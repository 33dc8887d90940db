// journal, pair, pairs, capture and seals: the flight journals and the rolling store as the
// collector's own readers and writer see them.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/flight/flight_capture.h"
#include "collector/flight/flight_v2.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/rolling_read.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

// Reads a whole decimal number or gives nothing. from_chars stops at the first character it cannot
// use, so the end must be compared too: "12x" parses 12 but stops early and is refused. Empty text
// and values beyond 64 bits fail through ec. A minus sign is accepted, so "-5" gives -5 and the
// caller has to deal with the range.
std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int printOk() {
    printLine(R"({"ok":true})");
    return kExitOk;
}

int journalCommand(std::span<const std::string> args) {
    // "--v2" is a flag; every other argument goes through the common reader.
    std::vector<std::string> rest;
    bool v2 = false;
    for (const std::string& a : args) {
        if (a == "--v2") {
            // A repeated flag is a usage fault, just as splitArguments treats an option given
            // twice.
            if (v2) return kExitUsage;
            v2 = true;
        } else {
            rest.push_back(a);
        }
    }
    // The list of known options is empty, so whatever option is left after "--v2" was taken out
    // ends in a usage fault.
    std::optional<Arguments> a = splitArguments(rest, {});
    if (!a || a->positional.size() != 1) return kExitUsage;
    Result<std::vector<flight::flightSegment>> segments = flight::readFlightSegmentsVersion(a->positional[0], v2);
    if (!segments) return printError(segments.error().text());
    // Printing starts only once the whole file has been read, so a failed read gives one error
    // line and no segments. front() and back() below rely on each segment holding at least one
    // tick.
    for (const flight::flightSegment& s : *segments) {
        JsonWriter w;
        w.beginObject()
            .member("generation", s.ticks.front().Generation)
            .member("ticks", static_cast<std::int64_t>(s.ticks.size()))
            .member("first_at", formatRfc3339(s.ticks.front().At))
            .member("last_at", formatRfc3339(s.ticks.back().At))
            .member("closed", s.closed)
            .member("anchored", s.anchored)
            .member("v2", s.v2)
            .member("digest", s.digest)
            .endObject();
        printLine(w.text());
    }
    return kExitOk;
}

// The order of the two files matters: the version 1 journal comes first and is handed on in that
// position. Success prints the ok line, a failed check the error line.
int pairCommand(std::span<const std::string> args) {
    std::optional<Arguments> a = splitArguments(args, {});
    if (!a || a->positional.size() != 2) return kExitUsage;
    const Status s = flight::checkFlightV2Pair(a->positional[0], a->positional[1]);
    return s.ok() ? printOk() : printError(s.error().text());
}

int pairsCommand(std::span<const std::string> args) {
    std::optional<Arguments> a = splitArguments(args, {});
    if (!a || a->positional.size() != 1) return kExitUsage;
    const Status s = flight::checkFlightV2Pairs(a->positional[0]);
    return s.ok() ? printOk() : printError(s.error().text());
}

int captureCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"base", "dir", "v2dir", "count", "interval-ms", "player"};
    std::optional<Arguments> a = splitArguments(args, known);
    if (!a || !a->positional.empty()) return kExitUsage;
    const std::optional<std::string> base = a->option("base");
    const std::optional<std::string> dir = a->option("dir");
    const std::optional<std::string> count = a->option("count");
    // The base URL, the folder and the count are required, and the URL must also pass
    // loopbackBaseURL. The version 2 folder, the interval and the player may be left out.
    if (!base || !flight::loopbackBaseURL(*base) || !dir || dir->empty() || !count) return kExitUsage;
    const std::optional<std::int64_t> limit = integer(*count);
    // Dividing by one millisecond turns the rolling interval into a count of milliseconds, the
    // unit of the option. A malformed option overwrites this default with nothing, which the check
    // after it turns into a usage fault.
    std::optional<std::int64_t> intervalMs = flight::kRollingInterval / milliseconds(1);
    if (const std::optional<std::string> i = a->option("interval-ms")) intervalMs = integer(*i);
    if (!limit || !intervalMs) return kExitUsage;
    const std::optional<std::string> player = a->option("player");
    if (player && player->empty()) return kExitUsage;
    // Out-of-range numbers go to the loop, which refuses them with its own message.
    const auto clamp = [](std::int64_t v, std::int64_t low, std::int64_t high) {
        return v < low ? low : (v > high ? high : v);
    };
    // The clamp comes before the narrowing cast. Without it a count of 4294967297 would wrap to 1
    // in a 32-bit int and look valid; here it becomes 1000000, and -7 becomes -1. The interval is
    // bounded to one day for a similar reason: converting a huge millisecond count to nanoseconds
    // could overflow.
    const int ticks = static_cast<int>(clamp(*limit, -1, 1'000'000));
    const Nanos interval = milliseconds(clamp(*intervalMs, -1, 86'400'000));

    RealClock clock;
    StopSignal stop;
    platform::loopbackClientPtr client = flight::newFlightLocalClient();
    std::optional<hud::hudTracker> tracker;
    if (player) tracker.emplace(*player, true);
    // Runs once for a tick and returns the sample by value. It holds the clock, the client, the
    // tracker and the base URL by reference, so it must not outlive this function. The one tracker
    // is passed to each capture, which lets it carry state from tick to tick; without a player the
    // capture gets a null pointer.
    const flight::flightCapture capture = [&](const flight::captureContext& ctx, Nanos at) {
        flight::flightTick t;
        const Nanos remaining = ctx.deadline - clock.now();
        // A deadline already passed gives a negative remainder, which is raised to 0 so that the
        // request never gets a negative time limit.
        flight::captureFlightAndHUD(platform::loopbackContextFor(&ctx.stop, remaining > 0 ? remaining : 0), *client,
                                    *base, at, tracker ? &*tracker : nullptr, t);
        return t;
    };
    // No deadline of its own: a generous one well past the longest run the limits allow.
    const Nanos deadline = clock.now() + seconds(7 * 24 * 60 * 60);
    const flight::flightRecording r = flight::recordFlightTicksWithV2Until(
        clock, stop, *dir, a->option("v2dir").value_or(""), deadline, [] { return true; }, capture, interval, ticks,
        nullptr);
    // Closed before the status is looked at, so that a failed recording releases its connections
    // as well.
    platform::closeIdleConnections(*client);
    if (!r.status.ok()) return printError(r.status.error().text());
    JsonWriter w;
    w.beginObject().member("path", r.path).endObject();
    printLine(w.text());
    return kExitOk;
}

int sealsCommand(std::span<const std::string> args) {
    std::optional<Arguments> a = splitArguments(args, {});
    if (!a || a->positional.size() != 1) return kExitUsage;
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(a->positional[0]);
    if (!seals) return printError(seals.error().text());
    for (const flight::rollingSeal& s : *seals) {
        // Each seal is rendered just before it is printed. If one fails, the lines before it have
        // already gone out and the error line follows them, so a reader must check the last line
        // or the exit code.
        Result<std::string> json = flight::rollingSealJson(s);
        if (!json) return printError(json.error().text());
        printLine(*json);
    }
    return kExitOk;
}

}  // namespace

std::vector<Command> journalCommands() {
    return {
        {"journal", "FILE [--v2]", journalCommand},
        {"pair", "V1 V2", pairCommand},
        {"pairs", "DIR", pairsCommand},
        {"capture", "--base URL --dir DIR [--v2dir DIR] --count N [--interval-ms MS] [--player NAME]",
         captureCommand},
        {"seals", "ROOT", sealsCommand},
    };
}

}  // namespace cv::inspect
