/*
 * Runs the shared parts of the end-to-end tests: it lays out a scratch folder with a game, a state
 * folder and an optional site simulator, builds the launch plans for the programs, and checks what
 * they left behind. Evidence comes from two sides, the simulator's request log and the files under
 * the state folder, and expectDelivered compares both with the battles game-sim printed. Both are
 * read afresh on each call, so tests poll them through waitFor while the programs still run.
 * Starting and stopping processes is left to spawn and child, which differ by platform.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "collector/platform/platform.h"
#include "tests/e2e/e2e_support.h"

namespace cv::e2e {

namespace fs = std::filesystem;

scratchDir::~scratchDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A file that does not exist reads as empty text, so a log can be polled before its first line is
// written.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends as given on Windows too, and any earlier content is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A final newline adds no empty line: "a\nb\n" gives two lines. A carriage return before the
// newline stays in the line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A program still running at the limit is killed by wait and gives 137, so callers that compare
// with 0 see a timeout as a failure.
int runToEnd(const launchPlan& plan, std::chrono::milliseconds limit) {
    child c = spawn(plan);
    return c.wait(limit);
}

// The condition is tested before the deadline, so it is tried at least once even with a limit of
// zero. A slow check can carry the whole wait past the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(200));
    }
}

// The stop file has to be written before the wait, which gives the simulator ten seconds and then
// kills it.
siteSim::~siteSim() {
    writeText(folder + "/stop", "");
    process.wait(seconds(10));
}

std::vector<json> siteSim::log() const {
    std::vector<json> entries;
    for (const std::string& line : splitLines(readText(logPath))) {
        // A last line caught half written does not parse as an object and is skipped; a later call
        // reads it whole.
        json value = json::parse(line, nullptr, false);
        if (value.is_object()) entries.push_back(std::move(value));
    }
    return entries;
}

std::string siteSim::diagnostics() const {
    std::string errors = readText(folder + "/../site-sim.err");
    // Only the last 4000 bytes are kept, where the error that ended the program is most likely to
    // be.
    if (errors.size() > 4000) errors = "..." + errors.substr(errors.size() - 4000);
    return "\nsite simulator: " + std::to_string(log().size()) + " requests logged; its stderr:\n" + errors;
}

std::vector<json> gameSimBattles(const std::string& output) {
    std::vector<json> battles;
    for (const std::string& line : splitLines(output)) {
        json value = json::parse(line, nullptr, false);
        // Output lines that are not JSON objects with a session are passed over, so the result
        // holds battles only, in the order printed.
        if (value.is_object() && value.contains("session_id")) battles.push_back(std::move(value));
    }
    return battles;
}

namespace {

// "other" is an entry that was examined but is neither file nor folder; "unknown" is one that
// could not be examined or listed.
enum class entryType { regular, directory, other, unknown };

// Every entry under `dir`, depth first, links not followed, through the collector's own file
// layer, which reaches the state folder's long paths (beyond 260 characters on Windows) that
// the standard library's Windows port cannot. An entry that cannot be examined or a folder that
// cannot be listed is visited as "unknown", so callers can tell a folder they could not see
// from an empty one.
void walk(const std::string& dir, const std::function<void(const std::string&, entryType)>& visit) {
    Result<std::vector<std::string>> names = platform::listDir(dir);
    if (!names.ok()) {
        // A folder below the root that cannot be listed is visited twice, first as a directory by
        // the caller's loop and then here as unknown.
        visit(dir, entryType::unknown);
        return;
    }
    for (const std::string& name : *names) {
        const std::string p = platform::joinPath(dir, name);
        Result<platform::FileInfo> info = platform::examine(p);
        const entryType type = !info.ok()                                    ? entryType::unknown
                               : info->type == platform::FileType::regular   ? entryType::regular
                               : info->type == platform::FileType::directory ? entryType::directory
                                                                             : entryType::other;
        // The entry is reported before its contents, so visitors see a folder ahead of the files
        // in it.
        visit(p, type);
        if (type == entryType::directory) walk(p, visit);
    }
}

// The path below `root`, with "/" between its parts on every platform.
std::string relativeName(const std::string& root, const std::string& path) {
    // The extra 1 drops the separator: with root "/tmp/x" (6 characters), "/tmp/x/a/b" is cut at 7
    // and gives "a/b". The min covers the root itself, visited when it cannot be listed, where
    // substr would otherwise throw.
    std::string name = path.substr(std::min(path.size(), platform::cleanPath(root).size() + 1));
    for (char& c : name) {
        if (c == platform::separator()) c = '/';
    }
    return name;
}

// Asks for at most 64 MiB (64 << 20 bytes). A failed read gives an empty string, which callers
// cannot tell from an empty file.
std::string fileBytes(const std::string& path) {
    Result<std::string> bytes = platform::readFile(path, std::size_t{64} << 20);
    return bytes.ok() ? *bytes : std::string();
}

}  // namespace

std::map<std::string, std::string> filesUnder(const std::string& root) {
    std::map<std::string, std::string> files;
    walk(platform::cleanPath(root), [&](const std::string& p, entryType type) {
        if (type == entryType::regular) files[relativeName(root, p)] = fileBytes(p);
        // The marked name keeps the map from looking empty when part of the tree could not be
        // seen.
        if (type == entryType::unknown) files["<unreadable> " + relativeName(root, p)] = "";
    });
    return files;
}

receiptsOnDisk receiptsUnder(const std::string& stateRoot) {
    receiptsOnDisk found;
    // In both patterns group 1 is the leading folder part and group 2 the 16-digit session, which
    // becomes the map key. A lineup's file name also carries 64 hex digits after the session.
    static const std::regex battle(R"((^|.*/)delivery-v1/[0-9]+/member_private_upload/([0-9a-f]{16})\.receipt\.json$)");
    static const std::regex lineup(R"((^|.*/)aircraft-lineups-v1/([0-9a-f]{16})-[0-9a-f]{64}\.receipt\.json$)");
    for (const auto& [path, bytes] : filesUnder(stateRoot)) {
        if (path.size() < 13 || path.compare(path.size() - 13, 13, ".receipt.json") != 0) continue;
        // Counts each receipt whatever its kind, including those neither pattern matches. That is
        // why the credit test subtracts its credit receipts before calling expectDelivered.
        ++found.files;
        std::smatch m;
        // A receipt that does not parse is still counted and stored, as a discarded value, so it
        // fails later comparisons instead of vanishing.
        json value = json::parse(bytes, nullptr, false);
        if (std::regex_match(path, m, battle)) {
            found.battles[m[2]] = value;
        } else if (std::regex_match(path, m, lineup)) {
            found.lineups[m[2]] = value;
        }
    }
    return found;
}

// An empty result means that neither a path nor a file read here holds the needle and that nothing
// was unreadable. One file can be listed twice, once for its name and once for its content.
std::vector<std::string> placesHolding(const std::string& root, const std::string& needle) {
    std::vector<std::string> places;
    walk(platform::cleanPath(root), [&](const std::string& path, entryType type) {
        // The whole path is searched, root included, so a needle that occurs in the root's own
        // path would match every entry.
        if (path.find(needle) != std::string::npos) places.push_back("name " + path);
        if (type == entryType::regular && fileBytes(path).find(needle) != std::string::npos) places.push_back(path);
        // What could not be looked into may hold it.
        if (type == entryType::unknown) places.push_back("unreadable " + path);
    });
    return places;
}

collectorRig::collectorRig(bool withSite)
    : appData(dir / "appdata"), game(dir / "War Thunder"), replays(dir / "War Thunder/Replays") {
    fs::create_directories(appData);
    // Starting the simulator blocks until it has written its info file or 30 seconds have passed,
    // so tests check ready() next.
    if (withSite) site.emplace(dir / "site");
}

bool collectorRig::installGame(const std::string& build) {
    // An empty build makes a game folder without a version; otherwise game-sim is told which build
    // to lay out.
    std::vector<std::string> args = {"--game", game};
    if (build.empty()) {
        args.push_back("--no-version");
    } else {
        args.insert(args.end(), {"--build", build});
    }
    fs::create_directories(replays);
    return runToEnd({gameSimProgram(), args, {}, dir / "game-install.out", dir / "game-install.err", ""},
                    seconds(30)) == 0;
}

// Only describes the run; the caller passes it to spawn. Each run needs its own outName, because
// spawn truncates the output files.
launchPlan collectorRig::battles(int count, double delay, double interval, const std::string& outName) const {
    return {gameSimProgram(),
            {"--replays", replays, "--nickname", nickname, "--battles", std::to_string(count), "--delay",
             std::to_string(delay), "--interval", std::to_string(interval)},
            {},
            dir / (outName + ".out"),
            dir / (outName + ".err"),
            ""};
}

launchPlan collectorRig::console(const std::vector<std::string>& extra, const std::string& outName, bool withKey) const {
    launchPlan plan{consoleProgram(),
                    {"--nickname", nickname, "--game", game, "--replays", replays},
                    {{"LOCALAPPDATA", appData}, {"TZ", "UTC"}},
                    dir / (outName + ".out"),
                    dir / (outName + ".err"),
                    ""};
    // The key travels in the environment, not on the command line. Since spawn drops an inherited
    // key, a plan made without it starts a console that has none.
    if (withKey) plan.env.emplace_back("CV_WT_MEMBER_KEY", testKey());
    // Without a ready site the console gets no address at all, so a test that needs delivery has
    // to check ready() before building the plan.
    if (site && site->ready()) {
        plan.args.insert(plan.args.end(), {"--site", site->baseUrl});
        if (!site->ca.empty()) plan.args.insert(plan.args.end(), {"--ca-file", site->ca});
    }
    // The test's own arguments come last, after the standard ones.
    plan.args.insert(plan.args.end(), extra.begin(), extra.end());
    return plan;
}

// The parts are joined by dots, and expectKeyNowhere takes what follows the last dot as the
// secret, so that part must not contain a dot itself.
std::string testKey() {
    return std::string(CV_TEST_KEY_PREFIX) + ".42.5f3c0e9a17b24d68a1c9e07f3b5d2a64e8c1f0b9d7a3e5c2b4f6a8d0e1c3b5a7";
}

// The build has to define these macros; they tell the tests which programs to run.
std::string consoleProgram() { return CV_COLLECTOR_CONSOLE; }
std::string gameSimProgram() { return CV_GAME_SIM; }
std::string pythonProgram() { return CV_TEST_PYTHON; }
std::string siteSimScript() { return CV_SITE_SIM_SCRIPT; }

bool isActivityLine(const std::string& line) {
    // The time takes 8 characters and the two spaces 2 more, which is why the delivery test reads
    // the message from substr(10). regex_match must cover the whole line, and "." does not match a
    // carriage return, so a line ending in one is refused.
    static const std::regex form(R"([0-9]{2}:[0-9]{2}:[0-9]{2}  .*)");
    return std::regex_match(line, form);
}

}  // namespace cv::e2e

#include <gtest/gtest.h>

namespace cv::e2e {

// Groups requests by session and kind, keeping log order within a group, so front() is the first
// attempt and back() the latest.
requestGroups groupRequests(const std::vector<json>& log) {
    requestGroups groups;
    for (const json& entry : log) {
        // Stays empty when the body is not text or names no session. Such a request still gets a
        // group, which expectDelivered then reports as an unexpected upload.
        std::string session;
        if (entry.contains("body") && entry["body"].is_string()) {
            json body = json::parse(entry["body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.contains("session_id") && body["session_id"].is_string()) {
                session = body["session_id"].get<std::string>();
            }
        }
        const std::string kind = entry.contains("kind") && entry["kind"].is_string() ? entry["kind"].get<std::string>()
                                                                                     : "";
        groups[{session, kind}].push_back(entry);
    }
    return groups;
}

namespace {

bool anyAccepted(const std::vector<json>& requests) {
    for (const json& r : requests) {
        if (r.value("status", 0) == 200) return true;
    }
    return false;
}

// Gives -1 when nothing was accepted or the accepted entry has no seq.
std::int64_t firstAcceptedSeq(const std::vector<json>& requests) {
    for (const json& r : requests) {
        if (r.value("status", 0) == 200) return r.value("seq", std::int64_t{-1});
    }
    return -1;
}

}  // namespace

// True once each battle has a 200 for both its record and its lineup; earlier failed attempts do
// not matter. An empty list of battles is true at once, so tests should check how many they have.
bool allAcknowledged(const std::vector<json>& log, const std::vector<json>& battles) {
    const requestGroups groups = groupRequests(log);
    for (const json& b : battles) {
        const std::string s = b["session_id"];
        for (const char* kind : {"battles", "lineup"}) {
            auto it = groups.find({s, kind});
            if (it == groups.end() || !anyAccepted(it->second)) return false;
        }
    }
    return true;
}

// With exactlyOnce a resend is a failure; without it resends are allowed if their bytes are equal
// and the site stored just one. A failed ASSERT here ends this function but not the test that
// called it.
void expectDelivered(const std::vector<json>& log, const std::vector<json>& battles, const receiptsOnDisk& receipts,
                     bool exactlyOnce) {
    const requestGroups groups = groupRequests(log);
    // Collects the uploads that should exist, for the check after the loop that nothing else was
    // sent.
    std::map<std::pair<std::string, std::string>, bool> expected;
    for (const json& b : battles) {
        const std::string s = b["session_id"];
        SCOPED_TRACE("session " + s);
        expected[{s, "battles"}] = true;
        expected[{s, "lineup"}] = true;
        const auto battle = groups.find({s, "battles"});
        const auto lineup = groups.find({s, "lineup"});
        ASSERT_NE(battle, groups.end()) << "battle never sent";
        ASSERT_NE(lineup, groups.end()) << "lineup never sent";

        for (const auto* requests : {&battle->second, &lineup->second}) {
            if (exactlyOnce) {
                EXPECT_EQ(requests->size(), 1u);
            }
            // However often a record was resent, the site stored it once.
            int stored = 0;
            // The null default lets an entry without a disposition count as not stored.
            for (const json& r : *requests) stored += r.value("disposition", json()) == "stored" ? 1 : 0;
            EXPECT_EQ(stored, 1) << "stored " << stored << " times";
            for (const json& r : *requests) {
                EXPECT_EQ(r["status"], 200) << r.dump();
                EXPECT_EQ(r["body_sha256"], requests->front()["body_sha256"]) << "resent with other bytes";
                EXPECT_EQ(r["headers"].value("X-CV-WT-Collector", ""), testKey());
                EXPECT_EQ(r["headers"].value("X-CV-WT-Game-Build", ""), "2.63.0.13");
            }
        }
        // Compares the first lineup attempt, accepted or not, with the first accepted battle
        // request, so even a refused early lineup fails.
        EXPECT_GT(lineup->second.front()["seq"].get<std::int64_t>(), firstAcceptedSeq(battle->second))
            << "lineup sent before its battle was acknowledged";

        // The first request can speak for all of them, since the digests were compared above.
        json record = json::parse(battle->second.front()["body"].get<std::string>(), nullptr, false);
        EXPECT_EQ(record.value("player", ""), "Pilot");
        EXPECT_EQ(record.value("battle_kind_hint", ""), "matchmaking_candidate");
        for (const char* field :
             {"started_at_utc", "mode_hint", "result_hint", "kills", "losses", "replay_results_sha256"}) {
            EXPECT_EQ(record[field], b[field]) << field;
        }
        json detail = json::parse(lineup->second.front()["body"].get<std::string>(), nullptr, false);
        EXPECT_EQ(detail.value("session_id", ""), s);
        EXPECT_EQ(detail["base_results_sha256"], b["replay_results_sha256"]);
        EXPECT_EQ(detail["research_tree_id"], b["research_tree_id"]);
        EXPECT_EQ(detail["selected_lineup"], b["selected_lineup"]);

        // Receipts: one per record, each the answer to an accepted request of this session.
        auto battleReceipt = receipts.battles.find(s);
        auto lineupReceipt = receipts.lineups.find(s);
        ASSERT_NE(battleReceipt, receipts.battles.end()) << "battle without receipt";
        ASSERT_NE(lineupReceipt, receipts.lineups.end()) << "lineup without receipt";
        for (const auto& [receipt, requests] :
             {std::pair{&battleReceipt->second, &battle->second}, std::pair{&lineupReceipt->second, &lineup->second}}) {
            const json& attempt = (*receipt)["attempt"];
            EXPECT_EQ(attempt["session"], s);
            EXPECT_EQ(attempt["http_status"], 200);
            EXPECT_EQ(attempt["outcome"], "accepted_private");
            const std::string disposition = attempt.value("disposition", "");
            EXPECT_TRUE(disposition == "stored" || disposition == "duplicate") << disposition;
            // "duplicate" can only answer a resend; a single request was the first store.
            if (requests->size() == 1) {
                EXPECT_EQ(disposition, "stored");
            }
            if (disposition == "duplicate") {
                EXPECT_GE(requests->size(), 2u);
            }
            if (exactlyOnce) {
                EXPECT_EQ(disposition, "stored");
            }
        }
        // Ties the file on disk to the bytes the site received, which the session and status alone
        // would not show.
        EXPECT_EQ(lineupReceipt->second["digest"], lineup->second.front()["body_sha256"])
            << "lineup receipt names other bytes than were accepted";
    }
    // Looks from the other side: the loop above proves that what was expected arrived, this one
    // that nothing more did.
    for (const auto& [key, requests] : groups) {
        EXPECT_TRUE(expected.count(key)) << "unexpected upload " << key.first << " " << key.second;
    }
    // Three battles must leave 6 receipt files. The next check counts only those recognized as
    // battle or lineup receipts, so together they rule out a receipt in some other place.
    EXPECT_EQ(receipts.files, static_cast<int>(2 * battles.size())) << "receipt files on disk";
    EXPECT_EQ(receipts.battles.size() + receipts.lineups.size(), 2 * battles.size());
}

void expectKeyNowhere(const collectorRig& rig) {
    const std::string key = testKey();
    // The secret is searched for by itself as well, since it could be written somewhere without
    // the prefix and number in front of it.
    const std::string secret = key.substr(key.rfind('.') + 1);
    for (const std::string& needle : {key, secret}) {
        EXPECT_EQ(placesHolding(rig.appData, needle), std::vector<std::string>{}) << "key under the state folder";
        // The programs' outputs lie directly in the rig's folder; the site's own log, which
        // rightly holds the header it received, lies deeper.
        for (const auto& entry : fs::directory_iterator(rig.dir.path)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(readText(entry.path().string()).find(needle), std::string::npos)
                << "key in " << entry.path().string();
        }
    }
}

}  // namespace cv::e2e
