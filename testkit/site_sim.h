// The site simulator (tools/site-sim) as a child process of a test: start, control, request
// log and stop. Under Wine the simulator runs as a Linux program.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_strict.h"
#include "base/utf8.h"
#include "testkit/command_line.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

// Set by testkit's build: the simulator script and the interpreter's real file (Wine starts a
// Linux program only by its real path, not through a link).
#ifndef CV_SITE_SIM_SCRIPT
#error "CV_SITE_SIM_SCRIPT must name tools/site-sim/site_sim.py"
#endif
#ifndef CV_TEST_PYTHON
#error "CV_TEST_PYTHON must name the Python 3 interpreter"
#endif

namespace cv::testkit {

// Under Wine a Linux path of the simulator as this program opens it, and back.
#ifdef _WIN32
std::string unixPath(const std::filesystem::path& windowsPath);
std::wstring windowsPathOfUnix(const std::string& path);
#endif
std::string readWholeFile(const std::filesystem::path& path);
void writeFileAtomically(const std::filesystem::path& path, const std::string& text);

#ifdef _WIN32
bool trustForCurrentUser(const std::string& pem);
#endif

// One running site simulator with its own state folder.
class SiteSimProcess {
public:
    // `kinds`: the collector's evidence table as exported for the simulator (evidenceKindsJson).
    bool start(const std::string& keyPrefix, const std::string& kinds, std::string& why) {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() /
                  ("cv-site-sim-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        writeFileAtomically(folder_ / kKindsFile, kinds);
        if (!spawn(keyPrefix, why)) return false;
        const std::filesystem::path info = folder_ / "info.json";
        for (int i = 0; i < 300 && !std::filesystem::exists(info); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        cv::Result<Json> parsed = cv::parseLenientJson(readWholeFile(info));
        if (!parsed.ok() || !parsed->is_object()) {
            why = "site simulator did not start";
            return false;
        }
        port_ = (*parsed)["port"].get<int>();
        caUnixPath_ = (*parsed)["ca"].get<std::string>();
        return true;
    }

    void stop() {
        if (folder_.empty()) return;
        std::ofstream(folder_ / "stop") << "stop";
#ifdef _WIN32
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
#else
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
#endif
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }

    std::string baseUrl() const { return "https://localhost:" + std::to_string(port_); }
    int port() const { return port_; }

    // The CA file as this program opens it.
    std::filesystem::path caFile() const {
#ifdef _WIN32
        return std::filesystem::path(windowsPathOfUnix(caUnixPath_));
#else
        return std::filesystem::path(caUnixPath_);
#endif
    }

    // The CA file in the simulator's own (Linux) form.
    const std::string& caUnixPath() const { return caUnixPath_; }

    // Windows trusts only its system store: the CA goes into the current user's root store of the
    // test's own Wine prefix. Nothing to do elsewhere, where clients take the CA file.
    bool trustCa() {
#ifdef _WIN32
        if (!trusted_) trusted_ = trustForCurrentUser(readWholeFile(caFile()));
        return trusted_;
#else
        return true;
#endif
    }

    std::string folder() const { return folder_.string(); }

    // Per-route behaviour; see tools/site-sim/README.md.
    void control(const Json& routes) { writeFileAtomically(folder_ / "control.json", Json{{"routes", routes}}.dump()); }

    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::istringstream lines(readWholeFile(folder_ / "requests.jsonl"));
        std::string line;
        while (std::getline(lines, line)) {
            cv::Result<Json> parsed = cv::parseLenientJson(line);
            if (parsed.ok()) out.push_back(*parsed);
        }
        return out;
    }

private:
    static constexpr const char* kKindsFile = "evidence-kinds.json";

    bool spawn(const std::string& prefix, std::string& why) {
#ifdef _WIN32
        const std::string state = unixPath(folder_);
        if (state.empty()) {
            why = "the site simulator runs only on Linux or under Wine";
            return false;
        }
        const std::wstring python = windowsPathOfUnix(CV_TEST_PYTHON);
        std::u16string command;
        appendQuotedArgument(command, std::u16string(python.begin(), python.end()));
        const std::vector<std::string> args = {CV_SITE_SIM_SCRIPT, "--quiet",
                                               "--max-seconds",    "900",
                                               "--key-prefix",     prefix,
                                               "--state",          state,
                                               "--kinds",          state + "/" + kKindsFile};
        for (const std::string& a : args) {
            command += u' ';
            appendQuotedArgument(command, utf8ToUtf16(a));
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(command.data()), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            why = "cannot start the site simulator";
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
#else
        const std::string state = folder_.string();
        std::vector<std::string> args = {CV_TEST_PYTHON,
                                         CV_SITE_SIM_SCRIPT,
                                         "--quiet",
                                         "--max-seconds",
                                         "900",
                                         "--key-prefix",
                                         prefix,
                                         "--state",
                                         state,
                                         "--kinds",
                                         state + "/" + kKindsFile};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
        if (rc != 0) {
            why = "cannot start the site simulator";
            return false;
        }
        return true;
#endif
    }

    std::filesystem::path folder_;
    int port_ = 0;
    std::string caUnixPath_;
#ifdef _WIN32
    bool trusted_ = false;
#else
    pid_t pid_ = -1;
#endif
};

}  // namespace cv::testkit
