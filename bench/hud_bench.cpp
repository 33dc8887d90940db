// The cost of classifying HUD messages. Every new message of a poll goes through both parsers
// on the capture task, once per tick; the tracker also digests every entry of the log each tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collector/hud/hud_capture.h"

namespace {

using namespace cv;

const std::string kPlayer = "-TAG- Pilot";

// A battle's mix: mostly other players' messages, some of the member's, some that fit no form.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> messages = {
        "=SQ= Other (Yak-3) shot down [X] Enemy (Bf 109 F-4)",
        "-TAG- Pilot (La-7) shot down ^Z^ Enemy (Fw 190 A-5)",
        "[X] Enemy (Bf 109 G-6) shot down -TAG- Pilot (La-7)",
        "-TAG- Pilot (La-7) has crashed.",
        "Other\xE2\x98\x85 (Spitfire Mk IX) has crashed.",
        "-TAG- Pilot (La-7) critically damaged [X] Enemy (Bf 109 G-6)",
        "^Z^ Enemy (Fw 190 A-5) severely damaged -TAG- Pilot (La-7)",
        "=SQ= Other (Yak-3) set afire [X] Enemy (Ju 87 D-5)",
        "-TAG- Pilot (La-7) has achieved \"Eagle Eye\"",
        "-TAG- Pilot (La-7) has delivered the final blow!",
        "Other (P-47D\xE2\x80\x8B) has delivered the first strike!",
        "=SQ= Other (Yak-3) critically damaged [X] Enemy (Bf 109 F-4 (late))",
        "Team Blue captured point A",
        "[X] Enemy (Ju 87 D-5) shot down =SQ= Other (Yak-3)",
        "-TAG- Pilot (La-7 (1944)) shot down [X] Enemy (Bf 109 G-6)",
        "^Z^ Enemy (Fw 190 A-5) set afire =SQ= Other (P-47D)",
    };
    return messages;
}

void BM_ParseMessage(benchmark::State& state) {
    const auto& messages = corpus();
    std::size_t i = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        const std::string& msg = messages[i++ % messages.size()];
        const auto expanded = hud::parseExpandedHUDFor(static_cast<std::int64_t>(i), msg, kPlayer);
        const auto personal = hud::parsePersonalHUDFor(static_cast<std::int64_t>(i), msg, kPlayer);
        events += (expanded ? 1 : 0) + (personal ? 1 : 0);
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events_per_message"] = benchmark::Counter(static_cast<double>(events) / state.iterations());
}
BENCHMARK(BM_ParseMessage);

// The longest message the tracker accepts (2048 bytes), shaped so that every parser scans it whole.
void BM_ParseLongestMessage(benchmark::State& state) {
    const std::string label(900, 'x');
    const std::string msg = "-TAG- Pilot (" + label + ") shot down Enemy (" + std::string(2048 - 33 - 900, 'y') + ")";
    for (auto _ : state) {
        auto expanded = hud::parseExpandedHUDFor(1, msg, kPlayer);
        auto personal = hud::parsePersonalHUDFor(1, msg, kPlayer);
        benchmark::DoNotOptimize(expanded);
        benchmark::DoNotOptimize(personal);
    }
    state.counters["bytes"] = static_cast<double>(msg.size());
}
BENCHMARK(BM_ParseLongestMessage);

// One tick of the tracker over a log of `n` messages that grows by one message per tick.
void BM_ObserveTick(benchmark::State& state) {
    const auto n = static_cast<std::int64_t>(state.range(0));
    const auto& messages = corpus();
    hud::hudResponse log;
    log.Events = "[]";
    log.Damage.emplace();
    for (std::int64_t id = 1; id <= n; ++id) {
        log.Damage->push_back({id, messages[static_cast<std::size_t>(id) % messages.size()], id});
    }
    hud::hudTracker tracker(kPlayer);
    Nanos at = seconds(1'800'000'000);
    std::int64_t gen = 1;
    (void)tracker.observe(&log, at, gen);
    std::int64_t next = n + 1;
    std::int64_t remembered = n;
    for (auto _ : state) {
        state.PauseTiming();
        // Keep the log at n entries: drop the oldest, add a new one, as a long battle's log would.
        log.Damage->erase(log.Damage->begin());
        log.Damage->push_back({next, messages[static_cast<std::size_t>(next) % messages.size()], next});
        ++next;
        at += milliseconds(1500);
        if (++remembered > static_cast<std::int64_t>(hud::kHUDSeenLimit)) {
            // A run remembers at most 8192 ids; begin the next run (its baseline is untimed).
            (void)tracker.observe(&log, at, ++gen);
            at += milliseconds(1500);
            remembered = n + 1;
            log.Damage->erase(log.Damage->begin());
            log.Damage->push_back({next, messages[static_cast<std::size_t>(next) % messages.size()], next});
            ++next;
        }
        state.ResumeTiming();
        auto verdict = tracker.observe(&log, at, gen);
        if (!verdict || verdict->Status != "observed") state.SkipWithError("tracker left the observed state");
        benchmark::DoNotOptimize(verdict);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ObserveTick)->Arg(50)->Arg(500)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
