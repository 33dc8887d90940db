// The rolling recorder's costs: CPU time per tick of the capture loop against game-sim's local
// service (journal writes and their flushes included), and the peak resident memory of a
// process that records 20,000 ticks on the simulated clock.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/flight/flight_capture.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/platform/platform.h"
#include "testkit/tcp.h"

// Measures the rolling recorder in two ways. The CPU benchmark starts a simulator process, probes
// it until a tick is observed, then records through a live capture callback and charges only this
// process's CPU time. The memory benchmark runs this same executable again with a private
// argument, so main turns the child into a plain recording run whose exit code and peak resident
// size the parent collects. Both write their journals under a temporary folder that is removed
// after the loop.
extern char** environ;

namespace {

using namespace cv;

// User plus system time of all threads of this process; RUSAGE_SELF leaves out child processes, so
// the simulator's own work is not counted.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The first argument must be a path, since posix_spawn does not search PATH. `argv` points into
// the by-value `args`, which outlives the call. Returns -1 on failure; otherwise the caller must
// wait for the child.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is discarded, which keeps the child's output out of the benchmark report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// game-sim flying one long battle with its HUD log.
struct gameSim {
    pid_t pid = -1;
    std::string base;
    gameSim() {
        int port = 0;
        const testkit::tcp::handle h = testkit::tcp::listenLoopback(0, port);
        // Closed before the spawn so that the child can bind this port itself.
        testkit::tcp::closeSocket(h);
        base = "http://127.0.0.1:" + std::to_string(port);
        pid = spawn({CV_GAME_SIM, "--telemetry-port", std::to_string(port), "--nickname", "Pilot", "--battles", "1",
                     "--delay", "0", "--flight", "3600", "--load-stall", "0", "--linger", "0"});
        auto client = flight::newFlightLocalClient();
        // Ends at the first observed tick, or after 100 probes with 100 ms pauses between them.
        for (int i = 0; i < 100; ++i) {
            flight::flightTick t;
            flight::captureFlightAndHUD({}, *client, base, RealClock().now(), nullptr, t);
            if (t.Status == "observed") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~gameSim() {
        // A failed spawn leaves -1, and kill with -1 would signal every process this user may
        // signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// One journal pair of 200 ticks per iteration, a tick every 5 ms.
void recorderTickAgainstGameSim(benchmark::State& state) {
    // Static, so the simulator starts once, before the timed loop, and is stopped at exit.
    static gameSim sim;
    const std::string dir = *platform::makeTempDir(platform::tempRoot(), "cv-rolling-bench-");
    RealClock clock;
    StopSignal stop;
    auto client = flight::newFlightLocalClient();
    hud::hudTracker tracker("Pilot", true);
    const flight::flightCapture capture = [&](const flight::captureContext& ctx, Nanos at) {
        flight::flightTick t;
        // The context takes the time left, so the absolute deadline is reduced by the current
        // time.
        flight::captureFlightAndHUD(platform::loopbackContextFor(&ctx.stop, ctx.deadline - clock.now()), *client,
                                    sim.base, at, &tracker, t);
        return t;
    };
    constexpr int kTicks = 200;
    double cpu = 0;
    std::int64_t ticks = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        const flight::flightRecording r = flight::recordFlightTicksWithV2Until(
            clock, stop, platform::joinPath(dir, "v1"), platform::joinPath(dir, "v2"), clock.now() + seconds(3600),
            [] { return true; }, capture, milliseconds(5), kTicks, nullptr);
        cpu += cpuSeconds() - before;
        if (!r.status.ok()) state.SkipWithError(r.status.error().text().c_str());
        ticks += kTicks;
    }
    (void)platform::removeTree(dir);
    const double perTick = cpu / static_cast<double>(ticks);
    state.counters["cpu_us_per_tick"] = perTick * 1e6;
    // Share of one core at a tick every 1.5 s: 3 ms of CPU per tick gives 0.003 / 1.5 * 100 = 0.2.
    state.counters["core_percent_at_1.5s"] = perTick / 1.5 * 100;
    state.SetItemsProcessed(ticks);
}
BENCHMARK(recorderTickAgainstGameSim)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The child of the memory measurement: 20,000 ticks of battles with HUD records, through the
// chunk loop, on the simulated clock.
int record20000(const std::string& root) {
    SimulatedClock clock(RealClock().now());
    StopSignal stop;
    int calls = 0;
    const flight::flightCapture capture = [&](const flight::captureContext&, Nanos at) {
        const int i = calls++;
        flight::flightTick t;
        t.At = at;
        // Each 900 calls start with 60 inactive ticks; call 960 is then the first observed tick of
        // generation 101 and carries the HUD baseline.
        if (i % 900 < 60) {
            t.Status = "map_inactive";
            return t;
        }
        t.Status = "observed";
        t.Generation = 100 + i / 900;
        t.Unit = "spitfire_mk1";
        t.TAS = 400 + i % 97;
        t.Alt = 1500 + i % 1000;
        t.Mach = 0.35;
        t.extra.IAS = 380;
        t.extra.Ny = 1.5;
        t.extra.Vy = 2.5;
        t.HUD = hud::hudTickStatus(i % 900 == 60 ? "baseline" : "observed");
        t.hudExpanded = hud::expandedHUDStatus(i % 900 == 60 ? "baseline" : "observed");
        return t;
    };
    // The capture callback advances `calls`, which ends the run; 20,000 ticks at 1.5 s cover
    // 30,000 simulated seconds.
    const Status s = flight::recordMemberRolling(
        clock, stop, root, [&] { return calls < 20000; }, capture, milliseconds(1500), 2000, flight::kRollingMaxBytes,
        flight::kRollingMaxFiles);
    return s.ok() ? 0 : 1;
}

std::string selfPath() {
    char self[4096];
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

void peakMemoryOf20000SimulatedTicks(benchmark::State& state) {
    const std::string dir = *platform::makeTempDir(platform::tempRoot(), "cv-rolling-bench-");
    long peakKiB = 0;
    for (auto _ : state) {
        const pid_t pid = spawn({selfPath(), "--record-20000", platform::joinPath(dir, "scope")});
        int status = 0;
        rusage usage{};
        // The order matters: `status` is meaningful only once wait4 has returned this child.
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the recording child failed");
            break;
        }
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    (void)platform::removeTree(dir);
    // Linux reports ru_maxrss in KiB, so 20,480 becomes 20 MiB.
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024;
}
BENCHMARK(peakMemoryOf20000SimulatedTicks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library starts; otherwise the child would run the benchmarks
    // and spawn itself again.
    if (argc == 3 && std::strcmp(argv[1], "--record-20000") == 0) return record20000(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
