// The crash-state explorer: runs a write path under the preloaded recorder, builds the disk
// states a power cut could leave after every prefix of what it did, and checks each.
//
//   crashstate-explore explore [--randoms N] [--seed S] [--cases DIR] [PATH...]
//   crashstate-explore replay [--rewrite] CASE...
//   crashstate-explore record PATH ROOT        (the recorded child)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "collector/platform/platform.h"
#include "tests/crashstate/crash_paths.h"
#include "tests/crashstate/crash_state.h"

extern char** environ;

#ifndef CV_CRASH_RECORDER
#error "CV_CRASH_RECORDER must name the recorder library"
#endif

namespace cv::crashstate {
namespace {

// States are built where flushing costs nothing: each restart flushes what it writes, and a
// disk would make the thousands of states take minutes. CV_CRASH_TMP overrides.
std::string workRoot() {
    if (std::optional<std::string> dir = cv::platform::getEnv("CV_CRASH_TMP")) return *dir;
    if (cv::platform::validDir("/dev/shm") && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return cv::platform::tempRoot();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs `self record PATH ROOT` with the recorder preloaded; the log is what it recorded.
Result<std::string> recordRun(const std::string& self, const std::string& path, const std::string& root,
                              const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        if (v.starts_with("LD_PRELOAD=") || v.starts_with("TMPDIR=") || v.starts_with("ASAN_OPTIONS=")) continue;
        env.push_back(v);
    }
    env.push_back(std::string("LD_PRELOAD=") + CV_CRASH_RECORDER);
    env.push_back("CV_CRASH_ROOT=" + root);
    env.push_back("CV_CRASH_LOG=" + log);
    env.push_back("TMPDIR=" + root);
    // The sanitizer runtime need not come first: the recorder only passes calls on.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{self, "record", path, root};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return Error("cannot start the recorded run");
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error("the recorded run failed");
    }
    return readAll(log);
}

struct figures {
    std::size_t operations = 0, prefixes = 0, built = 0, checked = 0, violations = 0;
};

// The verdict of one state: the broken promises, the generic one first.
std::vector<std::string> verdict(const writePath& path, const explorer& ex, const crashChoice& choice,
                                 const diskState& state, const std::string& root,
                                 const std::map<std::size_t, std::pair<std::string, std::string>>& savedAt) {
    checkInput in;
    in.root = root;
    std::map<std::string, std::size_t> lastReport;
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
        for (std::size_t i = lastReport[file] + 1; i < choice.prefix && !whole; ++i) {
            for (const entryChange& c : ex.rec.ops[i].changes) {
                whole = whole ||
                        (c.path == file && c.target >= 0 && finals[static_cast<std::size_t>(c.target)] == it->second);
            }
        }
        if (!whole) broken.push_back("reported saved, changed: " + file);
    }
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
        const diskState now = ex.complete(i);
        auto it = now.find(file);
        out[i] = {file, it == now.end() ? std::string("(absent when reported)") : it->second};
    }
    return out;
}

void writeCase(const std::string& dir, const std::string& root, const writePath& path, const recording& rec,
               std::size_t n, const crashChoice& choice, const std::vector<std::string>& broken, const std::string& log) {
    std::ofstream out(platform::joinPath(dir, path.name + "-" + std::to_string(n) + ".case"));
    out << "path " << path.name << "\n"
        << "root " << root << "\n"
        << "choice " << choiceText(choice) << "\n";
    for (const std::string& b : broken) out << "verdict " << b << "\n";
    // What came after the power cut cannot change the state: the log ends there.
    out << "log\n";
    const std::size_t last = choice.prefix == 0 ? 0 : rec.ops[choice.prefix - 1].lineNumber;
    std::istringstream lines(log);
    std::string line;
    for (std::size_t n = 1; n <= last && std::getline(lines, line); ++n) out << line << "\n";
}

int explore(const std::string& self, const std::vector<std::string>& names, int randoms, std::uint64_t seed,
            const std::string& casesDir) {
    int failures = 0;
    std::printf("%-10s %10s %9s %12s %14s %11s %8s\n", "path", "operations", "prefixes", "states built",
                "states checked", "violations", "seconds");
    for (const writePath& path : writePaths()) {
        if (!names.empty() && std::find(names.begin(), names.end(), path.name) == names.end()) continue;
        const auto started = std::chrono::steady_clock::now();
        Result<std::string> root = platform::makeTempDir(workRoot(), "cv-crash-");
        if (!root.ok()) return 2;
        const std::string log = *root + ".log";
        Result<std::string> recorded = recordRun(self, path.name, *root, log);
        (void)platform::removeFile(log);
        Result<recording> rec = recorded.ok() ? readRecording(*recorded) : Result<recording>(recorded.error());
        if (!rec.ok()) {
            std::printf("%s: %s\n", path.name.c_str(), rec.error().text().c_str());
            (void)platform::removeTree(*root);
            ++failures;
            continue;
        }
        explorer ex(*rec);
        const auto savedAt = savedContents(ex);
        figures f;
        f.operations = rec->ops.size() - rec->begin;
        std::set<std::string> seen;
        for (std::size_t prefix = rec->begin; prefix <= rec->ops.size(); ++prefix) {
            ++f.prefixes;
            for (const crashChoice& choice : ex.choicesAt(prefix, randoms, seed)) {
                ++f.built;
                const diskState state = ex.apply(choice);
                if (!seen.insert(stateDigest(state) + std::to_string(prefix)).second) continue;
                ++f.checked;
                const std::vector<std::string> broken = verdict(path, ex, choice, state, *root, savedAt);
                if (broken.empty()) continue;
                if (f.violations < 5) {
                    std::printf("  %s violation at %s\n", path.name.c_str(), choiceText(choice).substr(0, 40).c_str());
                    if (prefix > 0) std::printf("    after: %s\n", rec->ops[prefix - 1].line.c_str());
                    for (const std::string& b : broken) std::printf("    %s\n", b.c_str());
                    if (!casesDir.empty())
                        writeCase(casesDir, *root, path, *rec, f.violations, choice, broken, *recorded);
                }
                ++f.violations;
            }
        }
        (void)platform::removeTree(*root);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%-10s %10zu %9zu %12zu %14zu %11zu %8.1f\n", path.name.c_str(), f.operations, f.prefixes, f.built,
                    f.checked, f.violations, secs);
        std::fflush(stdout);
        if (f.violations > 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

// A kept case: the recorded log of a write path, one crash choice and the verdict it must get.
int replayCase(const std::string& file, bool rewrite) {
    std::istringstream in(readAll(file));
    std::string line, pathName, rootLine, choiceLine, log;
    std::vector<std::string> expected, comments;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) {
            comments.push_back(line);
            continue;
        }
        if (line.starts_with("path ")) pathName = line.substr(5);
        else if (line.starts_with("root ")) rootLine = line.substr(5);
        else if (line.starts_with("choice ")) choiceLine = line.substr(7);
        else if (line.starts_with("verdict ")) expected.push_back(line.substr(8));
        else if (line == "log") break;
    }
    std::ostringstream rest;
    rest << in.rdbuf();
    log = rest.str();
    const writePath* path = findPath(pathName);
    Result<recording> rec = readRecording(log);
    if (!path || !rec.ok()) {
        std::printf("%s: unreadable case\n", file.c_str());
        return 2;
    }
    explorer ex(*rec);
    Result<crashChoice> choice = choiceOf(choiceLine, rec->ops.size());
    if (!choice.ok()) {
        std::printf("%s: %s\n", file.c_str(), choice.error().text().c_str());
        return 2;
    }
    // Records name folders by absolute path (a scope's Replays folder, for one), so the state
    // is built where it was recorded.
    if (!platform::baseName(rootLine).starts_with("cv-crash-") || platform::examine(rootLine).ok()) {
        std::printf("%s: the recorded root %s is not free\n", file.c_str(), rootLine.c_str());
        return 2;
    }
    Result<std::string> root = platform::createDirs(rootLine).ok() ? Result<std::string>(rootLine)
                                                                   : Result<std::string>(Error("no root"));
    if (!root.ok()) return 2;
    const std::vector<std::string> got = verdict(*path, ex, *choice, ex.apply(*choice), *root, savedContents(ex));
    (void)platform::removeTree(*root);
    if (rewrite && got != expected) {
        // The verdict is set from what the checks say now, after a change to the checks.
        std::ostringstream out;
        for (const std::string& c : comments) out << c << "\n";
        out << "path " << pathName << "\nroot " << rootLine << "\nchoice " << choiceLine << "\n";
        for (const std::string& g : got) out << "verdict " << g << "\n";
        out << "log\n" << log;
        std::ofstream(file, std::ios::binary) << out.str();
        std::printf("%s: verdict rewritten\n", file.c_str());
        return 0;
    }
    if (got != expected) {
        std::printf("%s: verdict differs\n", file.c_str());
        for (const std::string& g : got) std::printf("  got: %s\n", g.c_str());
        for (const std::string& e : expected) std::printf("  expected: %s\n", e.c_str());
        return 1;
    }
    std::printf("%s: %zu broken promise(s) found, as expected\n", file.c_str(), got.size());
    return 0;
}

}  // namespace
}  // namespace cv::crashstate

int main(int argc, char** argv) {
    using namespace cv::crashstate;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "record") {
        const writePath* path = findPath(args[1]);
        if (!path) return 2;
        path->drive(args[2]);
        std::fflush(stdout);
        // The scratch folders stay as the power cut found them: no clean-up is recorded.
        _exit(0);
    }
    if (!args.empty() && args[0] == "replay") {
        int failed = 0;
        const bool rewrite = args.size() > 1 && args[1] == "--rewrite";
        for (std::size_t i = rewrite ? 2 : 1; i < args.size(); ++i) failed += replayCase(args[i], rewrite) != 0;
        return failed == 0 ? 0 : 1;
    }
    if (!args.empty() && args[0] == "explore") {
        int randoms = 2;
        std::uint64_t seed = 1;
        std::string cases;
        std::vector<std::string> names;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--randoms" && i + 1 < args.size()) randoms = std::stoi(args[++i]);
            else if (args[i] == "--seed" && i + 1 < args.size()) seed = std::stoull(args[++i]);
            else if (args[i] == "--cases" && i + 1 < args.size()) cases = args[++i];
            else names.push_back(args[i]);
        }
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 2;
        self[n] = 0;
        return explore(self, names, randoms, seed, cases);
    }
    std::fprintf(stderr,
                 "usage: crashstate-explore explore [--randoms N] [--seed S] [--cases DIR] [PATH...]\n"
                 "       crashstate-explore replay [--rewrite] CASE...\n");
    return 2;
}
