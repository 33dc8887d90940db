// The worker killed at random moments while it delivers battles, closes them and writes the
// closed-battle index, then started again; now and then the index is deleted or damaged between
// runs. In the end the site simulator stored every battle and lineup exactly once, nothing is
// left unsent, no record file was lost or changed, and every index ever found on disk named
// only battles whose receipts were already there.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/desktop/member_parts.h"
#include "collector/desktop/member_worker.h"
#include "collector/flight/flight_evidence.h"
#include "collector/flight/flight_transport.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/closed_battles.h"
#include "collector/member/guard.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "tests/crash_child.h"
#include "tests/replay/history_battle.h"
#include "tests/desktop/tracked_history.h"
#include "tests/desktop/worker_site_fixture.h"
#include "tests/product_kinds.h"

namespace cv::desktop {
namespace {

using workertest::kStart;
using workertest::steppedClock;

#ifdef _WIN32
// Registers a skipped test on Windows, so the report there shows that the crash run did not
// happen.
TEST(ClosedIndexCrash, KilledWorkerLosesAndRepeatsNothing) {
    GTEST_SKIP() << "kills a child process with SIGKILL at random points; POSIX only";
}
#else
// These variables carry everything the child needs from the parent: state root, site address, CA
// file, key, and the number of the descriptor on which it says it is up.
constexpr const char* kDirVariable = "CV_CLOSED_CRASH_DIR";
constexpr const char* kSiteVariable = "CV_CLOSED_CRASH_SITE";
constexpr const char* kCaVariable = "CV_CLOSED_CRASH_CA";
constexpr const char* kKeyVariable = "CV_CLOSED_CRASH_KEY";
constexpr const char* kReadyVariable = "CV_CLOSED_CRASH_READY_FD";
constexpr int kBattles = 8;
constexpr int kKills = 120;
constexpr std::string_view kBuild = "2.63.0.13";

// Sixteen hex digits and the terminating zero fill the 17 bytes exactly; 3 gives
// "3000000000000003". The index is the only part that varies, so parent and checks can rebuild
// each session from it.
std::string sessionOf(int i) {
    char session[17];
    std::snprintf(session, sizeof session, "%016llx", 0x3000000000000000ULL + static_cast<unsigned long long>(i));
    return session;
}

member::Settings settingsIn(const std::string& root) {
    return member::Settings{platform::joinPath(root, "Replays"), platform::joinPath(root, "Game")};
}

// The ASSERT leaves only this helper, not its caller. A failure stops the test where an outer
// ASSERT_NO_FATAL_FAILURE wraps the call, as it does around seedHistory.
void writeOnce(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(publishRecord(platform::parentDir(path), platform::baseName(path), bytes).ok()) << path;
}

// The worker as the member runs it, on the stepped clock, until `stop` says so.
std::string runWorker(const std::string& root, const member::gameGuard& guard, const memberConnection& connection,
                      const std::string& site, const std::string& ca, Nanos start,
                      const std::function<bool(Nanos)>& stopAt) {
    steppedClock clock(start);
    StopSignal stop;
    // The stop condition is asked with the clock's time at its waits, so a run's length is counted
    // in stepped time, not in real time.
    clock.onWait = [&](Nanos now) {
        if (stopAt(now)) stop.requestStop();
    };
    flight::memberFlightEvidence flights;
    member::workerParts parts;
    parts.kinds = suppliedEvidenceKinds(flights);
    workerContext context{clock, workerSite{site, ca, seconds(15)}, parts};
    // Reports are dropped: this test judges the worker by the files it leaves and the requests the
    // site logged.
    member::reportFunction report = [](std::string_view) {};
    return runMemberWorker(platform::joinPath(root, "state"), settingsIn(root), guard, connection, stop, report,
                           nullptr, context);
}

// The build is set by hand to the one seedHistory opens the history with, so the worker and the
// seeded records agree on it whatever the Game folder holds.
member::gameGuard guardOf(const std::string& root) {
    member::guardResult made = member::makeGuard(platform::joinPath(root, "Game"));
    member::gameGuard guard = made.guard;
    guard.memberBuild = std::string(kBuild);
    return guard;
}

// The child's body: runs only when the crash test starts this program as its worker.
TEST(ClosedIndexCrash, ChildWorker) {
    // In an ordinary run of the test program the variable is unset and this test skips itself;
    // only the parent's environment turns it into a worker.
    const std::optional<std::string> root = platform::getEnv(kDirVariable);
    if (!root) GTEST_SKIP() << "runs only as the worker child of KilledWorkerLosesAndRepeatsNothing";
    // Without the variable the descriptor is -1, the write below fails and the child leaves with
    // code 4 before any work is done.
    const int ready = std::stoi(platform::getEnv(kReadyVariable).value_or("-1"));
    const memberConnection connection{"Pilot", platform::getEnv(kKeyVariable).value_or(""), ""};
    const member::gameGuard guard = guardOf(*root);
    if (write(ready, "r", 1) != 1) _exit(4);
    // The stop condition is never true, so a child works until it is killed. Each one starts again
    // at kStart, and what it knows of earlier runs comes from the state folder.
    runWorker(*root, guard, connection, platform::getEnv(kSiteVariable).value_or(""),
              platform::getEnv(kCaVariable).value_or(""), kStart, [](Nanos) { return false; });
    _exit(5);  // the run never ends by itself
}

class ClosedIndexCrashTest : public workertest::WorkerSiteTest {
protected:
    // Battles whose flight evidence was delivered by an earlier run: only the battle record and
    // the lineup are left to send, after which each battle closes.
    void seedHistory() {
        // Besides seeding, this sets the ledger and journal paths that the later checks read, so
        // it has to run before them.
        workertest::trackedHistory history;
        ASSERT_NO_FATAL_FAILURE(history.open(dir / "state", connection.Key, settingsIn(dir.path), kBuild, kStart));
        ledger = history.ledger;
        journal = history.journal;
        // Splits the time from the cutoff to kStart into kBattles + 2 = 10 parts. Battles 0 to 7
        // land on parts 1 to 8, so all lie after the cutoff and before the worker's start.
        const Nanos spacing = (kStart - history.cutoff) / (kBattles + 2);
        for (int i = 0; i < kBattles; ++i) {
            const std::string session = sessionOf(i);
            ASSERT_NO_FATAL_FAILURE(history.track(session, history.cutoff + (i + 1) * spacing));
            const replay::Candidate& c = history.battles.back();
            // Each battle gets a body and a receipt for all three evidence kinds. If one were
            // missing or not accepted, the worker could send that kind too, and the count of 16
            // request groups at the end would not hold.
            for (std::string_view prefix :
                 {flight::kFlightUploadPrefix, flight::kFlightV2UploadPrefix, hud::kExpandedHUDUploadPrefix}) {
                const std::string body = R"({"session_id":")" + session + R"(","kind":")" + std::string(prefix) + "\"}";
                writeOnce(platform::joinPath(ledger, flight::flightBodyName(prefix, session, c.Payload.SHA)), body);
                // The receipt carries the hash of the very body written above, so the pair is
                // consistent and reads as delivered.
                writeOnce(platform::joinPath(ledger, flight::flightReceiptName(prefix, session, c.Payload.SHA)),
                          member::lineupReceiptJson(member::lineupReceipt{
                              sha256Hex(body), Attempt{session, 200, "stored", "accepted_private", ""}}));
            }
        }
    }

    // Every file of the state folder by path, except the index and unfinished writes.
    std::map<std::string, std::string> records() const {
        std::map<std::string, std::string> out;
        std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            // The names are copied into a variable first: before C++23, a range-for directly over
            // the dereferenced temporary would walk a list already destroyed.
            const std::vector<std::string> names = *platform::listDir(folder);
            for (const std::string& name : names) {
                const std::string path = platform::joinPath(folder, name);
                if (platform::examine(path)->type == platform::FileType::directory) {
                    walk(path);
                } else if (name != member::kClosedBattlesFile && name.front() != '.') {
                    out[path] = *platform::readFile(path, 1 << 20);
                }
            }
        };
        walk(dir / "state");
        return out;
    }

    // An index on disk names only battles whose battle and lineup receipts are already there.
    void expectIndexBehindReceipts(const std::string& when) {
        const std::string path = platform::joinPath(ledger, member::kClosedBattlesFile);
        // No index is a valid state: none may have been written yet, or the last round removed it.
        if (!platform::examine(path).ok()) return;
        const std::string bytes = *platform::readFile(path, member::kClosedBattlesLimit);
        if (bytes == torn) return;  // the damage of the last round, not yet written over
        member::closedBattles index;
        Status read = index.decode(bytes);
        // Apart from the test's own damage, whatever stands under the index name must decode, so a
        // half-written index left by a kill fails here.
        ASSERT_TRUE(read.ok()) << when << ": an index that does not read: " << read.error().text();
        for (const member::closedBattle& battle : index.all()) {
            const std::string session = member::closedSession(battle);
            EXPECT_TRUE(platform::examine(platform::joinPath(journal, session + ".receipt.json")).ok())
                << when << ": indexed before its battle receipt: " << session;
            // The lineup receipt's name includes the results held in the index entry, so a receipt
            // for the same session with other results does not count.
            EXPECT_TRUE(
                platform::examine(platform::joinPath(ledger, std::string(replay::kLineupFolder) + "/" + session + "-" +
                                                                 member::closedResults(battle) + ".receipt.json"))
                    .ok())
                << when << ": indexed before its lineup receipt: " << session;
        }
    }

    std::string ledger, journal;
    // Starts as text no index would hold. An empty start value would equal an empty index file and
    // let it pass unchecked.
    std::string torn = "no index torn";
};

TEST_F(ClosedIndexCrashTest, KilledWorkerLosesAndRepeatsNothing) {
    ASSERT_NO_FATAL_FAILURE(seedHistory());
    const std::string index = platform::joinPath(ledger, member::kClosedBattlesFile);
    const testfix::crashChild child{testfix::selfProgram(), "ClosedIndexCrash.ChildWorker", kReadyVariable, "worker"};
    ASSERT_FALSE(child.program.empty());
    const std::vector<std::string> env{
        std::string(kDirVariable) + "=" + dir.path, std::string(kSiteVariable) + "=" + site_->baseUrl(),
        std::string(kCaVariable) + "=" + caFileForClient(), std::string(kKeyVariable) + "=" + connection.Key};

    // The seed is printed so the same delays and damage choices can be drawn again; where a kill
    // lands in the worker's work still depends on the machine's speed.
    const unsigned seed = std::random_device{}();
    std::printf("kill schedule seed %u\n", seed);
    std::mt19937 random(seed);
    // The first snapshot holds the seeded files, so they are guarded from the first kill on. Files
    // a child adds join the set when `seen` is replaced at the end of the comparison.
    std::map<std::string, std::string> seen = records();
    int damaged = 0, indexed = 0, leftovers = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        // Draws a delay from 0 to 399999 microseconds, so kills fall anywhere from the child's
        // start to almost 0.4 s later.
        ASSERT_NO_FATAL_FAILURE(
            testfix::killChild(child, env, [&] { return static_cast<useconds_t>(random() % 400000); }));
        const std::string when = "after kill " + std::to_string(kill);
        // Must come before the damage below, so that it judges the index as the killed worker left
        // it.
        ASSERT_NO_FATAL_FAILURE(expectIndexBehindReceipts(when));
        const std::vector<std::string> names = *platform::listDir(ledger);
        // A leftover that stays is counted again in each round. The number is only printed, never
        // asserted.
        for (const std::string& name : names) leftovers += name.starts_with(".closed-battles-v1.");

        // Nothing written once is lost or changed.
        const std::map<std::string, std::string> now = records();
        for (const auto& [path, bytes] : seen) {
            auto it = now.find(path);
            ASSERT_NE(it, now.end()) << when << ": lost " << path;
            EXPECT_EQ(it->second, bytes) << when << ": rewritten " << path;
        }
        seen = now;

        // The index is derived data: gone or damaged, it is rebuilt from the records.
        if (platform::examine(index).ok()) {
            ++indexed;
            // Of six draws, 0 deletes the index, 1 tears it and 2 to 5 leave it alone, so about a
            // third of the rounds that find an index damage it.
            switch (random() % 6) {
                case 0:
                    ASSERT_TRUE(platform::removeFile(index).ok());
                    ++damaged;
                    break;
                case 1: {
                    const std::string bytes = *platform::readFile(index, member::kClosedBattlesLimit);
                    ASSERT_TRUE(platform::removeFile(index).ok());
                    // Keeps the first half, 50 of 101 bytes for instance, and remembers it so the
                    // next check can tell this damage from a bad write by the worker.
                    torn = bytes.substr(0, bytes.size() / 2);
                    writeOnce(index, torn);
                    ++damaged;
                    break;
                }
                default: break;
            }
        }
    }

    std::printf("%zu requests while killed\n", requests().size());
    // A last run without kills finishes whatever is left.
    const member::gameGuard guard = guardOf(dir.path);
    // Thirty minutes of stepped time. The returned text shows that the run ended through the stop
    // request.
    EXPECT_EQ(runWorker(dir.path, guard, connection, site_->baseUrl(), caFileForClient(), kStart,
                        [](Nanos now) { return now - kStart >= seconds(1800); }),
              "Stopped. Pending data retained.");
    expectIndexBehindReceipts("after the last run");

    std::map<std::pair<std::string, std::string>, std::vector<Json> > bySession;
    for (const Json& r : requests()) {
        Result<Json> body = parseLenientJson(r.value("body", std::string()));
        // A body that does not parse gets an empty session and so a group of its own, which the
        // count of groups below then catches.
        const std::string session = body.ok() && body->is_object() ? body->value("session_id", std::string()) : "";
        bySession[{r.value("kind", std::string()), session}].push_back(r);
    }
    for (int i = 0; i < kBattles; ++i) {
        const std::string session = sessionOf(i);
        for (const char* kind : {"battles", "lineup"}) {
            SCOPED_TRACE(std::string(kind) + " " + session);
            // Looking up a missing pair adds an empty group, but the next line ends the test in
            // that case, so the final count is not inflated.
            const std::vector<Json>& sent = bySession[{kind, session}];
            ASSERT_FALSE(sent.empty()) << "never sent";
            int stored = 0;
            // Resending is allowed: a kill after the site stored a body but before its receipt was
            // written forces it. Of all the sends just one may be stored, and all must carry the
            // same bytes.
            for (const Json& r : sent) {
                stored += r.value("disposition", std::string()) == "stored" ? 1 : 0;
                EXPECT_EQ(r["body_sha256"], sent.front()["body_sha256"]) << "resent with other bytes";
            }
            EXPECT_EQ(stored, 1) << "stored " << stored << " times";
        }
        EXPECT_TRUE(platform::examine(platform::joinPath(journal, session + ".receipt.json")).ok()) << session;
    }
    // Eight battles with two kinds each make 16 groups; a request of another kind or for another
    // session would add one.
    EXPECT_EQ(bySession.size(), 2u * kBattles) << "only battles and lineups were due";

    // Every battle closed, and the index says so.
    member::closedBattles closed;
    ASSERT_TRUE(closed.decode(*platform::readFile(index, member::kClosedBattlesLimit)).ok());
    EXPECT_EQ(closed.all().size(), static_cast<std::size_t>(kBattles));
    // Without this, a run in which no index was ever on disk would pass the per-kill index checks
    // without testing anything.
    EXPECT_GT(indexed, 0) << "no kill met an index";
    std::printf("%d kills; index found %d times, damaged %d times; %d unfinished index writes seen\n", kKills, indexed,
                damaged, leftovers);
}
#endif

}  // namespace
}  // namespace cv::desktop
