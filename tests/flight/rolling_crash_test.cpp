// A recorder killed with SIGKILL at random moments while it records against game-sim's local
// service, and started again each time: every seal reads back, every sealed chunk's digests match
// its files, a torn last line is only ever in an unsealed chunk (and the reader refuses it), and
// a restarted recorder never touches sealed files.
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_strict.h"
#include "collector/flight/flight_capture.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/rolling_read.h"
#include "tests/crash_child.h"
#include "tests/flight/rolling_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace cv::rolltest {
namespace {

#ifdef _WIN32
TEST(RollingCrash, KilledRecorderLeavesSealedChunksIntact) {
    GTEST_SKIP() << "kills a child process with SIGKILL at random points; POSIX only";
}
#else
constexpr const char* kRootVariable = "CV_ROLLING_CRASH_ROOT";
constexpr const char* kBaseVariable = "CV_ROLLING_CRASH_BASE";
constexpr const char* kReadyVariable = "CV_ROLLING_CRASH_READY_FD";
// Chunks of three ticks: seals come so often that many kills land inside one.
constexpr int kChunkTicks = 3;

// The recorder: short ticks and short chunks, so that writes and seals happen all the time.
TEST(RollingCrash, ChildRecorder) {
    const std::optional<std::string> root = platform::getEnv(kRootVariable);
    if (!root) GTEST_SKIP() << "runs only as the recorder child of KilledRecorderLeavesSealedChunksIntact";
    const std::string base = platform::getEnv(kBaseVariable).value_or("");
    const int ready = std::stoi(platform::getEnv(kReadyVariable).value_or("-1"));
    RealClock clock;
    StopSignal stop;
    platform::loopbackClientPtr client = flight::newFlightLocalClient();
    hud::hudTracker tracker("Pilot", true);
    const flight::flightCapture capture = [&](const flight::captureContext& ctx, Nanos at) {
        flightTick t;
        flight::captureFlightAndHUD(platform::loopbackContextFor(&ctx.stop, ctx.deadline - clock.now()), *client,
                                    base, at, &tracker, t);
        return t;
    };
    if (write(ready, "r", 1) != 1) _exit(4);
    const Status s = flight::recordMemberRolling(clock, stop, *root, always(), capture, milliseconds(10), kChunkTicks,
                                                 std::int64_t{1} << 40, 1 << 20);
    std::fprintf(stderr, "recorder ended: %s\n", s.ok() ? "ok" : s.error().text().c_str());
    _exit(3);
}

struct gameSim {
    pid_t pid = -1;
    std::string base;
    ~gameSim() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// game-sim with many short battles, so chunks are cut at battle boundaries as well as by size.
void startGameSim(gameSim& sim) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::vector<std::string> args = {CV_GAME_SIM, "--nickname", "Pilot", "--telemetry-port", "0", "--battles",
                                     "400",       "--interval", "0.5",   "--flight",         "0.35", "--load-stall",
                                     "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    sim.pid = fork();
    ASSERT_GE(sim.pid, 0);
    if (sim.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that failed hard
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    // The rest of its output is not needed; a reader that never drains it would block game-sim.
    if (fork() == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char buffer[4096];
        while (read(out[0], buffer, sizeof buffer) > 0) {
        }
        _exit(0);
    }
    close(out[0]);
    Result<Json> first = parseLenientJson(line);
    ASSERT_TRUE(first.ok() && first->contains("telemetry_base")) << line;
    sim.base = (*first)["telemetry_base"].get<std::string>();
}

struct tally {
    int torn = 0;         // unsealed journals whose last line was cut short
    int inSeal = 0;       // a full journal (its tick limit reached) whose seal the kill prevented
    int pendingSeal = 0;  // a seal's temporary file left behind
};

// Everything the store holds after a kill; `sealed` remembers every sealed journal's digest.
void checkStore(const std::string& root, std::map<std::string, std::string>& sealed, tally& t,
                std::set<std::string>& counted) {
    const flight::rollingDirPair dirs = flight::rollingDirs(root);
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(root);
    ASSERT_TRUE(seals.ok()) << seals.error().text();
    std::set<std::string> names;
    for (const flight::rollingSeal& seal : *seals) {
        names.insert(seal.Name);
        Result<std::vector<flight::flightSegment>> v1 =
            flight::rollingSegments(root, {seal}, seal.First.At, seal.Last.At, false);
        ASSERT_TRUE(v1.ok()) << seal.Name << ": " << v1.error().text();
        ASSERT_EQ(*flight::rollingHash(platform::joinPath(dirs.v1, seal.Name), flight::kFlightV1FileLimit), seal.V1);
        if (!seal.V2.empty()) {
            Result<std::vector<flight::flightSegment>> v2 =
                flight::rollingSegments(root, {seal}, seal.First.At, seal.Last.At, true);
            ASSERT_TRUE(v2.ok()) << seal.Name << ": " << v2.error().text();
        }
        auto [it, fresh] = sealed.emplace(seal.Name, seal.V1);
        if (!fresh) {
            ASSERT_EQ(it->second, seal.V1) << "a sealed chunk changed: " << seal.Name;
        }
    }
    for (const auto& [name, digest] : sealed) ASSERT_TRUE(names.count(name)) << "a seal vanished: " << name;

    Result<std::vector<std::string>> entries = platform::listDir(dirs.v1);
    ASSERT_TRUE(entries.ok()) << entries.error().text();
    for (const std::string& name : *entries) {
        const std::string path = platform::joinPath(dirs.v1, name);
        if (name.starts_with(".pending-")) {
            if (counted.insert(name).second) ++t.pendingSeal;
            continue;
        }
        if (!name.ends_with(".jsonl") || names.count(name)) continue;
        const std::string content = readAll(path);
        if (content.empty()) continue;
        if (content.back() != '\n') {
            Result<std::vector<flight::flightSegment>> read = flight::readFlightSegmentsVersion(path, false);
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().text(), "incomplete flight journal");
            if (counted.insert(name).second) ++t.torn;
        } else if (lines(content).size() == kChunkTicks && counted.insert(name).second) {
            ++t.inSeal;
        }
    }
}

TEST(RollingCrash, KilledRecorderLeavesSealedChunksIntact) {
    if (platform::getEnv(kRootVariable)) GTEST_SKIP() << "this process is the recorder child";
    gameSim sim;
    startGameSim(sim);
    ASSERT_FALSE(sim.base.empty());
    testfix::ScratchDir scratch;
    const std::string root = scratch / "scope";

    const testfix::crashChild child{testfix::selfProgram(), "RollingCrash.ChildRecorder", kReadyVariable, "recorder"};
    ASSERT_FALSE(child.program.empty());

    const unsigned seed = std::random_device{}();
    std::printf("kill schedule seed %u\n", seed);
    std::mt19937 random(seed);
    constexpr int kKills = 110;
    int grew = 0;  // runs after which more chunks were sealed than before
    std::map<std::string, std::string> sealed;
    std::set<std::string> counted;
    tally t;
    for (int kill = 0; kill < kKills; ++kill) {
        ASSERT_NO_FATAL_FAILURE(testfix::killChild(
            child, {std::string(kRootVariable) + "=" + root, std::string(kBaseVariable) + "=" + sim.base},
            [&] { return static_cast<useconds_t>(20000 + random() % 250000); }));
        const std::size_t before = sealed.size();
        checkStore(root, sealed, t, counted);
        if (testing::Test::HasFatalFailure()) return;
        if (sealed.size() > before) ++grew;
    }
    std::printf("%d kills, %d of the runs sealed chunks: %zu sealed chunks; kills inside a line write %d, before a full chunk's seal %d, "
                "inside a seal's publication %d\n",
                kKills, grew, sealed.size(), t.torn, t.inSeal, t.pendingSeal);
    EXPECT_GT(grew, kKills / 3) << "restarted recorders carried on sealing";
    EXPECT_GT(t.torn + t.inSeal + t.pendingSeal, 0) << "no kill landed inside a write or a seal";
}
#endif

}  // namespace
}  // namespace cv::rolltest
