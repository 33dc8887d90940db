/*
 * Starts child programs with fork and execve, follows them through waitpid, and reads back what
 * they leave on disk so that tests can compare both ends of a delivery. A launchPlan, often built
 * by collectorRig, goes through spawn, which sends the output to files; the returned child owns
 * the process until its status is reaped. The site simulator is one such child and shares a folder
 * with the test: it announces itself in info.json, logs requests as JSON lines and is asked to
 * stop by a file. The checks near the end group that log by session and kind, then set it against
 * what game-sim printed and the receipts found under the state folder.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_support.h"

// POSIX leaves this declaration to the program; spawn reads it to build the environment of each
// child.
extern char** environ;

namespace cv::e2e {

namespace fs = std::filesystem;

scratchDir::scratchDir() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "cv-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

scratchDir::~scratchDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that could not be opened inserts nothing, so the result is the empty string, the same
    // as for an empty file.
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void child::signal(int sig) const {
    // Once the status is reaped the system may give the pid to another process, so no signal is
    // sent after that. A program that has ended but is not yet reaped still holds its pid.
    if (pid > 0 && !status) ::kill(pid, sig);
}

bool child::running() {
    if (pid <= 0 || status) return false;
    int s = 0;
    // With WNOHANG waitpid gives 0 while the program runs and its pid once it has ended. That
    // second answer comes only once, so the raw status is kept here and later calls stop at the
    // check above.
    if (::waitpid(pid, &s, WNOHANG) == pid) {
        status = s;
        return false;
    }
    return true;
}

// Polls running(), which also does the reaping. Because the status is stored, a second call
// returns the same code at once. A child that was never started, or was moved from before it
// ended, gives -1.
int child::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    if (running()) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon. If the program ended by
        // itself between the check and the kill, waitpid still gives its own status.
        int s = 0;
        ::waitpid(pid, &s, 0);
        status = s;
    }
    if (!status) return -1;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    // A program killed at the limit gives 128 + 9 = 137.
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return -1;
}

// Taking the pid and leaving -1 hands over ownership: the moved-from destructor then finds nothing
// running and does not kill the program.
child::child(child&& other) noexcept
    : pid(std::exchange(other.pid, -1)), outPath(std::move(other.outPath)), errPath(std::move(other.errPath)),
      status(other.status) {}

child& child::operator=(child&& other) noexcept {
    if (this != &other) {
        // The program held so far would lose its owner here, so it is killed and reaped before its
        // pid is overwritten.
        if (running()) {
            ::kill(pid, SIGKILL);
            int s = 0;
            ::waitpid(pid, &s, 0);
        }
        pid = std::exchange(other.pid, -1);
        outPath = std::move(other.outPath);
        errPath = std::move(other.errPath);
        status = other.status;
    }
    return *this;
}

child::~child() {
    // Reaping after the kill keeps a zombie from staying behind for the rest of the test run.
    if (running()) {
        ::kill(pid, SIGKILL);
        int s = 0;
        ::waitpid(pid, &s, 0);
        status = s;
    }
}

child spawn(const launchPlan& plan) {
    child c;
    c.outPath = plan.outPath;
    c.errPath = plan.errPath;

    // Everything the new process needs is prepared before fork: after it only async-signal-safe
    // calls are allowed in a threaded parent.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        // Entries look like "TZ=UTC" and the name is the part before the first "=". An inherited
        // entry that plan.env also names is dropped, so the child does not see two values for it.
        // The member key is dropped even when the plan has none, which is what makes console(...,
        // false) run without a key.
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = name == "CV_WT_MEMBER_KEY" || name == "LOCALAPPDATA";
        for (const auto& [n, v] : plan.env) replaced = replaced || name == n;
        if (!replaced) envText.emplace_back(entry);
    }
    for (const auto& [n, v] : plan.env) envText.push_back(n + "=" + v);
    // The pointers are taken only when envText is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The closing null is how execve finds the
    // end; argv below follows the same two rules.
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText;
    argText.push_back(plan.program);
    argText.insert(argText.end(), plan.args.begin(), plan.args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec holds for these descriptors but not for the copies dup2 makes, so the program
    // keeps them only as 0, 1 and 2. O_TRUNC empties a file left by an earlier run with the same
    // output name.
    const int out = ::open(plan.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(plan.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) std::abort();

    // A failed fork puts -1 in c.pid, so running() is false and wait() gives -1.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Failures in the new process can only show as exit codes: 126 when the folder cannot be
        // entered, 127 when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    c.pid = pid;
    return c;
}

int runToEnd(const launchPlan& plan, std::chrono::milliseconds limit) {
    child c = spawn(plan);
    return c.wait(limit);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is asked before the clock, so it runs at least once even with a zero
        // limit, and once more after the last sleep. The whole call can therefore outlast the
        // limit by one sleep and the time `done` itself takes.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(200));
    }
}

siteSim::siteSim(const std::string& dir) : folder(dir) {
    fs::create_directories(folder);
    // Through "/.." the output files land beside the simulator's folder. In a collectorRig that is
    // the rig's own folder, where expectKeyNowhere looks for program output.
    process = spawn({pythonProgram(), {siteSimScript(), "--state", folder, "--quiet", "--key-prefix", CV_TEST_KEY_PREFIX}, {},
                     folder + "/../site-sim.out", folder + "/../site-sim.err", ""});
    const std::string info = folder + "/info.json";
    // Also stops when the simulator has ended, so a script that fails at once does not cost the
    // full 30 seconds.
    if (!waitFor([&] { return fs::exists(info) || !process.running(); }, seconds(30))) return;
    // With exceptions off, missing or broken text gives a discarded value, which is not an object.
    // baseUrl then stays empty and ready() is false.
    json value = json::parse(readText(info), nullptr, false);
    if (!value.is_object()) return;
    baseUrl = value.value("base_url", "");
    ca = value.value("ca", "");
    logPath = value.value("log", "");
    controlPath = value.value("control", "");
}

siteSim::~siteSim() {
    // The file is the request to stop; wait() then gives the simulator ten seconds before killing
    // it.
    writeText(folder + "/stop", "");
    process.wait(seconds(10));
}

std::vector<json> siteSim::log() const {
    std::vector<json> entries;
    for (const std::string& line : splitLines(readText(logPath))) {
        json value = json::parse(line, nullptr, false);
        // The log may be read while the simulator is appending. A half-written last line does not
        // parse and is skipped; a later call finds it whole.
        if (value.is_object()) entries.push_back(std::move(value));
    }
    return entries;
}

std::vector<json> gameSimBattles(const std::string& output) {
    std::vector<json> battles;
    for (const std::string& line : splitLines(output)) {
        json value = json::parse(line, nullptr, false);
        // Other output lines are passed over. Callers index "session_id" without checking, and
        // rely on this test for it.
        if (value.is_object() && value.contains("session_id")) battles.push_back(std::move(value));
    }
    return battles;
}

std::map<std::string, std::string> filesUnder(const std::string& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // The error_code forms keep the walk from throwing when a folder is missing or vanishes while
    // the collector works. A missing root gives an empty map.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files[fs::relative(it->path(), root).string()] = readText(it->path().string());
        }
    }
    return files;
}

receiptsOnDisk receiptsUnder(const std::string& stateRoot) {
    receiptsOnDisk found;
    // Group 1 is the leading path and group 2 the session of 16 hex digits:
    // "delivery-v1/3/member_private_upload/00000000000000ab.receipt.json" gives
    // "00000000000000ab". The lineup pattern has its session in group 2 as well.
    static const std::regex battle(R"((^|.*/)delivery-v1/[0-9]+/member_private_upload/([0-9a-f]{16})\.receipt\.json$)");
    static const std::regex lineup(R"((^|.*/)aircraft-lineups-v1/([0-9a-f]{16})-[0-9a-f]{64}\.receipt\.json$)");
    for (const auto& [path, bytes] : filesUnder(stateRoot)) {
        if (path.size() < 13 || path.compare(path.size() - 13, 13, ".receipt.json") != 0) continue;
        // Counted before the patterns are tried, so a receipt in an unexpected place, or a second
        // one for the same session, raises this count without adding a map entry. expectDelivered
        // compares the two.
        ++found.files;
        std::smatch m;
        json value = json::parse(bytes, nullptr, false);
        if (std::regex_match(path, m, battle)) {
            found.battles[m[2]] = value;
        } else if (std::regex_match(path, m, lineup)) {
            found.lineups[m[2]] = value;
        }
    }
    return found;
}

std::vector<std::string> placesHolding(const std::string& root, const std::string& needle) {
    std::vector<std::string> places;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        // The path includes root itself. A file can be listed twice, once for its name and once
        // for its contents.
        if (path.find(needle) != std::string::npos) places.push_back("name " + path);
        if (it->is_regular_file(ec) && readText(path).find(needle) != std::string::npos) places.push_back(path);
    }
    return places;
}

// The game and Replays folders are not made here; installGame does that. `site` is declared after
// `dir`, so the simulator is stopped before its folder is removed.
collectorRig::collectorRig(bool withSite)
    : appData(dir / "appdata"), game(dir / "War Thunder"), replays(dir / "War Thunder/Replays") {
    fs::create_directories(appData);
    if (withSite) site.emplace(dir / "site");
}

bool collectorRig::installGame(const std::string& build) {
    std::vector<std::string> args = {"--game", game};
    if (build.empty()) {
        args.push_back("--no-version");
    } else {
        args.insert(args.end(), {"--build", build});
    }
    // Creates the game folder on the way, as the parent of Replays.
    fs::create_directories(replays);
    return runToEnd({gameSimProgram(), args, {}, dir / "game-install.out", dir / "game-install.err", ""},
                    seconds(30)) == 0;
}

launchPlan collectorRig::battles(int count, double delay, double interval, const std::string& outName) const {
    return {gameSimProgram(),
            {"--replays", replays, "--nickname", nickname, "--battles", std::to_string(count), "--delay",
             std::to_string(delay), "--interval", std::to_string(interval)},
            {},
            dir / (outName + ".out"),
            dir / (outName + ".err"),
            ""};
}

launchPlan collectorRig::console(const std::vector<std::string>& extra, const std::string& outName,
                                bool withKey) const {
    // These variables replace inherited ones in spawn, so the state folder lies inside the rig and
    // the machine's time zone has no effect.
    launchPlan plan{consoleProgram(), {"--nickname", nickname, "--game", game, "--replays", replays},
                   {{"LOCALAPPDATA", appData}, {"TZ", "UTC"}}, dir / (outName + ".out"), dir / (outName + ".err"), ""};
    if (withKey) plan.env.emplace_back("CV_WT_MEMBER_KEY", testKey());
    if (site && site->ready()) plan.args.insert(plan.args.end(), {"--site", site->baseUrl, "--ca-file", site->ca});
    // The caller's arguments come last, after the rig's own.
    plan.args.insert(plan.args.end(), extra.begin(), extra.end());
    return plan;
}

// The prefix is the one siteSim passes to the simulator as --key-prefix, so the two agree.
// expectKeyNowhere takes the text after the last dot as the secret part.
std::string testKey() {
    return std::string(CV_TEST_KEY_PREFIX) + ".42.5f3c0e9a17b24d68a1c9e07f3b5d2a64e8c1f0b9d7a3e5c2b4f6a8d0e1c3b5a7";
}

std::string consoleProgram() { return CV_COLLECTOR_CONSOLE; }
std::string gameSimProgram() { return CV_GAME_SIM; }
std::string pythonProgram() { return CV_TEST_PYTHON; }
std::string siteSimScript() { return CV_SITE_SIM_SCRIPT; }

// The whole line must match, with exactly two digits in each time field and at least two spaces
// before the text.
bool isActivityLine(const std::string& line) {
    static const std::regex form(R"([0-9]{2}:[0-9]{2}:[0-9]{2}  .*)");
    return std::regex_match(line, form);
}

}  // namespace cv::e2e

#include <gtest/gtest.h>

namespace cv::e2e {

requestGroups groupRequests(const std::vector<json>& log) {
    requestGroups groups;
    for (const json& entry : log) {
        std::string session;
        if (entry.contains("body") && entry["body"].is_string()) {
            json body = json::parse(entry["body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.contains("session_id") && body["session_id"].is_string()) {
                session = body["session_id"].get<std::string>();
            }
        }
        const std::string kind = entry.contains("kind") && entry["kind"].is_string() ? entry["kind"].get<std::string>() : "";
        // A request without a readable session goes under an empty one, so it stays visible and
        // expectDelivered reports it as unexpected.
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

std::int64_t firstAcceptedSeq(const std::vector<json>& requests) {
    for (const json& r : requests) {
        if (r.value("status", 0) == 200) return r.value("seq", std::int64_t{-1});
    }
    return -1;
}

}  // namespace

// Meant for polling through waitFor: a missing or refused upload just gives false. With no battles
// it is true at once.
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

void expectDelivered(const std::vector<json>& log, const std::vector<json>& battles,
                     const receiptsOnDisk& receipts, bool exactlyOnce) {
    const requestGroups groups = groupRequests(log);
    // Collects the keys that may appear in the log; the loop over groups at the end reports the
    // others.
    std::map<std::pair<std::string, std::string>, bool> expected;
    for (const json& b : battles) {
        const std::string s = b["session_id"];
        SCOPED_TRACE("session " + s);
        expected[{s, "battles"}] = true;
        expected[{s, "lineup"}] = true;
        const auto battle = groups.find({s, "battles"});
        const auto lineup = groups.find({s, "lineup"});
        // A failed ASSERT leaves the function, so the lookups below can rely on both iterators,
        // but later battles then go unchecked.
        ASSERT_NE(battle, groups.end()) << "battle never sent";
        ASSERT_NE(lineup, groups.end()) << "lineup never sent";

        for (const auto* requests : {&battle->second, &lineup->second}) {
            if (exactlyOnce) { EXPECT_EQ(requests->size(), 1u); }
            // However often a record was resent, the site stored it once.
            int stored = 0;
            // The json default lets a missing or null disposition compare as unequal, where a
            // string default would throw on null.
            for (const json& r : *requests) stored += r.value("disposition", json()) == "stored" ? 1 : 0;
            EXPECT_EQ(stored, 1) << "stored " << stored << " times";
            for (const json& r : *requests) {
                EXPECT_EQ(r["status"], 200) << r.dump();
                EXPECT_EQ(r["body_sha256"], requests->front()["body_sha256"]) << "resent with other bytes";
                EXPECT_EQ(r["headers"].value("X-CV-WT-Collector", ""), testKey());
                // This and the player check below expect the rig's defaults: installGame's build
                // and the nickname "Pilot".
                EXPECT_EQ(r["headers"].value("X-CV-WT-Game-Build", ""), "2.63.0.13");
            }
        }
        // Compares the first lineup request, accepted or not, with the first accepted battle
        // request. Battle answers with seq 4 (refused) and 5 (accepted) need a lineup seq of at
        // least 6.
        EXPECT_GT(lineup->second.front()["seq"].get<std::int64_t>(), firstAcceptedSeq(battle->second))
            << "lineup sent before its battle was acknowledged";

        // The first body stands for the resends too, since their hashes were compared above.
        json record = json::parse(battle->second.front()["body"].get<std::string>(), nullptr, false);
        EXPECT_EQ(record.value("player", ""), "Pilot");
        EXPECT_EQ(record.value("battle_kind_hint", ""), "matchmaking_candidate");
        for (const char* field : {"started_at_utc", "mode_hint", "result_hint", "kills", "losses",
                                  "replay_results_sha256"}) {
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
            // A receipt may say "duplicate" when the site stored the first request but the
            // collector had to send it again; the log then holds at least two requests.
            EXPECT_TRUE(disposition == "stored" || disposition == "duplicate") << disposition;
            // "duplicate" can only answer a resend; a single request was the first store.
            if (requests->size() == 1) { EXPECT_EQ(disposition, "stored"); }
            if (disposition == "duplicate") { EXPECT_GE(requests->size(), 2u); }
            if (exactlyOnce) { EXPECT_EQ(disposition, "stored"); }
        }
        EXPECT_EQ(lineupReceipt->second["digest"], lineup->second.front()["body_sha256"])
            << "lineup receipt names other bytes than were accepted";
    }
    // Works on the whole log, so a request of another kind, such as a flight body, fails here even
    // for a known session.
    for (const auto& [key, requests] : groups) {
        EXPECT_TRUE(expected.count(key)) << "unexpected upload " << key.first << " " << key.second;
    }
    // Three battles need six files. The map sizes below must give the same six, which rules out
    // two receipts for one session making up for a missing one.
    EXPECT_EQ(receipts.files, static_cast<int>(2 * battles.size())) << "receipt files on disk";
    EXPECT_EQ(receipts.battles.size() + receipts.lineups.size(), 2 * battles.size());
}

void expectKeyNowhere(const collectorRig& rig) {
    const std::string key = testKey();
    const std::string secret = key.substr(key.rfind('.') + 1);
    for (const std::string& needle : {key, secret}) {
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the places found.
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
