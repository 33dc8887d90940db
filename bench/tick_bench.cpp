// The cost of one telemetry tick against game-sim's local service, run as its own process so
// that only the collector's side is measured: wall time per tick and the CPU time of the whole
// capturing process (the middle reads run on tasks of their own).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collector/flight/flight_capture.h"
#include "testkit/tcp.h"

extern char** environ;

namespace {

using namespace cv;

// game-sim flying one long battle with its HUD log, answering at once.
class gameSim {
public:
    explicit gameSim(int backlog) {
        int port = 0;
        const testkit::tcp::handle h = testkit::tcp::listenLoopback(0, port);
        testkit::tcp::closeSocket(h);
        base_ = "http://127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {CV_GAME_SIM,
                                         "--telemetry-port",
                                         std::to_string(port),
                                         "--nickname",
                                         "Pilot",
                                         "--squadron",
                                         "-TAG-",
                                         "--battles",
                                         "1",
                                         "--delay",
                                         "0",
                                         "--flight",
                                         "600",
                                         "--load-stall",
                                         "0",
                                         "--linger",
                                         "0",
                                         "--hud-backlog",
                                         std::to_string(backlog)};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Wait until the map is active and the HUD log has its first messages.
        auto client = flight::newFlightLocalClient();
        for (int i = 0; i < 100; ++i) {
            flight::flightTick t;
            captureFlightAndHUD({}, *client, base_, RealClock().now(), nullptr, t);
            if (t.Status == "observed") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    ~gameSim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& base() const { return base_; }

private:
    pid_t pid_ = -1;
    std::string base_;
};

// One game-sim per size of HUD log, started on first use and stopped at exit.
gameSim& sim(int backlog) {
    static std::map<int, std::unique_ptr<gameSim>> sims;
    std::unique_ptr<gameSim>& s = sims[backlog];
    if (!s) s = std::make_unique<gameSim>(backlog);
    return *s;
}

void tickWithTracker(benchmark::State& state) {
    // A HUD log of about 20 messages of the battle itself, plus the backlog of older ones.
    const std::string base = sim(static_cast<int>(state.range(0))).base();  // started before the timing
    auto client = flight::newFlightLocalClient();
    hud::hudTracker tracker("-TAG- Pilot");
    flight::flightTick t;
    // Instants 1.5 s apart, as the capture loop takes them, so the tracker keeps one run.
    Nanos at = RealClock().now();
    std::size_t observed = 0;
    for (auto _ : state) {
        captureFlightAndHUD({}, *client, base, at, &tracker, t);
        at += milliseconds(1500);
        observed += t.Status == "observed" && t.HUD && t.HUD->Status != "unavailable";
        benchmark::DoNotOptimize(t);
    }
    if (observed != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a tick was not observed");
}
BENCHMARK(tickWithTracker)->Arg(0)->Arg(1000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void tickWithoutTracker(benchmark::State& state) {
    const std::string base = sim(0).base();
    auto client = flight::newFlightLocalClient();
    flight::flightTick t;
    for (auto _ : state) {
        captureFlightAndHUD({}, *client, base, RealClock().now(), nullptr, t);
        benchmark::DoNotOptimize(t);
    }
    if (t.Status != "observed") state.SkipWithError("the tick was not observed");
}
BENCHMARK(tickWithoutTracker)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
