// A publisher killed at random points must leave only complete records behind, and no reader may
// take one of its temporary files for a record.
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "tests/crash_child.h"
#include "tests/replay/battle_fixture.h"

namespace cv::member::publish_crash_test {
namespace {

#ifdef _WIN32
TEST(PublishCrash, KilledPublisherLeavesOnlyCompleteRecords) {
    GTEST_SKIP() << "kills a child process with SIGKILL at random points; POSIX only";
}
#else
// Also tells the two roles apart: a process that finds this variable set is the publisher child,
// and one without it is the test that does the killing.
constexpr const char* kDirVariable = "CV_PUBLISH_CRASH_DIR";
constexpr const char* kReadyVariable = "CV_PUBLISH_CRASH_READY_FD";
constexpr const char* kStartVariable = "CV_PUBLISH_CRASH_START";
constexpr int kRecords = 48;  // the child cycles through this many names

const Nanos kNow = testfix::instant("2026-03-01T12:00:00Z");
const Nanos kCutoff = testfix::instant("2026-03-01T10:00:00Z");

// Record i, large enough that a kill can land inside its write.
replay::Candidate record(int i) {
    replay::Candidate c;
    char session[17];
    // Sixteen hex digits and the terminator fill the buffer exactly. Counting from i + 1 makes
    // record 0 session 0000000000000001.
    std::snprintf(session, sizeof session, "%016x", i + 1);
    c.Payload.Session = session;
    c.Payload.Player = "Pilot";
    c.Payload.Started = "2026-03-01T11:30:00Z";
    // The run of letters grows from 1000 for record 0 to 1611 for record 47, so no two records
    // have the same length and a complete one is always longer than 1000 bytes.
    c.Payload.Mission = "gamedata/missions/cta/planes/arcade/" + std::string(1000 + 13 * i, 'm') + ".blk";
    c.Payload.Mode = "air_arcade";
    c.Payload.Kind = "matchmaking_candidate";
    c.Payload.Result = "win";
    // The score carries the index, which lets the reader rebuild the expected record from the row
    // alone.
    c.Payload.Score = i;
    c.Payload.SHA = std::string(64, 'a');
    return c;
}

trackLedger openLedger(const std::string& parent) {
    Result<trackLedger> ledger =
        openTrackingBuild(parent, Settings{"/replays", "/game"}, kNow, "Pilot", "2.63.0.13", kCutoff);
    // A fatal assertion cannot be used in a function that returns a value, so a failure gives back
    // an empty ledger and the caller stops on its empty dir.
    EXPECT_TRUE(ledger.ok()) << ledger.error().text();
    return ledger.ok() ? *ledger : trackLedger{};
}

// The child's body: runs only when the crash test starts this program as its publisher.
TEST(PublishCrash, ChildPublishLoop) {
    const std::optional<std::string> dir = platform::getEnv(kDirVariable);
    if (!dir) GTEST_SKIP() << "runs only as the publisher child of KilledPublisherLeavesOnlyCompleteRecords";
    const int ready = std::stoi(platform::getEnv(kReadyVariable).value_or("-1"));
    int i = std::stoi(platform::getEnv(kStartVariable).value_or("0"));
    std::vector<trackBytes> records;
    // Built before the ready byte is sent, so that a kill timed from that byte falls in the
    // publishing loop and not in this preparation.
    for (int k = 0; k < kRecords; ++k) records.push_back(*trackBytesFor("Pilot", record(k)));
    if (write(ready, "r", 1) != 1) _exit(4);
    // There is no normal way out: the child runs until it is killed or a publish fails.
    for (;; i = (i + 1) % kRecords) {
        Status s =
            publishRecord(*dir, records[static_cast<std::size_t>(i)].name, records[static_cast<std::size_t>(i)].bytes);
        // Names come round again after 48 records, and every child works in the same folder, so
        // finding a record already there is expected.
        if (!s.ok() && !s.error().alreadyExists()) {
            std::fprintf(stderr, "publish failed: %s\n", s.error().text().c_str());
            _exit(3);
        }
    }
}

TEST(PublishCrash, KilledPublisherLeavesOnlyCompleteRecords) {
    // Keeps a child from starting kills of its own.
    if (platform::getEnv(kDirVariable)) GTEST_SKIP() << "this process is the publisher child";
    testfix::ScratchDir state;
    const trackLedger ledger = openLedger(state.path);
    ASSERT_FALSE(ledger.dir.empty());

    const testfix::crashChild child{testfix::selfProgram(), "PublishCrash.ChildPublishLoop", kReadyVariable,
                                    "publisher"};
    ASSERT_FALSE(child.program.empty());

    std::mt19937 random(std::random_device{}());
    constexpr int kKills = 100;
    int pendingLeft = 0;
    int partialPending = 0;
    std::set<std::string> pendingSeen;
    // A kill lands inside a publish by chance: more kills are made until one has.
    int kills = 0;
    // Makes at least 100 kills, then goes on only while no temporary file has been seen, and gives
    // up at 400.
    for (int kill = 0; kill < kKills || (pendingLeft == 0 && kill < 4 * kKills); ++kill, ++kills) {
        // Each child starts at a random record and is given a random delay below 20000
        // microseconds, so kills fall at different records and at different points of a publish.
        ASSERT_NO_FATAL_FAILURE(
            testfix::killChild(child,
                               {std::string(kDirVariable) + "=" + ledger.dir,
                                std::string(kStartVariable) + "=" + std::to_string(random() % kRecords)},
                               [&] { return static_cast<useconds_t>(random() % 20000); }));

        // Every record present is complete: readback checks each name against its content.
        Result<std::vector<trackRow> > rows = ledger.readback();
        ASSERT_TRUE(rows.ok()) << "after kill " << kill << ": " << rows.error().text();
        std::size_t recordFiles = 0;
        const std::vector<std::string> names = *platform::listDir(ledger.dir);
        for (const std::string& name : names) {
            // Besides the scope file, the folder may hold only record names and names that begin
            // with .pending-; anything else fails the test.
            if (name == "scope.json") continue;
            if (trackingFile().matches(name)) {
                ++recordFiles;
                continue;
            }
            ASSERT_EQ(name.rfind(".pending-", 0), 0u) << "unexpected entry " << name;
            // Leftovers stay in the folder from one kill to the next, so each name is counted only
            // the first time it is seen.
            if (pendingSeen.insert(name).second) {
                ++pendingLeft;
                const Result<platform::FileInfo> info = platform::examine(platform::joinPath(ledger.dir, name));
                // A complete record is longer than 1000 bytes, so a smaller file was surely cut
                // short. One cut later than that is not counted, which makes this a lower bound.
                if (info.ok() && info->size < 1000) ++partialPending;
            }
        }
        ASSERT_EQ(rows->size(), recordFiles) << "a record file was skipped or a temporary file was read";
        for (const trackRow& row : *rows) {
            // The range is checked first because the score is about to be used as the index of the
            // record to compare with.
            const auto i = static_cast<int>(row.Candidate.Payload.Score);
            ASSERT_TRUE(i >= 0 && i < kRecords);
            EXPECT_EQ(row.Candidate, record(i));
            EXPECT_EQ(row.State, "awaiting_results");
        }
    }
    // The kills must have landed inside publishes, not only between them.
    EXPECT_GT(pendingLeft, 0);
    // The number of partial files is only reported; the test requires leftovers, not that one of
    // them is cut short.
    std::printf("%d kills; %d temporary files left behind, %d of them partial\n", kills, pendingLeft, partialPending);
}
#endif

}  // namespace
}  // namespace cv::member::publish_crash_test
