// The member's history model at a long history (the long-history builder: every battle tracked
// and delivered with its whole chain, no telemetry left on disk), at 200, 2,000 and 20,000
// battles, against a baseline that reads every file of the same scope folder once and parses
// nothing: the least any reader of the whole history has to do. "WithFlights" keeps every
// battle's sealed chunk, so each battle's flight is read for drawing as well.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/member_history.h"
#include "collector/desktop/member_history_options.h"
#include "collector/history/member_history.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv {
namespace {

// One seeded history per size and kind, kept for the whole run (seeding 20,000 battles takes
// far longer than reading them).
bench::history& seeded(int battles, bool chunks) {
    static std::map<std::pair<int, bool>, std::unique_ptr<bench::history>> histories;
    auto& h = histories[{battles, chunks}];
    if (!h) h = std::make_unique<bench::history>(battles, chunks);
    return *h;
}

void readEveryFile(const std::string& folder, std::int64_t& bytes) {
    Result<std::vector<std::string>> names = platform::listDir(folder);
    if (!names.ok()) return;
    for (const std::string& name : *names) {
        const std::string path = platform::joinPath(folder, name);
        if (platform::validDir(path)) {
            readEveryFile(path, bytes);
            continue;
        }
        Result<std::string> read = readRecordBytes(path);
        if (read.ok()) bytes += static_cast<std::int64_t>(read->size());
    }
}

void ReadEveryFile(benchmark::State& state) {
    bench::history& h = seeded(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        std::int64_t bytes = 0;
        readEveryFile(h.queue.ledger.dir, bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["battles"] = static_cast<double>(state.range(0));
}

void buildOnce(benchmark::State& state, bool chunks) {
    bench::history& h = seeded(static_cast<int>(state.range(0)), chunks);
    flight::memberFlightEvidence flights;
    const history::historyOptions options = desktop::memberHistoryOptions(flights);
    std::size_t battles = 0;
    for (auto _ : state) {
        Result<history::memberHistory> built = history::buildHistory(h.folders.state, options);
        if (!built.ok() || !built->damaged.empty()) {
            state.SkipWithError("the history did not read back whole");
            return;
        }
        battles = built->scopes.front().battles.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["battles"] = static_cast<double>(battles);
}

void BuildHistory(benchmark::State& state) { buildOnce(state, false); }
void BuildHistoryWithFlights(benchmark::State& state) { buildOnce(state, true); }

BENCHMARK(ReadEveryFile)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildHistory)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildHistoryWithFlights)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cv

BENCHMARK_MAIN();
