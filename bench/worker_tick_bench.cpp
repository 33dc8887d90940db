// One worker tick at a long member history: every battle tracked and delivered (record, pending
// record and receipt, lineup and receipt, flight, version 2 and expanded HUD bodies with their
// receipts), a Replays folder of 5,000 stale replays and 20 fresh ones. The second argument is
// the history's kind: 0 complete, 1 without flights (battle and lineup receipts only), 2 mixed
// (a tenth of the battles without flights). Compared with a bare loop
// that lists the same folders and takes one look at each file, reading none, and, for a start
// without the indexes, which must read every battle's files, with one that also reads every
// record, body and receipt once. Also retention's
// own cost at sealed chunks whose chains are complete, and while nothing is due.
//
// A tick is the worker's steps in its order, without the network (nothing is left to send):
// the tracking scan, the pending battles, the companion sender (lineups every tick, the flight
// scan once a minute). "TickWithFlightScan" is the tick on which the flight scan is due.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "bench/member_history.h"
#include "collector/desktop/member_parts.h"
#include "collector/flight/flight_evidence.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/member_retention.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/companion_scope.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/member/member_evidence.h"
#include "collector/member/track_scanner.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"

namespace cv {
namespace {

using bench::history;
using bench::writePlain;

using bench::retentionKinds;

history& historyOf(int battles, bool chunks = false, int kind = 0) {
    static std::map<std::tuple<int, bool, int>, std::unique_ptr<history>> made;
    std::unique_ptr<history>& h = made[{battles, chunks, kind}];
    if (!h) h = std::make_unique<history>(battles, chunks, static_cast<bench::historyKind>(kind));
    return *h;
}

history& historyOf(const benchmark::State& state) {
    return historyOf(static_cast<int>(state.range(0)), false, static_cast<int>(state.range(1)));
}

// Every benchmark of the tick at the three sizes and the three kinds of history.
void sizesAndKinds(benchmark::internal::Benchmark* b) { b->ArgsProduct({{200, 2000, 20000}, {0, 1, 2}}); }

// The worker's tick steps with nothing left to send.
struct ticker {
    history& h;
    member::trackScanner scanner;
    member::memberCompanionSender sender;
    flight::memberFlightEvidence flights;
    member::evidenceTable kinds = desktop::memberEvidenceTable(flights);

    explicit ticker(history& hist) : h(hist) { sender.kinds = &kinds; }
    // The ticks after a start, five seconds apart from `at`, until the first look at every open
    // battle is over (a start without the indexes reads them a batch a tick); the time after them.
    Nanos firstLook(Nanos at) {
        do {
            tick(at);
            at += seconds(5);
        } while (!h.queue.ledger.shared->batches.done());
        return at;
    }
    void tick(Nanos now) {
        {
            member::ledgerTick shared(h.queue.ledger);
            steps(now);
        }
        if (!member::saveClosedBattles(h.queue).ok()) std::abort();
    }
    void steps(Nanos now) {
        Result<std::vector<std::string>> lines = scanner.tick(h.queue.ledger, h.replays, now, member::kReplaySettle);
        if (!lines.ok()) std::abort();
        Result<std::vector<member::deliveryEntry>> pending = h.queue.pending();
        if (!pending.ok() || !pending->empty()) std::abort();
        member::senderTick sent = sender.tick(
            h.scope, h.replays, now, [] { return true; },
            [](std::string_view, std::string_view) -> Attempt { std::abort(); });
        if (sent.error || sent.sent) std::abort();
    }
};

// The worker ticks every five seconds: by the next tick a folder written by the last one has
// been still for longer than the tick trusts a folder's look after a change.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

void BM_WorkerTick(benchmark::State& state) {
    history& h = historyOf(state);
    ticker t(h);
    // The first ticks settle the fresh replays and run the flight scan.
    const Nanos at = std::max(t.firstLook(h.now), h.now + seconds(20));
    t.tick(at);
    settle();
    for (auto _ : state) t.tick(at + seconds(5));  // the flight scan is not due again yet
}
BENCHMARK(BM_WorkerTick)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond);

void BM_WorkerTickWithFlightScan(benchmark::State& state) {
    history& h = historyOf(state);
    ticker t(h);
    Nanos at = std::max(t.firstLook(h.now), h.now + seconds(20));
    t.tick(at);
    settle();
    for (auto _ : state) {
        at += seconds(61);
        t.tick(at);
    }
}
BENCHMARK(BM_WorkerTickWithFlightScan)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond);

// The first tick after a start: the queue opened again (its closed index read and checked
// against the folders), every memo empty, the flight scan due.
void BM_FirstTickAfterStart(benchmark::State& state) {
    history& h = historyOf(state);
    {
        ticker warm(h);  // the runs before this start closed the history's battles
        (void)warm.firstLook(h.now);
    }
    for (auto _ : state) {
        history::reopen(h);
        ticker t(h);
        t.tick(h.now + seconds(30));
    }
}
BENCHMARK(BM_FirstTickAfterStart)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond);

// The same without the indexes (deleted, or the first start of this version): every battle's
// files are checked and the indexes are written again.
void BM_FirstTickWithoutIndex(benchmark::State& state) {
    history& h = historyOf(state);
    const std::string closed = platform::joinPath(h.queue.ledger.dir, member::kClosedBattlesFile);
    const std::string settled = platform::joinPath(h.queue.ledger.dir, member::kSettledBattlesFile);
    for (auto _ : state) {
        (void)platform::removeFile(closed);
        (void)platform::removeFile(settled);
        history::reopen(h);
        ticker t(h);
        t.tick(h.now + seconds(30));
    }
}
BENCHMARK(BM_FirstTickWithoutIndex)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole first pass of such a start: ticks five seconds apart until every open battle has
// been read once and what could close or settle has, with the longest of those ticks.
void BM_FirstPassWithoutIndex(benchmark::State& state) {
    history& h = historyOf(state);
    const std::string closed = platform::joinPath(h.queue.ledger.dir, member::kClosedBattlesFile);
    const std::string settled = platform::joinPath(h.queue.ledger.dir, member::kSettledBattlesFile);
    double longest = 0;
    int ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)platform::removeFile(closed);
        (void)platform::removeFile(settled);
        state.ResumeTiming();
        history::reopen(h);
        ticker t(h);
        Nanos at = h.now + seconds(30);
        ticks = 0;
        do {
            const auto began = std::chrono::steady_clock::now();
            t.tick(at);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
            longest = std::max(longest, took.count());
            at += seconds(5);
        } while (++ticks < 1000 && !h.queue.ledger.shared->batches.done());
    }
    state.counters["ticks"] = ticks;
    state.counters["longest_tick_ms"] = longest;
}
BENCHMARK(BM_FirstPassWithoutIndex)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond)->Iterations(2);

// The worker's cost over one minute at 5-second ticks: 11 plain ticks, 1 with the flight scan,
// and a tenth of a retention run (it runs every ten minutes), as a share of one core.
void BM_WorkerMinute(benchmark::State& state) {
    history& h = historyOf(state);
    ticker t(h);
    Nanos at = t.firstLook(h.now);
    settle();
    int minutes = 0;
    const std::clock_t began = std::clock();
    for (auto _ : state) {
        for (int i = 0; i < 12; ++i) {
            at += seconds(5) + (i == 0 ? seconds(1) : 0);
            t.tick(at);
        }
        if (minutes++ % 10 == 0 && !flight::retireMemberRolling(h.scope, retentionKinds(), at).ok()) std::abort();
    }
    const double cpu = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
    state.counters["core_pct"] = 100.0 * cpu / (60.0 * static_cast<double>(minutes));
}
BENCHMARK(BM_WorkerMinute)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond)->Iterations(10);

// Lists the folders the tick lists and takes one look at each file in them; with `readRecords`,
// also reads whole every file that is not a replay. What it saw, so that none of it is left out.
std::size_t lookAtEveryFile(const history& h, bool readRecords) {
    const std::string lineups = platform::joinPath(h.queue.ledger.dir, replay::kLineupFolder);
    std::size_t seen = 0;
    for (const std::string& dir : {h.queue.ledger.dir, h.queue.journal.dir, lineups, h.replays}) {
        const std::vector<std::string> names = *platform::listDir(dir);
        for (const std::string& name : names) {
            const std::string path = platform::joinPath(dir, name);
            const Result<platform::FileInfo> look = platform::examine(path);
            seen += look.ok();
            if (!readRecords || !look.ok() || look->type != platform::FileType::regular || dir == h.replays) continue;
            const Result<std::string> bytes = platform::readFile(path, 1 << 22);
            if (bytes.ok()) seen += bytes->size();
        }
    }
    return seen;
}

// The honest floor: lists the folders the tick lists and takes one look at each file in them,
// reading nothing.
void BM_BareLoop(benchmark::State& state) {
    const history& h = historyOf(state);
    for (auto _ : state) benchmark::DoNotOptimize(lookAtEveryFile(h, false));
}
BENCHMARK(BM_BareLoop)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond);

// The floor of a check without the indexes: the same listing and looks, and every file of the
// scope, journal and lineup folders read once whole (each is a record, body or receipt a battle's
// check must read); the replays are looked at, not read.
void BM_BareReadingLoop(benchmark::State& state) {
    const history& h = historyOf(state);
    for (auto _ : state) benchmark::DoNotOptimize(lookAtEveryFile(h, true));
}
BENCHMARK(BM_BareReadingLoop)->Apply(sizesAndKinds)->Unit(benchmark::kMillisecond);

// One retention call at 2,000 sealed chunks whose chains are complete: it checks every chunk
// and retires 16. The 16 are put back between iterations (not timed).
void BM_RetentionRetire16(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)), true);
    const flight::rollingDirPair dirs = flight::rollingDirs(h.queue.ledger.dir);
    std::map<std::string, std::array<std::string, 3>> saved;
    for (const std::string& name : h.chunkNames) {
        saved[name] = {*platform::readFile(platform::joinPath(dirs.v1, name + ".seal"), 65536),
                       *platform::readFile(platform::joinPath(dirs.v1, name), 1 << 21),
                       *platform::readFile(platform::joinPath(dirs.v2, name), 1 << 21)};
    }
    const std::string retired = platform::joinPath(h.queue.ledger.dir, flight::kRetiredFolder);
    for (auto _ : state) {
        Result<int> n = flight::retireMemberRolling(h.scope, retentionKinds(), h.now);
        if (!n.ok() || *n != 16) std::abort();
        state.PauseTiming();
        const std::vector<std::string> markers = *platform::listDir(retired);
        for (const std::string& marker : markers) {
            const std::string name = marker.substr(0, marker.size() - 5);
            (void)platform::removeFile(platform::joinPath(retired, marker));
            writePlain(platform::joinPath(dirs.v1, name), saved[name][1]);
            writePlain(platform::joinPath(dirs.v2, name), saved[name][2]);
            writePlain(platform::joinPath(dirs.v1, name + ".seal"), saved[name][0]);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RetentionRetire16)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 2,000 chunks while their chains wait for the expanded HUD receipt: every chunk's chain
// is read to its last step and nothing is retired.
void BM_RetentionNothingDue(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)), true);
    std::vector<std::string> moved;
    const std::vector<std::string> names = *platform::listDir(h.queue.ledger.dir);
    for (const std::string& name : names) {
        if (name.starts_with(hud::kExpandedHUDUploadPrefix) && name.ends_with(".receipt.json")) {
            const std::string path = platform::joinPath(h.queue.ledger.dir, name);
            (void)platform::renameOver(path, path + ".away");
            moved.push_back(path);
        }
    }
    for (auto _ : state) {
        Result<int> n = flight::retireMemberRolling(h.scope, retentionKinds(), h.now);
        if (!n.ok() || *n != 0) std::abort();
    }
    for (const std::string& path : moved) (void)platform::renameOver(path + ".away", path);
}
BENCHMARK(BM_RetentionNothingDue)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace cv

BENCHMARK_MAIN();
