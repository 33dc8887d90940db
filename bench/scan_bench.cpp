// The cost of one tracking tick's folder scan. The Replays folder of a long-time player holds
// thousands of replays that all predate the tracking cutoff; a scan without a memo passes over
// them with one look per entry and never opens one, the tick's scan with its memo looks at each
// once a minute.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "collector/platform/platform.h"
#include "collector/replay/replay.h"
#include "testkit/blk_writer.h"
#include "testkit/replay_builder.h"

namespace {

using namespace cv;

constexpr int kEntries = 5000;
constexpr Nanos kCutoff = seconds(1714586400);
constexpr Nanos kNow = kCutoff + seconds(3600);

struct Folder {
    std::string path;
    ~Folder() {
        if (!path.empty()) (void)platform::removeTree(path);
    }
};

// Fills a new folder with kEntries complete replays modified at `modified`.
void fill(Folder& folder, Nanos modified) {
    Result<std::string> dir = platform::makeTempDir(platform::tempRoot(), "cv-scan-bench-");
    if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().text().c_str());
        std::abort();
    }
    folder.path = *dir;
    testkit::BlkWriter results;
    results.integer(testkit::BlkWriter::root, "kills", 1);
    testkit::ReplayBuilder b;
    b.set("SessionID", 0xAB)
        .set("StartTime", 1714586460)
        .packets(std::vector<std::uint8_t>(4096, 7))
        .results(results.encodeFat());
    std::vector<std::uint8_t> bytes = b.bytes();
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "#%05d.wrpl", i);
        if (!testkit::writeFileBytes(platform::joinPath(folder.path, name), bytes, modified).ok()) std::abort();
    }
}

void run(benchmark::State& state, Nanos modified, std::size_t wantRecords) {
    Folder folder;
    fill(folder, modified);
    for (auto _ : state) {
        replay::DetailedScan scan = replay::scanDetailed(folder.path, kCutoff, kNow);
        if (scan.records.size() != wantRecords || scan.error) state.SkipWithError("unexpected scan result");
        benchmark::DoNotOptimize(scan);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * kEntries,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The tracking tick's own scan: with the memo it keeps between ticks, five seconds apart. After
// the first scans, replays that predate the cutoff and replays already decoded are looked at
// once a minute, spread over the minute, instead of on every scan.
void runRemembered(benchmark::State& state, Nanos modified, std::size_t wantRecords, bool decoded) {
    Folder folder;
    fill(folder, modified);
    replay::replayMemo memo;
    Nanos now = kNow;
    const auto scanOnce = [&] {
        replay::DetailedScan scan = replay::scanDetailed(folder.path, kCutoff, now, memo);
        now += seconds(5);
        return scan;
    };
    const replay::DetailedScan first = scanOnce();
    if (decoded) {
        for (const replay::Evidence& e : first.records) memo.decoded(platform::joinPath(folder.path, e.File), now);
    }
    for (int i = 0; i < 12; ++i) (void)scanOnce();  // past the first minute's spread looks
    for (auto _ : state) {
        replay::DetailedScan scan = scanOnce();
        if (scan.records.size() + scan.unchanged.size() != wantRecords || scan.error)
            state.SkipWithError("unexpected scan result");
        benchmark::DoNotOptimize(scan);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * kEntries,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every replay predates the cutoff: one listing and one look per entry.
void BM_ScanOutOfWindow(benchmark::State& state) { run(state, kCutoff - seconds(86400), 0); }
// For comparison, every replay is fresh and is read whole (header and results).
void BM_ScanInWindow(benchmark::State& state) { run(state, kCutoff + seconds(600), kEntries); }
// The tick's scan of the same folders: old replays, and fresh ones already decoded.
void BM_TickScanOutOfWindow(benchmark::State& state) { runRemembered(state, kCutoff - seconds(86400), 0, false); }
void BM_TickScanDecoded(benchmark::State& state) { runRemembered(state, kCutoff + seconds(600), kEntries, true); }
// The honest minimum of a scan that looks at nothing: the listing alone.
void BM_ListOnly(benchmark::State& state) {
    Folder folder;
    fill(folder, kCutoff - seconds(86400));
    for (auto _ : state) {
        Result<std::vector<std::string>> names = platform::listDir(folder.path);
        if (!names || names->size() != kEntries) state.SkipWithError("unexpected listing");
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_ScanOutOfWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanInWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickScanOutOfWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickScanDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
