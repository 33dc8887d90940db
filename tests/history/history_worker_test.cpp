// The member's history read from state folders that the real worker wrote while uploading to the
// site simulator over HTTPS: every fate of a piece of evidence, a damaged file, and reading
// beside a running worker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json_strict.h"
#include "collector/desktop/member_history_options.h"
#include "collector/desktop/member_worker.h"
#include "collector/history/history_json.h"
#include "collector/history/member_history.h"
#include "collector/member/held_lines.h"
#include "collector/platform/platform.h"
#include "tests/desktop/worker_site_fixture.h"
#include "tests/replay/battle_fixture.h"

namespace cv::history {
namespace history_worker_test {
namespace {

using workertest::kStart;
using workertest::steppedClock;

class HistoryWorkerTest : public workertest::WorkerSiteTest {
protected:
    // A finished battle of the member, written as the game leaves it.
    void writeBattle(const std::string& file, std::uint64_t session, Nanos started, int kills = 3) {
        testfix::Battle b;
        b.session = session;
        b.startTime = static_cast<std::uint32_t>(started / kNanosPerSecond);
        b.kills = kills;
        ASSERT_TRUE(b.replay().writeTo(platform::joinPath(dir / "Replays", file), started + seconds(600)).ok());
    }

    // The real worker for `length` of simulated time; `between` runs at each of its waits.
    void run(Nanos length, const std::function<void()>& between = {}) {
        steppedClock clock(kStart);
        StopSignal stop;
        clock.onWait = [&](Nanos now) {
            if (between) between();
            if (now - kStart >= length) stop.requestStop();
        };
        member::workerParts parts;
        desktop::workerContext context{clock, desktop::workerSite{site_->baseUrl(), caFileForClient(), seconds(15)},
                                       parts};
        member::Settings settings{dir / "Replays", dir / "Game"};
        member::reportFunction report = [](std::string_view) {};
        (void)desktop::runMemberWorker(dir / "state", settings, guard, connection, stop, report, nullptr, context);
    }

    memberHistory history(bool credit = false) {
        historyOptions options = desktop::memberHistoryOptions(flights_);
        options.replayCredit = credit;
        Result<memberHistory> built = buildHistory(dir / "state", options);
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
        return built.ok() ? *built : memberHistory{};
    }

    static std::map<std::string, const battleHistory*> bySession(const memberHistory& h) {
        std::map<std::string, const battleHistory*> out;
        for (const scopeHistory& scope : h.scopes) {
            for (const battleHistory& battle : scope.battles) out[battle.session] = &battle;
        }
        return out;
    }

    static const kindRecord& kindOf(const battleHistory& battle, std::string_view kind) {
        for (const kindRecord& k : battle.kinds) {
            if (k.kind == kind) return k;
        }
        static const kindRecord none;
        ADD_FAILURE() << "no kind " << kind;
        return none;
    }

    // Every entry under the state folder with its size and time: what a reader must leave as it was.
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> look() const {
        std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(dir / "state"))) {
            out[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
        }
        return out;
    }

    flight::memberFlightEvidence flights_;
};

TEST_F(HistoryWorkerTest, EveryFateOfTheEvidenceAsTheWorkerLeftIt) {
    writeBattle("a1.wrpl", 0xa1, kStart - seconds(7200));
    writeBattle("a2.wrpl", 0xa2, kStart - seconds(5400));
    // The same battle twice with other figures: the ledger keeps both and holds the battle.
    writeBattle("a3.wrpl", 0xa3, kStart - seconds(3600), 3);
    writeBattle("a3-again.wrpl", 0xa3, kStart - seconds(3600), 4);
    run(seconds(120));
    // A later battle the site cannot take now.
    writeBattle("a4.wrpl", 0xa4, kStart - seconds(1800));
    site_->control(Json{{"battles", Json{{"status", 503}}}});
    run(seconds(40));

    const memberHistory h = history();
    ASSERT_EQ(h.scopes.size(), 1u);
    EXPECT_EQ(h.scopes[0].player, "Pilot");
    EXPECT_EQ(h.scopes[0].build, "2.63.0.13");
    EXPECT_EQ(h.kinds,
              (std::vector<std::string>{"battles", "lineup", "flight", "flight-v2", "hud-expanded", "replay-credit"}));
    EXPECT_TRUE(h.damaged.empty()) << h.damaged.front().path << ": " << h.damaged.front().error;

    // Newest first; the held battle's two records both listed.
    std::vector<std::string> order;
    for (const battleHistory& b : h.scopes[0].battles) order.push_back(b.session);
    EXPECT_EQ(order, (std::vector<std::string>{"00000000000000a4", "00000000000000a3", "00000000000000a3",
                                               "00000000000000a2", "00000000000000a1"}));

    auto battles = bySession(h);
    const battleHistory& done = *battles.at("00000000000000a1");
    EXPECT_EQ(done.kills, 3);
    EXPECT_EQ(done.losses, 1);
    EXPECT_EQ(done.mode, "air_arcade");
    EXPECT_EQ(done.map, "test_map");
    EXPECT_EQ(done.lineup, (std::vector<std::string>{"p_51d", "yak_3"}));
    const kindRecord& battle = kindOf(done, "battles");
    EXPECT_EQ(battle.state, evidenceState::accepted);
    EXPECT_EQ(battle.siteStatus, "stored");
    ASSERT_TRUE(battle.receivedAt.has_value());
    EXPECT_GE(*battle.receivedAt, kStart);  // the worker's clock wrote the receipt
    EXPECT_EQ(kindOf(done, "lineup").state, evidenceState::accepted);
    // No telemetry was recorded: the flight kinds do not apply; replay credit is switched off.
    for (const char* kind : {"flight", "flight-v2", "hud-expanded", "replay-credit"}) {
        EXPECT_EQ(kindOf(done, kind).state, evidenceState::notApplicable) << kind;
    }
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(done.telemetry, chunkState::none);
    EXPECT_FALSE(done.flight.has_value());

    // Held in conflict, worded as the activity view words the held ledger.
    const battleHistory& conflict = *battles.at("00000000000000a3");
    const kindRecord& held = kindOf(conflict, "battles");
    EXPECT_EQ(held.state, evidenceState::held);
    ASSERT_TRUE(held.held);
    EXPECT_EQ(held.held->status, "held_conflict");
    EXPECT_EQ(held.held->line, member::kTrackingHeldLine);
    EXPECT_EQ(held.held->English, "Local tracking held; queue retained.");
    EXPECT_EQ(held.held->Greek, "Η τοπική επεξεργασία τέθηκε σε αναμονή. Τα δεδομένα διατηρήθηκαν.");
    EXPECT_EQ(kindOf(conflict, "lineup").state, evidenceState::pending) << "its lineup is stored, never sent";
    EXPECT_FALSE(conflict.complete());

    // Pending: reserved and posted, the site answered 503; its lineup waits for it.
    const battleHistory& waiting = *battles.at("00000000000000a4");
    const kindRecord& pending = kindOf(waiting, "battles");
    EXPECT_EQ(pending.state, evidenceState::pending);
    EXPECT_TRUE(pending.pendingSince.has_value());
    EXPECT_FALSE(pending.receivedAt.has_value());
    EXPECT_EQ(kindOf(waiting, "lineup").state, evidenceState::pending);

    // Switched on, replay credit that nothing computed yet is not produced.
    const memberHistory credit = history(true);
    EXPECT_EQ(kindOf(*bySession(credit).at("00000000000000a1"), "replay-credit").state, evidenceState::notProduced);

    // Days: the held battle's two records are one battle.
    ASSERT_EQ(h.days.size(), 1u);
    EXPECT_EQ(h.days[0].battles, 4);

#ifdef CV_HISTORY_FIXTURE
    // Kept for the Windows build, which must read the same lines from it (with a damaged file).
    namespace fs = std::filesystem;
    const fs::path fixture(CV_HISTORY_FIXTURE);
    std::error_code failed;
    fs::remove_all(fixture, failed);
    fs::create_directories(fixture / "state", failed);
    fs::copy(fs::path(dir / "state"), fixture / "state", fs::copy_options::recursive, failed);
    ASSERT_FALSE(failed) << failed.message();
    const std::string scope = platform::joinPath((fixture / "state").string(), h.scopes[0].folder);
    const std::string lineups = platform::joinPath(scope, "aircraft-lineups-v1");
    const Result<std::vector<std::string>> names = platform::listDir(lineups);
    ASSERT_TRUE(names.ok());
    for (const std::string& name : *names) {
        if (!name.starts_with("00000000000000a1") || !name.ends_with(".receipt.json")) continue;
        ASSERT_TRUE(platform::removeFile(platform::joinPath(lineups, name)).ok());
        writeFile(platform::joinPath(lineups, name), "{");
    }
    Result<memberHistory> kept = buildHistory((fixture / "state").string(), desktop::memberHistoryOptions(flights_));
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->damaged.size(), 1u);
    ASSERT_TRUE(
        platform::replaceWhole(fixture.string(), "native.jsonl", ".native-", ".tmp", historyJsonLines(*kept)).ok());
#endif
}

TEST_F(HistoryWorkerTest, ADamagedFileIsNamedWithItsReadersErrorAndTheRestStillReads) {
    writeBattle("b1.wrpl", 0xb1, kStart - seconds(7200));
    writeBattle("b2.wrpl", 0xb2, kStart - seconds(3600));
    run(seconds(60));
    const memberHistory before = history();
    ASSERT_EQ(before.scopes.size(), 1u);
    ASSERT_EQ(before.scopes[0].battles.size(), 2u);
    const std::string scope = platform::joinPath(dir / "state", before.scopes[0].folder);

    // A receipt cut short, a tracking record overwritten, a half-written temporary beside the
    // records and a protected connection that must never be opened.
    const std::string lineups = platform::joinPath(scope, "aircraft-lineups-v1");
    std::string receipt;
    const Result<std::vector<std::string>> names = platform::listDir(lineups);
    ASSERT_TRUE(names.ok());
    for (const std::string& name : *names) {
        if (name.starts_with("00000000000000b1") && name.ends_with(".receipt.json")) receipt = name;
    }
    ASSERT_FALSE(receipt.empty());
    ASSERT_TRUE(platform::removeFile(platform::joinPath(lineups, receipt)).ok());
    writeFile(platform::joinPath(lineups, receipt), "{\"digest\":");
    std::string record = before.scopes[0].battles[0].record;  // b2's
    ASSERT_TRUE(platform::removeFile(platform::joinPath(scope, record)).ok());
    writeFile(platform::joinPath(scope, record), "not json");
    writeFile(platform::joinPath(scope, ".pending-3f2a"), "{\"payload\":");
    writeFile(dir / "state/member-connection-v1.dpapi", "not to be read");
    // A scope's identity copied into a folder of another name.
    const std::string misplaced = platform::joinPath(platform::parentDir(scope), "tracking-v1-" + std::string(64, 'e'));
    ASSERT_TRUE(platform::createDirs(misplaced).ok());
    const Result<std::string> identity = platform::readFile(platform::joinPath(scope, "scope.json"), 65536);
    ASSERT_TRUE(identity.ok());
    writeFile(platform::joinPath(misplaced, "scope.json"), *identity);

    const auto untouched = look();
    const memberHistory h = history();
    EXPECT_EQ(look(), untouched) << "the history wrote, made or touched something";
    std::map<std::string, std::string> damaged;
    for (const damagedFile& file : h.damaged) damaged[file.path] = file.error;
    const std::string relative = before.scopes[0].folder;
    const std::string misplacedScope = relative.substr(0, relative.rfind('/')) + "/tracking-v1-" +
                                       std::string(64, 'e') + "/scope.json";
    const std::string cutReceipt = relative + "/aircraft-lineups-v1/" + receipt;
    ASSERT_EQ(damaged.size(), 3u);
    EXPECT_EQ(damaged[relative + "/" + record], "invalid json");
    EXPECT_FALSE(damaged[cutReceipt].empty());
    EXPECT_EQ(damaged[misplacedScope], "scope folder not named by its scope");
    // The damaged record's battle is left out, not guessed; the damaged receipt holds its kind.
    ASSERT_EQ(h.scopes[0].battles.size(), 1u);
    const battleHistory& b1 = h.scopes[0].battles[0];
    EXPECT_EQ(b1.session, "00000000000000b1");
    EXPECT_EQ(kindOf(b1, "battles").state, evidenceState::accepted);
    const kindRecord& lineup = kindOf(b1, "lineup");
    EXPECT_EQ(lineup.state, evidenceState::held);
    ASSERT_TRUE(lineup.held);
    EXPECT_EQ(lineup.held->status, damaged[cutReceipt]);
    EXPECT_EQ(lineup.held->line, member::kOptionalEvidenceHeldLine);

    // The lines for support: one per scope, battle, day and damaged file, none with the key.
    const std::string lines = historyJsonLines(h);
    std::map<std::string, int> count;
    for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = lines.substr(at, end - at);
        Result<Json> value = parseStrictJson(line, line.size());
        ASSERT_TRUE(value.ok()) << line;
        ++count[value->value("line", std::string())];
    }
    EXPECT_EQ(count, (std::map<std::string, int>{{"scope", 1}, {"battle", 1}, {"day", 1}, {"damaged", 3}}));
    EXPECT_EQ(lines.find(std::string(64, 'c')), std::string::npos);
    EXPECT_EQ(lines.find("member-connection"), std::string::npos);
}

TEST_F(HistoryWorkerTest, ReadBesideARunningWorkerItNeverSeesAHalfRecord) {
    for (std::uint64_t i = 0; i < 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "c%llu.wrpl", static_cast<unsigned long long>(i));
        writeBattle(name, 0xc0 + i, kStart - seconds(7200) + static_cast<Nanos>(i) * seconds(600));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::string> faults;
    std::thread reader([&] {
        historyOptions options = desktop::memberHistoryOptions(flights_);
        while (!done) {
            Result<memberHistory> built = buildHistory(dir / "state", options);
            if (!built.ok()) {
                faults.push_back(built.error().text());
                continue;
            }
            for (const damagedFile& file : built->damaged) faults.push_back(file.path + ": " + file.error);
            ++reads;
        }
    });
    run(seconds(90));
    done = true;
    reader.join();
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_GT(reads.load(), 0);
    const memberHistory h = history();
    ASSERT_EQ(h.scopes.size(), 1u);
    EXPECT_EQ(h.scopes[0].battles.size(), 6u);
}

}  // namespace
}  // namespace history_worker_test
}  // namespace cv::history
