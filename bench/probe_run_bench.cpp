// The whole probe as a process on a long generated battle (trace to /dev/null), against the
// zstd command decoding the same packet stream: wall-clock throughput of both over the
// uncompressed stream, their ratio, and the probe's peak resident memory.
//
// Run through bench/creditscan-probe (a Release build); CV_PROBE_BENCH_MB changes the stream
// size (default 200 MB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/battle.h"
#include "testkit/packet_writer.h"

// Generates one battle on first use and shares it between two benchmarks, each of which starts a
// child process per iteration and times it from outside. The child's measured time is handed to
// the library as manual time and also summed for the throughput counter. Both rates are over the
// same uncompressed byte count, which makes them comparable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A megabyte here is 1,000,000 bytes, so an unset variable gives 200,000,000 and a value of 50
// gives 50,000,000.
std::uint64_t streamBytes() {
    const char* mb = std::getenv("CV_PROBE_BENCH_MB");
    return (mb ? std::strtoull(mb, nullptr, 10) : 200) * 1000 * 1000;
}

// The battle, written once per run: the replay in a folder laid out like the probe's, and the
// same packet stream alone as a zstd file.
struct Battle {
    fs::path dir;
    std::string replay;
    std::string zst;
    std::uint64_t bytes = 0;
    std::uint64_t packets = 0;
    std::uint64_t compressed = 0;

    // The static is built by the first benchmark that asks, before its timed loop; the second
    // reuses the same files.
    static Battle& get() {
        static Battle b = make();
        return b;
    }

    static Battle make() {
        Battle b;
        b.dir = fs::temp_directory_path() / "creditscan-probe-bench";
        fs::create_directories(b.dir / "data");
        // The probe is started with this folder as its working directory, so the hash maps go
        // under data in it. Overwriting lets a folder left by an earlier run be used again.
        fs::copy_file(CV_PROBE_HASHMAPS, b.dir / "data" / "ecshashes.json", fs::copy_options::overwrite_existing);
        b.replay = (b.dir / "battle.wrpl").string();
        b.zst = (b.dir / "battle.zst").string();
        cv::testkit::BattlePlan plan;
        plan.seed = 2026;
        plan.targetBytes = streamBytes();
        plan.ownerKills = 9;
        plan.ownerDeaths = 3;
        plan.otherKills = 400;
        plan.transientEntities = 800;
        cv::testkit::ZstdFileWriter bare(b.zst, 3);
        cv::testkit::BattleReplayOptions options;
        // Each piece of the packet stream is copied to the bare zstd file while the replay is
        // being written, so both hold the same bytes. The lambda holds a reference to the writer,
        // which is finished only after the replay is complete.
        options.streamTo = [&](std::span<const std::uint8_t> piece) { bare.write(piece); };
        auto summary = cv::testkit::writeBattleReplay(b.replay, plan, options);
        b.compressed = bare.finish();
        if (!summary.ok()) std::abort();
        b.bytes = summary->bytes;
        b.packets = summary->packets;
        return b;
    }
};

struct ChildRun {
    // Stays -1 when the child could not be started or was ended by a signal, so a caller need only
    // compare it with 0.
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs argv with standard output (and, for the probe, standard error) to /dev/null.
ChildRun run(const std::vector<std::string>& args, const std::string& workDir) {
    std::vector<char*> argv;
    // The pointers refer into the caller's strings, which have to live until the spawn returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // An empty workDir keeps the current directory.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    ChildRun out;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // The name is looked up in PATH when it has no slash, which is how the plain "zstd" is found.
    // The clock is already running, so process start-up counts towards the time.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return out;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage ru{};
    // wait4 gives the usage of this one child, so its peak memory is not mixed with that of
    // children waited for earlier.
    wait4(pid, &status, 0, &ru);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.maxRssKb = ru.ru_maxrss;
    return out;
}

void report(benchmark::State& state, const Battle& b, double seconds, long rssKb) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
    state.counters["stream_MB"] = static_cast<double>(b.bytes) / 1e6;
    state.counters["compressed_MB"] = static_cast<double>(b.compressed) / 1e6;
    state.counters["packets"] = static_cast<double>(b.packets);
    // Divides the stream size by the mean time of a run: 200 MB with three runs totalling 1.5 s is
    // 0.5 s each, or 400 MB/s.
    state.counters["MB_per_s"] = static_cast<double>(b.bytes) / 1e6 /
                                 (seconds / static_cast<double>(state.iterations()));
    // A zero means the caller did not measure memory, and the counter is left out. Linux gives the
    // peak in units of 1024 bytes, so 51200 is shown as 50.
    if (rssKb > 0) state.counters["peak_rss_MB"] = static_cast<double>(rssKb) / 1024.0;
}

void BM_CreditscanProcess(benchmark::State& state) {
    Battle& b = Battle::get();
    double total = 0;
    long rss = 0;
    for (auto _ : state) {
        ChildRun r = run({CV_CREDITSCAN, b.replay}, b.dir.string());
        if (r.status != 0) {
            state.SkipWithError("creditscan failed");
            return;
        }
        state.SetIterationTime(r.seconds);
        total += r.seconds;
        // Keeps the highest peak of the runs, not their mean.
        rss = std::max(rss, r.maxRssKb);
    }
    report(state, b, total, rss);
}
BENCHMARK(BM_CreditscanProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_ZstdCommand(benchmark::State& state) {
    Battle& b = Battle::get();
    double total = 0;
    for (auto _ : state) {
        // The decoded stream goes to standard output, which run sends to /dev/null, so no time is
        // spent writing a result to disk.
        ChildRun r = run({"zstd", "-d", "-q", "-c", b.zst}, "");
        if (r.status != 0) {
            state.SkipWithError("zstd -d failed");
            return;
        }
        state.SetIterationTime(r.seconds);
        total += r.seconds;
    }
    report(state, b, total, 0);
}
BENCHMARK(BM_ZstdCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
