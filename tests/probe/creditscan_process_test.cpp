// The built creditscan run as a process, from a working folder holding its hash maps file, on
// replay files written to disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "golden_trace.h"
#include "probe_fixture.h"
#include "testkit/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace probe_test;
using json = nlohmann::json;

// A scratch folder named after the running test, so it must be built inside a test body: outside
// one, current_test_info() gives null. It is emptied before use, so files left by an aborted run
// cannot change the result, and removed at the end of the scope. Pass it by reference, as probe()
// does; a copy's destructor would remove the folder too.
struct TempDir {
    fs::path path;
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() / (std::string("creditscan-") + info->test_suite_name() + "-" + info->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code form reports a file system failure without throwing; an exception leaving
        // a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Creates the parent folders first, so one call can lay down data/ecshashes.json in an empty
// folder. Binary mode keeps line ends as given on Windows.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A file that cannot be opened reads as an empty string, so the comparison that uses the text has
// to show the failure.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program with the test's folder as working folder, where it looks for
// data/ecshashes.json. If it cannot be run, the failure is recorded without stopping the test and
// a default ProgramRun comes back, so later expectations may fail as well.
cv::testkit::ProgramRun probe(const std::vector<std::string>& args, const TempDir& dir) {
    auto run = cv::testkit::runProgram(CV_CREDITSCAN, args, dir.path.string());
    EXPECT_TRUE(run.ok()) << run.error().text();
    return run.ok() ? *run : cv::testkit::ProgramRun{};
}

// The hash maps file is in place, so the replay is what fails. No argument and a path to a file
// that does not exist must end alike: exit code 2, nothing on standard output, one fixed line on
// standard error.
TEST(CreditscanProcess, ReplayUnavailable) {
    TempDir dir;
    writeText(dir.path / "data" / "ecshashes.json", cv::testkit::unitHashMapsJson());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{dir.file("missing.wrpl")}}) {
        auto run = probe(args, dir);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "replay unavailable\n");
    }
}

TEST(CreditscanProcess, GoldenTraceFromItsOwnHashMapsFile) {
    TempDir dir;
    writeText(dir.path / "data" / "ecshashes.json", cv::testkit::unitHashMapsJson());
    const Bytes replay = goldenBattle().replay();
    ASSERT_TRUE(cv::testkit::writeFileBytes(dir.file("completed.wrpl"), replay).ok());
    // Further arguments are ignored.
    auto run = probe({dir.file("completed.wrpl"), "extra"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, goldenTrace(goldenResultsBytes()));
    EXPECT_EQ(run.err, "");
}

TEST(CreditscanProcess, PathOutsideTheAnsiCodePage) {
    TempDir dir;
    writeText(dir.path / "data" / "ecshashes.json", cv::testkit::unitHashMapsJson());
    // The space after \xb7 matters: a hex escape takes in the hex digits that follow it, so a 1
    // right behind it would become part of the escape.
    const std::string name = "\xce\xbc\xce\xac\xcf\x87\xce\xb7 1.wrpl";  // "μάχη 1.wrpl"
    // The folder is ASCII (a temporary folder); the name is passed on as UTF-8.
    const std::string path = dir.path.string() + "/" + name;
    // The path is joined as text because dir.file() would go through fs::path, which on Windows
    // reads a narrow string in the ANSI code page and would change the name.
    ASSERT_TRUE(cv::testkit::writeFileBytes(path, goldenBattle().replay()).ok());
    auto run = probe({path}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, goldenTrace(goldenResultsBytes()));
}

TEST(CreditscanProcess, StartUpFailureWritesNoTrace) {
    TempDir dir;  // no data folder
    // The replay is a good one, so exit code 2 here comes from the hash maps. The code is the same
    // as for an unavailable replay; the text on standard error tells the two apart.
    ASSERT_TRUE(cv::testkit::writeFileBytes(dir.file("completed.wrpl"), goldenBattle().replay()).ok());
    auto run = probe({dir.file("completed.wrpl")}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("data/ecshashes.json"), std::string::npos) << run.err;
}

TEST(CreditscanProcess, ParseErrorLinesOnStandardError) {
    TempDir dir;
    writeText(dir.path / "data" / "ecshashes.json", cv::testkit::unitHashMapsJson());
    BattleBuilder b = goldenBattle();
    // goldenBattle() holds six packets, numbered 0 to 5 and stamped 1010 to 1060, so this empty
    // one is number 6 at time 1070. Its error is reported as one line and the run still ends with
    // exit code 0.
    b.packet(6, {});
    ASSERT_TRUE(cv::testkit::writeFileBytes(dir.file("completed.wrpl"), b.replay()).ok());
    auto run = probe({dir.file("completed.wrpl")}, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(
        run.err,
        "seq=6 time=1070 type=6 len=0: parsing packet 6 with matched parser \"ecs\": reading ecs control byte: EOF\n");
}

// A generated battle with the shipped stand-in hash maps: the process prints what the library
// computes, and the trace agrees with what the battle holds.
TEST(CreditscanProcess, GeneratedBattlesAgreeWithTheirContent) {
    TempDir dir;
    fs::create_directories(dir.path / "data");
    fs::copy_file(CV_PROBE_HASHMAPS, dir.path / "data" / "ecshashes.json");
    struct Case {
        std::uint64_t seed;
        std::uint64_t bytes;
        std::int32_t version;
    };
    // The first case has no size target, no settings block and the version for which
    // projection_schema is 1; the second asks for 3,000,000 bytes, has a settings block and a
    // version that gives 0.
    for (const Case& c : {Case{1, 0, 101431}, Case{7, 3'000'000, 101500}}) {
        SCOPED_TRACE(c.seed);
        cv::testkit::BattlePlan plan;
        plan.seed = c.seed;
        plan.targetBytes = c.bytes;
        plan.ownerKills = 4;
        plan.ownerDeaths = 2;
        const std::string path = dir.file("battle.wrpl");
        cv::testkit::BattleReplayOptions options;
        // emplace() creates the header that the settings step below reaches through
        // options.header; without it that step would dereference an empty optional.
        options.header.emplace().set("Version", static_cast<std::uint32_t>(c.version));
        if (c.bytes > 0) {
            // A settings block moves the packet stream.
            cv::testkit::BlkWriter settings;
            settings.text(cv::testkit::BlkWriter::root, "level", "levels/avg_normandy.bin");
            options.header->settings(settings.encodeFat());
        }
        auto summary = cv::testkit::writeBattleReplay(path, plan, options);
        ASSERT_TRUE(summary.ok()) << summary.error().text();
        auto run = probe({path}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");

        auto bytes = readText(path);
        // The same replay bytes and hash maps go through the library in memory, so a difference
        // points at the program around it.
        ProbeRun lib = runProbe(Bytes(bytes.begin(), bytes.end()), readText(dir.path / "data" / "ecshashes.json"));
        EXPECT_EQ(run.out, lib.trace);

        json t = json::parse(run.out);
        const json& counts = t["counts"];
        EXPECT_EQ(t["result_score"], json::array({4, 2}));
        EXPECT_EQ(t["version"], c.version);
        EXPECT_EQ(t["projection_schema"], c.version == 101431 ? 1 : 0);
        EXPECT_EQ(counts["packets"], summary->packets);
        EXPECT_EQ(counts["ecs_slot_errors"], 0);
        EXPECT_EQ(counts["matching_packets"], summary->kills.size());
        // The key must be absent, not zero. contains() is needed because operator[] on a const
        // json with a key it lacks is undefined.
        EXPECT_FALSE(counts.contains("upstream_kill_errors"));
        EXPECT_EQ(counts["slots"], 32);
        EXPECT_EQ(counts["author_slots"], 1);
        EXPECT_EQ(counts["destroy_count"], summary->destroyed);
        EXPECT_EQ(counts["unknown_destroy_count"], 0);
        EXPECT_EQ(counts["distinct_victim_trial_kills"], 4);
        EXPECT_EQ(counts["victim_pid_owner_slot_agrees"], 2);
        EXPECT_EQ(t["severe_events"].size(), summary->ownerSevere);
        EXPECT_EQ(t["slot_fields"].size(), summary->ownerSlotFields);
        ASSERT_EQ(t["owner_events"].size(), summary->kills.size());
        int ownerKills = 0;
        int ownerDeaths = 0;
        for (std::size_t i = 0; i < summary->kills.size(); ++i) {
            const json& ev = t["owner_events"][i];
            const cv::testkit::BattleKill& k = summary->kills[i];
            EXPECT_EQ(ev["seq"], k.seq);
            EXPECT_EQ(ev["time"], k.time);
            EXPECT_EQ(ev["raw_ku"], k.killerUid);
            EXPECT_EQ(ev["owner_killer"], k.killerSlot == plan.ownerSlot);
            EXPECT_EQ(ev["owner_victim"], k.victimSlot == plan.ownerSlot);
            EXPECT_EQ(ev["victim_current_life"], true);
            EXPECT_EQ(ev["killer_current_life"], true);
            ownerKills += ev["owner_killer"].get<bool>();
            ownerDeaths += ev["owner_victim"].get<bool>();
            if (ev["owner_killer"].get<bool>()) {
                EXPECT_EQ(ev["vehicle_matches_model"], true);
            }
        }
        EXPECT_EQ(ownerKills, 4);
        EXPECT_EQ(ownerDeaths, 2);
        // The member's statistics records: (0, 0) first, then one step of one kill or one death
        // per owner event, each within 110 time units after its event.
        std::vector<const json*> stats;
        for (const json& f : t["slot_fields"]) {
            if (f["field"] == 39) stats.push_back(&f);
        }
        ASSERT_EQ(stats.size(), 2u + 4u + 2u);  // start, six events, the final update of all slots
        // Reads a 32-bit little-endian number at byte offset "at", two hex digits a byte, from the
        // highest byte down. For at = 4 and bytes 02 00 00 00 it reads the digit pairs at 14, 12,
        // 10 and 8 in turn and gives 2.
        const auto counter = [](const json& f, int at) {
            const std::string hex = f["hex"];
            std::uint32_t v = 0;
            for (int b = 3; b >= 0; --b)
                v = v << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr((at + b) * 2, 2), nullptr, 16));
            return v;
        };
        std::uint32_t kills = 0;
        std::uint32_t deaths = 0;
        std::size_t nextEvent = 0;
        for (std::size_t i = 0; i < stats.size(); ++i) {
            const json& f = *stats[i];
            // 432 bits are 54 bytes, hence 108 hex digits.
            EXPECT_EQ(f["size"], 432);
            EXPECT_EQ(f["hex"].get<std::string>().size(), 108u);
            const std::uint32_t k = counter(f, 0);
            const std::uint32_t d = counter(f, 4);
            // The first record must show 0 and 0, and the last must repeat the totals reached,
            // since neither has an event behind it.
            if (i == 0 || i + 1 == stats.size()) {
                EXPECT_EQ(k, kills);
                EXPECT_EQ(d, deaths);
                continue;
            }
            EXPECT_EQ((k - kills) + (d - deaths), 1u);
            // Skips events the owner had no part in. nextEvent is not reset between records, so an
            // event is matched to at most one of them.
            while (nextEvent < t["owner_events"].size() && !t["owner_events"][nextEvent]["owner_killer"].get<bool>() &&
                   !t["owner_events"][nextEvent]["owner_victim"].get<bool>()) {
                ++nextEvent;
            }
            ASSERT_LT(nextEvent, t["owner_events"].size());
            const json& ev = t["owner_events"][nextEvent++];
            EXPECT_EQ(ev["owner_killer"].get<bool>(), k > kills);
            EXPECT_LT(ev["seq"].get<std::uint64_t>(), f["seq"].get<std::uint64_t>());
            // The subtraction is unsigned, so a record stamped before its event fails as well: 990
            // - 1000 wraps to 4294967286, far above 110.
            const std::uint32_t dt = f["time"].get<std::uint32_t>() - ev["time"].get<std::uint32_t>();
            EXPECT_LE(dt, 110u);
            kills = k;
            deaths = d;
        }
        EXPECT_EQ(kills, 4u);
        EXPECT_EQ(deaths, 2u);

        std::uint64_t typed = 0;
        for (const auto& [type, n] : summary->types) {
            // JSON keys are text, hence to_string. A type the trace lacks reads as null and fails
            // the comparison; the sum below catches packets that the summary's types leave out.
            EXPECT_EQ(t["types"][std::to_string(type)], n);
            typed += n;
        }
        EXPECT_EQ(typed, summary->packets);
    }
}

}  // namespace
