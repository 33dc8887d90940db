#include "tests/crashstate/fault_plan.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "collector/platform/platform.h"
#include "tests/crashstate/crash_driver.h"
#include "tests/crashstate/crash_run.h"

namespace cv::crashstate {
namespace {

// A call kind of the recorder and the error it is failed with ("short": half the bytes written).
struct faultKind {
    std::string call, error;
};

const std::vector<faultKind>& faultKinds() {
    static const std::vector<faultKind> kinds{
        {"open", "EIO"},      {"open", "EACCES"}, {"read", "EIO"},     {"write", "EIO"},
        {"write", "ENOSPC"},  {"write", "short"}, {"fsync", "EIO"},    {"rename", "EIO"},
        {"rename", "EACCES"}, {"link", "EIO"},    {"link", "EACCES"},  {"unlink", "EIO"},
        {"unlink", "EACCES"}, {"mkdir", "EIO"},   {"mkdir", "EACCES"}, {"close", "EIO"},
    };
    return kinds;
}

// A child that takes longer than this is taken as hung: a retry loop the fault never lets end.
constexpr int kRunLimitSeconds = 120;

// Paths whose check restarts a member queue, the start that clears a killed or failed run's
// temporary files; the settings and a bare rolling store have none.
bool restartsQueue(const std::string& path) { return path != "settings" && path != "rolling"; }

struct faultRun {
    bool met = false;         // the planned call was made and failed
    bool stepFailed = false;  // the driver's step reported a failure
    std::vector<std::string> broken;
};

// The collector's temporary files anywhere under the root.
void leftoverTemporaries(const std::string& root, const std::string& dir, std::vector<std::string>& out) {
    Result<std::vector<std::string>> names = platform::listDir(dir);
    if (!names.ok()) return;
    for (const std::string& name : *names) {
        const std::string p = platform::joinPath(dir, name);
        Result<platform::FileInfo> info = platform::examine(p);
        if (!info.ok()) continue;
        if (info->type == platform::FileType::directory) leftoverTemporaries(root, p, out);
        else if (name.starts_with(".pending-")) out.push_back("temporary left after restart: " + relative(root, p));
    }
}

// The promises of the fault model that the recorder's own log shows.
void logFaults(const explorer& ex, std::size_t fault, std::vector<std::string>& broken) {
    const recording& rec = ex.rec;
    const operation& f = rec.ops[fault];
    // A flush that failed is never followed by the link or rename that would publish that file
    // (an abandoned journal renamed to ".held" is put away, not published).
    if (f.text.starts_with("fsync ") && f.node >= 0 && !rec.isDir[static_cast<std::size_t>(f.node)]) {
        for (std::size_t i = fault + 1; i < rec.ops.size(); ++i) {
            for (const entryChange& c : rec.ops[i].changes) {
                if (c.target == f.node && !c.path.ends_with(".held"))
                    broken.push_back("published after its failed flush: " + rec.ops[i].line);
            }
        }
    }
    // A name made after the fault is flushed in its folder before the run ends: a power cut
    // must not bring back what was renamed away, nor lose what was linked.
    for (std::size_t i = fault + 1; i < rec.ops.size(); ++i) {
        const operation& op = rec.ops[i];
        if (op.what != operation::kind::entries || !(op.line.starts_with("rename ") || op.line.starts_with("link ")))
            continue;
        for (const entryChange& c : op.changes) {
            if (c.target < 0) continue;
            bool flushed = false;
            for (std::size_t j = i + 1; j < rec.ops.size() && !flushed; ++j) {
                flushed = rec.ops[j].what == operation::kind::sync && rec.ops[j].node == c.dir;
            }
            if (!flushed) broken.push_back("name never flushed in its folder: " + op.line);
        }
    }
    // What is reported saved after the fault was durable when reported: a power cut right then
    // keeps it whole.
    for (std::size_t i = fault + 1; i < rec.ops.size(); ++i) {
        const operation& op = rec.ops[i];
        if (op.what != operation::kind::mark || !op.text.starts_with("saved ")) continue;
        const std::string file = op.text.substr(6);
        const diskState none = ex.apply(crashChoice{i + 1, std::vector<bool>(i + 1, false), {}});
        const diskState all = ex.complete(i + 1);
        auto kept = none.find(file);
        auto made = all.find(file);
        if (made == all.end()) broken.push_back("reported saved, never made: " + file);
        else if (kept == none.end() || kept->second != made->second)
            broken.push_back("reported saved before it was durable: " + file);
    }
}

faultRun runFault(const std::string& self, const writePath& path, const std::string& plan) {
    faultRun out;
    Result<std::string> root = platform::makeTempDir(workRoot(), "cv-fault-");
    if (!root.ok()) return {false, false, {"no scratch folder: " + root.error().text()}};
    const std::string log = *root + ".log";
    const childEnd end = runRecorded(self, path.name, *root, log, {"CV_FAULT=" + plan}, kRunLimitSeconds);
    const std::string text = readAll(log);
    (void)platform::removeFile(log);
    if (!end.started) out.broken.push_back("cannot start the run");
    else if (end.timedOut) out.broken.push_back("hung: killed after " + std::to_string(kRunLimitSeconds) + " s");
    else if (!end.exited) out.broken.push_back("crashed: signal " + std::to_string(end.code));
    else if (end.code != 0 && end.code != kStepFailed)
        out.broken.push_back("crashed: exit " + std::to_string(end.code));
    out.stepFailed = end.exited && end.code == kStepFailed;
    Result<recording> rec = readRecording(text);
    if (!rec.ok()) {
        out.broken.push_back(rec.error().text());
        (void)platform::removeTree(*root);
        return out;
    }
    explorer ex(*rec);
    for (std::size_t i = 0; i < rec->ops.size() && !out.met; ++i) {
        if (rec->ops[i].what != operation::kind::fault) continue;
        out.met = true;
        logFaults(ex, i, out.broken);
    }
    // The disk as the run left it (the recorder saw every change), checked as a crash state
    // with nothing lost: what was reported saved is there, and the path's restart carries on.
    const std::size_t n = rec->ops.size();
    const crashChoice all{n, std::vector<bool>(n, true), {}};
    for (std::string& b : verdict(path, ex, all, ex.complete(n), *root, savedContents(ex))) {
        out.broken.push_back(std::move(b));
    }
    if (restartsQueue(path.name)) leftoverTemporaries(*root, *root, out.broken);
    // And a power cut right after the run: only what was flushed is kept, and the restart must
    // still carry on from it.
    const crashChoice cut{n, std::vector<bool>(n, false), {}};
    for (const std::string& b : verdict(path, ex, cut, ex.apply(cut), *root, savedContents(ex))) {
        out.broken.push_back("after a power cut: " + b);
    }
    (void)platform::removeTree(*root);
    return out;
}

// How many calls of each kind a clean run of the path makes after its "begin" ("write short":
// the writes of two bytes or more, which can be cut short).
Result<std::map<std::string, long>> callCounts(const std::string& self, const writePath& path) {
    Result<std::string> root = platform::makeTempDir(workRoot(), "cv-fault-");
    if (!root.ok()) return root.error();
    const std::string log = *root + ".log";
    const childEnd end = runRecorded(self, path.name, *root, log, {"CV_FAULT=count"}, kRunLimitSeconds);
    const std::string text = readAll(log);
    (void)platform::removeFile(log);
    (void)platform::removeTree(*root);
    if (!end.exited || end.code != 0) return Error("the counting run failed");
    std::map<std::string, long> counts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("call ")) continue;
        std::istringstream words(line.substr(5));
        std::string kind;
        long bytes = 0;
        words >> kind >> bytes;
        ++counts[kind];
        if (kind == "write" && bytes >= 2) ++counts["write short"];
    }
    return counts;
}

std::vector<long> chosenCalls(long calls, int sample, std::uint64_t seed) {
    std::vector<long> out;
    if (sample <= 0 || sample >= calls) {
        for (long n = 1; n <= calls; ++n) out.push_back(n);
        return out;
    }
    std::set<long> picked;
    for (int j = 0; j < sample; ++j) {
        picked.insert(1 + static_cast<long>((static_cast<std::uint64_t>(j * calls / sample) + seed) %
                                            static_cast<std::uint64_t>(calls)));
    }
    return {picked.begin(), picked.end()};
}

struct plannedRun {
    std::string path, kind, plan;
};

// One line per run: met, step failed, then the broken promises, tab-separated.
std::string resultLine(const faultRun& r) {
    std::string line = std::string(r.met ? "1" : "0") + "\t" + (r.stepFailed ? "1" : "0");
    for (const std::string& b : r.broken) line += "\t" + b;
    return line;
}

faultRun parsedLine(const std::string& line) {
    faultRun r;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t');; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() < 2) return {false, false, {"no result"}};
    r.met = fields[0] == "1";
    r.stepFailed = fields[1] == "1";
    r.broken.assign(fields.begin() + 2, fields.end());
    return r;
}

// Runs the planned runs in `jobs` worker processes (each check restarts a queue in its own
// process); the results in the order of the runs.
std::vector<faultRun> runAll(const std::string& self, const std::vector<plannedRun>& runs, int jobs) {
    Result<std::string> dir = platform::makeTempDir(workRoot(), "cv-fault-results-");
    if (!dir.ok()) return std::vector<faultRun>(runs.size(), faultRun{false, false, {"no results folder"}});
    jobs = std::max(1, std::min<int>(jobs, static_cast<int>(runs.size())));
    std::vector<pid_t> workers;
    for (int w = 0; w < jobs; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::ofstream out(platform::joinPath(*dir, std::to_string(w)));
            for (std::size_t i = static_cast<std::size_t>(w); i < runs.size(); i += static_cast<std::size_t>(jobs)) {
                const faultRun r = runFault(self, *findPath(runs[i].path), runs[i].plan);
                out << i << "\t" << resultLine(r) << "\n" << std::flush;
            }
            out.close();
            _exit(0);
        }
        if (pid > 0) workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status = 0;
        (void)waitpid(pid, &status, 0);
    }
    std::vector<faultRun> results(runs.size(), faultRun{false, false, {"the worker running it died"}});
    for (int w = 0; w < jobs; ++w) {
        std::istringstream lines(readAll(platform::joinPath(*dir, std::to_string(w))));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const std::size_t i = std::stoul(line.substr(0, tab));
            if (i < results.size()) results[i] = parsedLine(line.substr(tab + 1));
        }
    }
    (void)platform::removeTree(*dir);
    return results;
}

void writeFaultCase(const std::string& dir, const plannedRun& run, const faultRun& r) {
    std::string name = run.path + "-" + run.plan;
    std::replace(name.begin(), name.end(), ' ', '-');
    std::ofstream out(platform::joinPath(dir, name + ".fault"));
    out << "# (say what the fault broke)\npath " << run.path << "\nfault " << run.plan << "\n";
    for (const std::string& b : r.broken) out << "# broken: " << b << "\n";
}

}  // namespace

int exploreFaults(const std::string& self, const std::vector<std::string>& names, const faultOptions& options) {
    std::vector<plannedRun> runs;
    std::map<std::pair<std::string, std::string>, long> callsOf;
    std::vector<std::string> order;
    int failures = 0;
    for (const writePath& path : writePaths()) {
        if (!names.empty() && std::find(names.begin(), names.end(), path.name) == names.end()) continue;
        Result<std::map<std::string, long>> counts = callCounts(self, path);
        if (!counts.ok()) {
            std::printf("%s: %s\n", path.name.c_str(), counts.error().text().c_str());
            ++failures;
            continue;
        }
        order.push_back(path.name);
        for (const faultKind& k : faultKinds()) {
            const std::string kind = k.call + " " + k.error;
            auto c = counts->find(k.error == "short" ? "write short" : k.call);
            const long calls = c == counts->end() ? 0 : c->second;
            callsOf[{path.name, kind}] = calls;
            // Each kind of a sample starts at another call.
            const std::uint64_t seed = options.seed + 7919 * static_cast<std::uint64_t>(runs.size());
            for (long n : chosenCalls(calls, options.sample, seed)) {
                runs.push_back({path.name, kind, k.call + " " + std::to_string(n) + " " + k.error});
            }
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const std::vector<faultRun> results = runAll(self, runs, options.jobs);
    struct tally {
        long failed = 0, missed = 0, stepFailed = 0, violations = 0;
    };
    std::map<std::pair<std::string, std::string>, tally> tallies;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        tally& t = tallies[{runs[i].path, runs[i].kind}];
        const faultRun& r = results[i];
        ++t.failed;
        t.missed += r.met ? 0 : 1;
        t.stepFailed += r.stepFailed ? 1 : 0;
        if (r.broken.empty()) continue;
        // The first two of each path and fault kind are shown; the tally counts them all.
        if (++t.violations <= 2) {
            std::printf("  %s, %s:\n", runs[i].path.c_str(), runs[i].plan.c_str());
            for (const std::string& b : r.broken) std::printf("    %s\n", b.c_str());
        }
        if (!options.casesDir.empty()) writeFaultCase(options.casesDir, runs[i], r);
    }
    std::printf("%-10s %-14s %6s %7s %6s %12s %11s\n", "path", "fault", "calls", "failed", "unmet", "step failed",
                "violations");
    for (const std::string& path : order) {
        for (const faultKind& k : faultKinds()) {
            const std::string kind = k.call + " " + k.error;
            const tally& t = tallies[{path, kind}];
            std::printf("%-10s %-14s %6ld %7ld %6ld %12ld %11ld\n", path.c_str(), kind.c_str(), callsOf[{path, kind}],
                        t.failed, t.missed, t.stepFailed, t.violations);
            if (t.violations > 0) ++failures;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu runs in %.1f s\n", runs.size(), secs);
    return failures == 0 ? 0 : 1;
}

int replayFaults(const std::string& self, const std::vector<std::string>& files) {
    int failed = 0;
    for (const std::string& file : files) {
        std::istringstream in(readAll(file));
        std::string line, pathName, plan;
        while (std::getline(in, line)) {
            if (line.starts_with("path ")) pathName = line.substr(5);
            else if (line.starts_with("fault ")) plan = line.substr(6);
        }
        const writePath* path = findPath(pathName);
        if (!path || plan.empty()) {
            std::printf("%s: unreadable case\n", file.c_str());
            ++failed;
            continue;
        }
        const faultRun r = runFault(self, *path, plan);
        if (!r.met) {
            std::printf("%s: the planned fault was never met\n", file.c_str());
            ++failed;
        } else if (!r.broken.empty()) {
            std::printf("%s: broken again\n", file.c_str());
            for (const std::string& b : r.broken) std::printf("  %s\n", b.c_str());
            ++failed;
        } else {
            std::printf("%s: %s met, nothing broken\n", file.c_str(), plan.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace cv::crashstate
