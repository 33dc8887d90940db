/*
 * Runs a write path in a child process with the recorder preloaded, then judges the disk states a
 * power cut could leave of it. recordRun wraps runRecorded and hands back the log text. Once an
 * explorer has been built from a log, savedContents works out the bytes each "saved" mark
 * promised, and verdict holds one crash state against them before running the path's own check.
 * The map, the choice and the explorer must belong to the same recording, because they refer to
 * operations by index.
 */
#include "tests/crashstate/crash_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "collector/platform/platform.h"

extern char** environ;

#ifndef CV_CRASH_RECORDER
#error "CV_CRASH_RECORDER must name the recorder library"
#endif

namespace cv::crashstate {

// States are built where flushing costs nothing: each restart flushes what it writes, and a
// disk would make the thousands of states take minutes. CV_CRASH_TMP overrides.
std::string workRoot() {
    if (std::optional<std::string> dir = cv::platform::getEnv("CV_CRASH_TMP")) return *dir;
    // Existing is not enough: without write access the states go to the ordinary temporary root.
    if (cv::platform::validDir("/dev/shm") && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return cv::platform::tempRoot();
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

childEnd runRecorded(const std::string& self, const std::string& path, const std::string& root, const std::string& log,
                     const std::vector<std::string>& extraEnv, int limitSeconds) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        // The first three are set again below, so the child must not also inherit an older value.
        // CV_FAULT is dropped so that a fault plan reaches the child only through extraEnv.
        if (v.starts_with("LD_PRELOAD=") || v.starts_with("TMPDIR=") || v.starts_with("ASAN_OPTIONS=") ||
            v.starts_with("CV_FAULT=")) {
            continue;
        }
        env.push_back(v);
    }
    env.push_back(std::string("LD_PRELOAD=") + CV_CRASH_RECORDER);
    env.push_back("CV_CRASH_ROOT=" + root);
    env.push_back("CV_CRASH_LOG=" + log);
    // Scratch folders placed by TMPDIR then fall inside the folder being recorded.
    env.push_back("TMPDIR=" + root);
    // The sanitizer runtime need not come first: the recorder only passes calls on.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // These pointers lead into env's own strings, so env must not change between here and the
    // spawn.
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{self, "record", path, root};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    childEnd end;
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return end;
    end.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    for (;;) {
        // Polling instead of blocking leaves room to apply the time limit between two looks.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // Without a status nothing can be said of the child, so it is returned as one that never
        // started.
        if (r < 0) return childEnd{};
        if (std::chrono::steady_clock::now() > deadline && !end.timedOut) {
            // The flag keeps the signal from being sent twice. The loop goes on until waitpid
            // collects the killed child, so its status is still read.
            end.timedOut = true;
            ::kill(pid, SIGKILL);
        }
        ::usleep(2000);
    }
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

Result<std::string> recordRun(const std::string& self, const std::string& path, const std::string& root,
                              const std::string& log) {
    const childEnd end = runRecorded(self, path, root, log, {}, 3600);
    if (!end.started) return Error("cannot start the recorded run");
    if (!end.exited || end.code != 0) return Error("the recorded run failed");
    return readAll(log);
}


// The verdict of one state: the broken promises, the generic one first.
std::vector<std::string> verdict(const writePath& path, const explorer& ex, const crashChoice& choice,
                                 const diskState& state, const std::string& root,
                                 const std::map<std::size_t, std::pair<std::string, std::string>>& savedAt) {
    checkInput in;
    in.root = root;
    std::map<std::string, std::size_t> lastReport;
    // Only marks made before the power cut are promises. A later report of the same file replaces
    // the earlier bytes and index, so the newest promise is the one tested.
    for (std::size_t i = 0; i < choice.prefix; ++i) {
        const operation& op = ex.rec.ops[i];
        if (op.what != operation::kind::mark) continue;
        in.marks.push_back(op.text);
        if (auto s = savedAt.find(i); s != savedAt.end()) {
            in.saved[s->second.first] = s->second.second;
            lastReport[s->second.first] = i;
        }
    }
    std::vector<std::string> broken;
    // Nothing reported saved is missing or other than it was, unless a newer whole version
    // replaced it after the report.
    const std::vector<std::string> finals = ex.finalContents();
    for (const auto& [file, bytes] : in.saved) {
        auto it = state.find(file);
        if (it == state.end()) {
            broken.push_back("reported saved, missing: " + file);
            continue;
        }
        bool whole = it->second == bytes;
        // Say a file is reported at operation 8 and a rename at 12 puts a new node on its path.
        // With a prefix of 13 or more, the state may hold that node's final bytes instead of the
        // reported ones. A half-written replacement matches neither and counts as changed.
        for (std::size_t i = lastReport[file] + 1; i < choice.prefix && !whole; ++i) {
            for (const entryChange& c : ex.rec.ops[i].changes) {
                whole = whole ||
                        (c.path == file && c.target >= 0 && finals[static_cast<std::size_t>(c.target)] == it->second);
            }
        }
        if (!whole) broken.push_back("reported saved, changed: " + file);
    }
    // The tests above need only the state in memory. The folder is built afresh for the check,
    // which may write to it; if that fails, this one error replaces the findings so far.
    if (Status m = materialize(root, state); !m.ok()) return {"cannot build the state: " + m.error().text()};
    for (std::string b : path.check(in)) {
        // Error texts name the state's folder, which differs from run to run.
        for (std::size_t at = b.find(root); at != std::string::npos; at = b.find(root))
            b.replace(at, root.size(), "ROOT");
        broken.push_back(std::move(b));
    }
    return broken;
}

std::map<std::size_t, std::pair<std::string, std::string>> savedContents(const explorer& ex) {
    std::map<std::size_t, std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < ex.rec.ops.size(); ++i) {
        const operation& op = ex.rec.ops[i];
        if (op.what != operation::kind::mark || !op.text.starts_with("saved ")) continue;
        const std::string file = op.text.substr(6);
        // The mark's own index as prefix applies all that came before it, flushed or not: the file
        // as the running program saw it.
        const diskState now = ex.complete(i);
        auto it = now.find(file);
        // The entry is kept even for an absent file, so the report still counts as a promise in
        // verdict.
        out[i] = {file, it == now.end() ? std::string("(absent when reported)") : it->second};
    }
    return out;
}

}  // namespace cv::crashstate
