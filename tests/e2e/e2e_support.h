// What the end-to-end tests share: child programs (collector-console, game-sim, site-sim) run
// as real processes with their output in files, the site simulator's request log, the
// collector's receipts on disk, and waiting with a time limit.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cv::e2e {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A folder under the system's temporary folder, removed with everything in it.
struct scratchDir {
    std::string path;
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string readText(const std::string& path);  // empty when missing
void writeText(const std::string& path, const std::string& text);
std::vector<std::string> splitLines(const std::string& text);

// A running child program. Its standard output and error go to files; the environment is the
// test's own without CV_WT_MEMBER_KEY and LOCALAPPDATA, plus `env`. On Windows the children
// share the test's console, so that Ctrl+C reaches them as it would from a member's keyboard.
struct child {
#ifdef _WIN32
    void* process = nullptr;  // process handle
#else
    pid_t pid = -1;
#endif
    std::string outPath, errPath;
    std::optional<int> status;  // raw wait status once reaped (the exit code on Windows)

    std::string out() const { return readText(outPath); }
    std::string err() const { return readText(errPath); }
#ifndef _WIN32
    void signal(int sig) const;
#endif
    // The stop a user gives a console program: SIGTERM on POSIX, Ctrl+C on Windows.
    void askToStop() const;
    // Waits up to `limit`; kills the program with SIGKILL when it has not ended by then.
    // Gives the exit code, or 128 + the signal number when a signal ended it.
    int wait(std::chrono::milliseconds limit);
    bool running();

    child() = default;
    child(child&& other) noexcept;
    child& operator=(child&& other) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child();  // a program still running is killed
};

struct launchPlan {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string outPath, errPath;
    std::string cwd;  // empty: the test's own
};
child spawn(const launchPlan& plan);

// Runs a program to its end (at most `limit`) and gives its exit code.
int runToEnd(const launchPlan& plan, std::chrono::milliseconds limit);

// Polls `done` every 200 ms until it holds or `limit` passes; gives the last answer.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The site simulator on a loopback port, stopped and cleaned up when destroyed. On Windows it
// runs as a Linux program on the same folder; its CA goes into the current user's root store,
// which is all WinHTTP trusts, so `ca` stays empty there.
struct siteSim {
    std::string folder, baseUrl, ca, logPath, controlPath;
    child process;
    explicit siteSim(const std::string& folder);
    ~siteSim();
    bool ready() const { return !baseUrl.empty(); }
    std::vector<json> log() const;  // one object per request, in answer order
    // For a failure message: how many requests reached the simulator, and what it printed.
    std::string diagnostics() const;
};

// The battles game-sim reported writing (its JSON lines).
std::vector<json> gameSimBattles(const std::string& output);

// Every regular file under `root` with its bytes, by path relative to `root`.
std::map<std::string, std::string> filesUnder(const std::string& root);

// The receipts under a state folder, by session: battle receipts and lineup receipts.
struct receiptsOnDisk {
    std::map<std::string, json> battles;  // session -> receipt
    std::map<std::string, json> lineups;  // session -> receipt
    int files = 0;
};
receiptsOnDisk receiptsUnder(const std::string& stateRoot);

// Whether the text holds `needle`; searched in file names and contents under `root` as well.
std::vector<std::string> placesHolding(const std::string& root, const std::string& needle);

// The member key used by the tests, and the program paths of the build.
std::string testKey();
std::string consoleProgram();
std::string gameSimProgram();
std::string pythonProgram();
std::string siteSimScript();

// One member's machine: a LOCALAPPDATA folder, a game folder, its Replays folder and, when
// asked for, the site simulator.
struct collectorRig {
    scratchDir dir;
    std::string appData, game, replays;
    std::optional<siteSim> site;
    std::string nickname = "Pilot";

    explicit collectorRig(bool withSite);
    // game-sim's game folder: aces.exe and a "version" file naming `build` (none when empty).
    bool installGame(const std::string& build = "2.63.0.13");
    // game-sim writing `count` battles, the first after `delay` seconds, then every `interval`.
    launchPlan battles(int count, double delay, double interval, const std::string& outName) const;
    // collector-console with the member key in its environment (unless `withKey` is false),
    // pointed at the site simulator when there is one.
    launchPlan console(const std::vector<std::string>& extra, const std::string& outName, bool withKey = true) const;
    std::string stateRoot() const { return appData + "/CORVANTIS/WarThunderVantorium"; }
};

// The site's requests grouped by the body's "session_id" and the route's kind ("battles",
// "lineup", ...), each list in answer order.
using requestGroups = std::map<std::pair<std::string, std::string>, std::vector<json>>;
requestGroups groupRequests(const std::vector<json>& log);

// Every battle and its lineup has an accepted request at the site.
bool allAcknowledged(const std::vector<json>& log, const std::vector<json>& battles);

// The whole delivery, checked from both ends (GoogleTest expectations):
// - each battle's and lineup's requests carry identical bytes and were all accepted, so the site
//   stored each exactly once; with `exactlyOnce` each was sent a single time;
// - a lineup went out only after its battle had been accepted;
// - the bodies say what game-sim wrote;
// - every receipt on disk belongs to an accepted request, and there is one per record.
void expectDelivered(const std::vector<json>& log, const std::vector<json>& battles, const receiptsOnDisk& receipts,
                     bool exactlyOnce);

// The member key (whole, and its secret part) is in no file or file name under the state
// folder and in no output of any program the rig ran.
void expectKeyNowhere(const collectorRig& rig);

// Every line of collector-console's standard output has the log's form "HH:MM:SS  text".
bool isActivityLine(const std::string& line);

}  // namespace cv::e2e
