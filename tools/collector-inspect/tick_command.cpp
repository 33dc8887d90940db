// tick: samples of the game's local web service as the capture takes them, each printed as its
// version 1 and version 2 journal lines.
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "collector/flight/flight_capture.h"
#include "collector/flight/member_flight_rolling.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

constexpr int kMaxTicks = 2000;
// The division turns the rolling interval into a count of milliseconds, the unit of the option.
constexpr std::int64_t kDefaultIntervalMs = flight::kRollingInterval / milliseconds(1);
constexpr std::int64_t kMaxIntervalMs = 3'600'000;

// Accepts digits only, so signs and spaces are refused. Ten digits give at most 9999999999, which
// fits 64 bits, so the result of from_chars needs no check. The length limit counts leading zeros
// too: "0000000005" is 5, but one more zero is refused.
std::optional<std::int64_t> decimal(std::string_view text, std::int64_t low, std::int64_t high) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high) return std::nullopt;
    return value;
}

int tickCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"base", "player", "count", "interval-ms"};
    std::optional<Arguments> a = splitArguments(args, known);
    if (!a || !a->positional.empty()) return kExitUsage;
    const std::optional<std::string> base = a->option("base");
    if (!base || !flight::loopbackBaseURL(*base)) return kExitUsage;
    const std::optional<std::string> player = a->option("player");
    if (player && player->empty()) return kExitUsage;
    std::int64_t count = 1;
    if (const std::optional<std::string> c = a->option("count")) {
        const std::optional<std::int64_t> n = decimal(*c, 1, kMaxTicks);
        if (!n) return kExitUsage;
        count = *n;
    }
    std::int64_t intervalMs = kDefaultIntervalMs;
    if (const std::optional<std::string> i = a->option("interval-ms")) {
        const std::optional<std::int64_t> n = decimal(*i, 0, kMaxIntervalMs);
        if (!n) return kExitUsage;
        intervalMs = *n;
    }

    platform::loopbackClientPtr client = flight::newFlightLocalClient();
    // One tracker for the whole run, as one capture task has.
    std::optional<hud::hudTracker> tracker;
    if (player) tracker.emplace(*player, true);
    RealClock clock;
    const auto start = std::chrono::steady_clock::now();
    flight::flightTick tick;
    for (std::int64_t i = 0; i < count; ++i) {
        // Each wait is measured from the start, not from the previous sample, so the time a
        // capture takes does not add up. At 500 ms the third sample is due at start + 1000 ms; if
        // it is already late, the wait returns at once. The steady clock keeps the pace even if
        // the wall clock, which stamps the samples, is changed.
        if (i > 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs * i));
        flight::captureFlightAndHUD(platform::loopbackContext{}, *client, *base, clock.now(),
                                    tracker ? &*tracker : nullptr, tick);
        Result<std::string> v1 = flight::flightTickLine(tick);
        if (!v1) return printError(v1.error().text());
        // Both lines are built before either is printed, so a failure here never leaves a version
        // 1 line without its partner. The expanded HUD part is optional and goes in as null when
        // the tick has none.
        Result<std::string> v2 = flight::flightV2Line(tick, tick.hudExpanded ? &*tick.hudExpanded : nullptr);
        if (!v2) return printError(v2.error().text());
        printLine(*v1);
        printLine(*v2);
    }
    platform::closeIdleConnections(*client);
    return kExitOk;
}

}  // namespace

std::vector<Command> telemetryCommands() {
    return {
        {"tick", "--base URL [--player NAME] [--count N] [--interval-ms MS]", tickCommand},
    };
}

}  // namespace cv::inspect
