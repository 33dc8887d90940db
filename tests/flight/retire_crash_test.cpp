// A retiring process killed at random moments: no chunk is left in a state that a reader takes
// for evidence it is not, no battle history is lost, and the next run finishes every retirement.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

#include "collector/flight/rolling_read.h"
#include "tests/flight/retire_fixture.h"

#include "tests/crash_child.h"
#include "tests/product_kinds.h"

namespace cv::retiretest {
namespace {

#ifdef _WIN32
TEST(RetireCrash, KilledRetirementsLeaveReadableStates) {
    GTEST_SKIP() << "kills a child process with SIGKILL at random moments; POSIX only";
}
#else
constexpr const char* kRootVariable = "CV_RETIRE_CRASH_ROOT";
constexpr const char* kReadyVariable = "CV_RETIRE_CRASH_READY_FD";
constexpr int kBattles = 4;
constexpr int kKills = 110;

member::companionScope reopen(const std::string& scratch) {
    Result<member::memberQueue> queue = member::openMemberQueueBuild(
        platform::joinPath(scratch, "state"), linktest::kKey, "Pilot", kNow,
        member::Settings{platform::joinPath(scratch, "Replays"), platform::joinPath(scratch, "Game")}, "2.63.0.13",
        kCutoff, member::closingKinds(testfix::productTable()));
    if (!queue.ok()) {
        std::fprintf(stderr, "queue: %s\n", queue.error().text().c_str());
        _exit(5);
    }
    return member::companions(*queue);
}

// The child: retires in a loop until it is killed.
TEST(RetireCrash, ChildRetireLoop) {
    const std::optional<std::string> root = platform::getEnv(kRootVariable);
    if (!root) GTEST_SKIP() << "runs only as the child of KilledRetirementsLeaveReadableStates";
    const int ready = std::stoi(platform::getEnv(kReadyVariable).value_or("-1"));
    const member::companionScope scope = reopen(*root);
    if (write(ready, "r", 1) != 1) _exit(4);
    for (;;) {
        Result<int> retired = flight::retireMemberRolling(scope, testfix::productTable(), kWeekLater);
        if (!retired.ok()) {
            std::fprintf(stderr, "retire failed: %s\n", retired.error().text().c_str());
            _exit(3);
        }
    }
}

// Every file of the battles' history, by path, with its bytes.
std::map<std::string, std::string> history(const retireRig& rig) {
    std::map<std::string, std::string> out;
    auto keep = [&](const std::string& path) { out[path] = *readRecordBytes(path); };
    const std::vector<std::string> scopeFiles = *platform::listDir(rig.queue.ledger.dir);
    for (const std::string& name : scopeFiles) {
        if (member::trackingFile().matches(name) || name.find("-upload-") != std::string::npos) {
            keep(platform::joinPath(rig.queue.ledger.dir, name));
        }
    }
    const std::vector<std::string> lineups =
        *platform::listDir(platform::joinPath(rig.queue.ledger.dir, replay::kLineupFolder));
    for (const std::string& name : lineups) {
        keep(platform::joinPath(rig.queue.ledger.dir, replay::kLineupFolder, name));
    }
    const std::vector<std::string> journal = *platform::listDir(rig.queue.journal.dir);
    for (const std::string& name : journal) keep(platform::joinPath(rig.queue.journal.dir, name));
    return out;
}

struct chunkFiles {
    std::string seal, v1, v2, v1Digest, v2Digest;
};

TEST(RetireCrash, KilledRetirementsLeaveReadableStates) {
    if (platform::getEnv(kRootVariable)) GTEST_SKIP() << "this process is the retiring child";
    retireRig rig;
    for (int i = 0; i < kBattles; ++i) rig.battle(i);
    rig.deliverAll();
    const std::map<std::string, std::string> kept = history(rig);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kBattles * 11))
        << "record, pending, receipt and 8 companion files each";

    std::map<std::string, chunkFiles> chunks;
    for (const std::string& name : rig.chunks) {
        const std::string v1 = platform::joinPath(rig.v1Dir(), name), v2 = platform::joinPath(rig.v2Dir(), name);
        chunks[name] = {rolltest::readAll(rig.sealPath(name)), rolltest::readAll(v1), rolltest::readAll(v2),
                        *flight::rollingHash(v1, flight::kFlightV1FileLimit),
                        *flight::rollingHash(v2, flight::kFlightV2FileLimit)};
    }
    auto restore = [&] {
        const std::vector<std::string> markers = *platform::listDir(rig.retiredDir());
        for (const std::string& name : markers) {
            ASSERT_TRUE(platform::removeFile(platform::joinPath(rig.retiredDir(), name)).ok());
        }
        for (const auto& [name, files] : chunks) {
            rolltest::writeFile(platform::joinPath(rig.v1Dir(), name), files.v1);
            rolltest::writeFile(platform::joinPath(rig.v2Dir(), name), files.v2);
            rolltest::writeFile(rig.sealPath(name), files.seal);
        }
    };

    // How long one whole retirement takes here, to spread the kills over it: the shortest of a
    // few, since one slowed by a busy machine would put most kills after the child's end.
    auto span = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(*rig.retire(), kBattles);
        span = std::min(span,
                        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
        restore();
    }

    const testfix::crashChild child{testfix::selfProgram(), "RetireCrash.ChildRetireLoop", kReadyVariable, "child"};
    ASSERT_FALSE(child.program.empty());
    std::mt19937 random(std::random_device{}());
    int midway = 0;                   // kills that left at least one retirement unfinished
    std::map<std::string, int> seen;  // chunk states found after the kills (marker: "M")

    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_NO_FATAL_FAILURE(testfix::killChild(child, {std::string(kRootVariable) + "=" + rig.scratch.path}, [&] {
            return static_cast<useconds_t>(random() % (span.count() + 1));
        }));

        // Every seal reads and stands for a whole chunk; a chunk without its seal has a marker.
        Result<std::vector<rollingSeal> > seals = flight::rollingSeals(rig.queue.ledger.dir);
        ASSERT_TRUE(seals.ok()) << seals.error().text();
        bool unfinished = false;
        for (const auto& [name, files] : chunks) {
            const std::string state = rig.presence(name);
            const bool marker = rig.exists(rig.markerPath(name));
            ASSERT_TRUE(state == "S12" || state == "-12" || state == "--2" || state == "---") << name << " " << state;
            ASSERT_TRUE(state == "S12" || marker) << name << " lost files without a marker";
            if (state == "S12") {
                ASSERT_EQ(*flight::rollingHash(platform::joinPath(rig.v1Dir(), name), flight::kFlightV1FileLimit),
                          files.v1Digest);
                ASSERT_EQ(*flight::rollingHash(platform::joinPath(rig.v2Dir(), name), flight::kFlightV2FileLimit),
                          files.v2Digest);
            }
            if (marker) {
                flight::rollingRetirement m;
                ASSERT_TRUE(readRecord(rig.markerPath(name), m, flight::decodeRollingRetirement).ok());
            }
            unfinished = unfinished || (marker && state != "---");
            ++seen[(marker ? "M" : "") + state];
        }
        // A sealed chunk is byte for byte the one that was sealed (checked above), so it reads
        // as the same evidence; a seal never outlives its journals.
        for (const rollingSeal& seal : *seals) ASSERT_EQ(rig.presence(seal.Name), "S12") << seal.Name;
        if (unfinished) ++midway;
        for (const auto& [path, bytes] : kept) ASSERT_EQ(*readRecordBytes(path), bytes) << path;
        ASSERT_EQ(rig.queue.ledger.readback()->size(), static_cast<std::size_t>(kBattles));

        // Now and then, and when the child had finished everything: a restarted run finishes
        // every retirement, then the chunks come back for the next kills.
        bool done = true;
        for (const auto& [name, files] : chunks) done = done && rig.presence(name) == "---";
        if (!done && kill % 10 != 9 && kill + 1 != kKills) continue;
        Result<int> more = rig.retire();
        ASSERT_TRUE(more.ok()) << more.error().text();
        for (const auto& [name, files] : chunks) {
            ASSERT_EQ(rig.presence(name), "---") << name;
            ASSERT_TRUE(rig.exists(rig.markerPath(name)));
        }
        for (const auto& [path, bytes] : kept) ASSERT_EQ(*readRecordBytes(path), bytes) << path;
        restore();
    }
    for (const auto& [state, n] : seen) std::printf("%s: %d  ", state.c_str(), n);
    std::printf("\n%d kills, %d of them in the middle of a retirement (one retirement of %d chunks: %lld us)\n", kKills,
                midway, kBattles, static_cast<long long>(span.count()));
    EXPECT_GE(midway, 5) << "too few kills landed inside a retirement";
}
#endif

}  // namespace
}  // namespace cv::retiretest
