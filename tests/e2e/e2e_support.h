// What the end-to-end tests share: child programs (collector-console, game-sim, site-sim) run
// as real processes with their output in files, the site simulator's request log, the
// collector's receipts on disk, and waiting with a time limit.
#pragma once

#include <sys/types.h>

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
// test's own without CV_WT_MEMBER_KEY and LOCALAPPDATA, plus `env`.
struct child {
    pid_t pid = -1;
    std::string outPath, errPath;
    std::optional<int> status;  // raw wait status once reaped

    std::string out() const { return readText(outPath); }
    std::string err() const { return readText(errPath); }
    void signal(int sig) const;
    // Waits up to `limit`; kills the program with SIGKILL when it has not ended by then.
    // Gives the exit code, or 128 + the signal number when a signal ended it.
    int wait(std::chrono::milliseconds limit);
    bool running();
    ~child();  // a program still running is killed
};

struct spawnSpec {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string outPath, errPath;
    std::string cwd;  // empty: the test's own
};
child spawn(const spawnSpec& spec);

// Runs a program to its end (at most `limit`) and gives its exit code.
int runToEnd(const spawnSpec& spec, std::chrono::milliseconds limit);

// Polls `done` every 200 ms until it holds or `limit` passes; gives the last answer.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The site simulator on a loopback port, stopped and cleaned up when destroyed.
struct siteSim {
    std::string folder, baseUrl, ca, logPath, controlPath;
    child process;
    explicit siteSim(const std::string& folder);
    ~siteSim();
    bool ready() const { return !baseUrl.empty(); }
    std::vector<json> log() const;  // one object per request, in answer order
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

// Every line of collector-console's standard output has the log's form "HH:MM:SS  text".
bool isActivityLine(const std::string& line);

}  // namespace cv::e2e
