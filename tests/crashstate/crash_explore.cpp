// The crash-state explorer: runs a write path under the preloaded recorder, builds the disk
// states a power cut could leave after every prefix of what it did, and checks each.
//
//   crashstate-explore explore [--randoms N] [--seed S] [--cases DIR] [PATH...]
//   crashstate-explore replay [--rewrite] CASE...
//   crashstate-explore faults [--sample N] [--seed S] [--jobs J] [--cases DIR] [PATH...]
//   crashstate-explore replay-faults CASE...
//   crashstate-explore record PATH ROOT        (the recorded child)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "collector/platform/platform.h"
#include "tests/crashstate/crash_paths.h"
#include "tests/crashstate/crash_run.h"
#include "tests/crashstate/crash_state.h"
#include "tests/crashstate/fault_plan.h"

namespace cv::crashstate {
namespace {

// Totals for one path. Here built counts the crash choices applied and checked the states left
// after duplicates are dropped, so checked is at most built.
struct figures {
    std::size_t operations = 0, prefixes = 0, built = 0, checked = 0, violations = 0;
};


// Keeps one violation in the form replayCase reads: path, root, choice and verdict lines, then the
// log. The number n goes into the file name, as in credit-0.case.
void writeCase(const std::string& dir, const std::string& root, const writePath& path, const recording& rec,
               std::size_t n, const crashChoice& choice, const std::vector<std::string>& broken, const std::string& log) {
    std::ofstream out(platform::joinPath(dir, path.name + "-" + std::to_string(n) + ".case"));
    out << "path " << path.name << "\n"
        << "root " << root << "\n"
        << "choice " << choiceText(choice) << "\n";
    for (const std::string& b : broken) out << "verdict " << b << "\n";
    // What came after the power cut cannot change the state: the log ends there.
    out << "log\n";
    // A prefix counts operations, so prefix 3 ends with ops[2], and the log is copied up to and
    // including that operation's line. Prefix 0 copies nothing.
    const std::size_t last = choice.prefix == 0 ? 0 : rec.ops[choice.prefix - 1].lineNumber;
    std::istringstream lines(log);
    std::string line;
    for (std::size_t n = 1; n <= last && std::getline(lines, line); ++n) out << line << "\n";
}

// Records each selected path in a fresh root, then builds and checks the crash states of every
// prefix from rec->begin on. No names means all paths. Returns 0 when all promises held, 1 when a
// path broke one or could not be recorded, and 2 when no root could be made.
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
        // The log lies beside the root, not in it, so it is no part of the tree that the checks
        // rebuild and has to be removed separately.
        const std::string log = *root + ".log";
        Result<std::string> recorded = recordRun(self, path.name, *root, log);
        (void)platform::removeFile(log);
        // A failed run hands its error on in place of a recording, so both failures are reported
        // below. The path counts as failed and the next one still runs.
        Result<recording> rec = recorded.ok() ? readRecording(*recorded) : Result<recording>(recorded.error());
        if (!rec.ok()) {
            std::printf("%s: %s\n", path.name.c_str(), rec.error().text().c_str());
            (void)platform::removeTree(*root);
            ++failures;
            continue;
        }
        explorer ex(*rec);
        // Worked out once for the recording and shared by all its verdicts.
        const auto savedAt = savedContents(ex);
        figures f;
        f.operations = rec->ops.size() - rec->begin;
        std::set<std::string> seen;
        // The end is included, for the cut after the last operation. With 50 operations and begin
        // at 20, the prefixes run from 20 to 50: 30 operations, 31 prefixes.
        for (std::size_t prefix = rec->begin; prefix <= rec->ops.size(); ++prefix) {
            ++f.prefixes;
            for (const crashChoice& choice : ex.choicesAt(prefix, randoms, seed)) {
                ++f.built;
                const diskState state = ex.apply(choice);
                // The prefix is part of the key because a verdict depends on more than the disk:
                // the same files may be fine before a mark and a broken promise after it. Equal
                // states are therefore skipped within one prefix, not across prefixes.
                if (!seen.insert(stateDigest(state) + std::to_string(prefix)).second) continue;
                ++f.checked;
                const std::vector<std::string> broken = verdict(path, ex, choice, state, *root, savedAt);
                if (broken.empty()) continue;
                // Five violations are printed and kept per path, the rest just counted. The
                // counter goes up afterwards, so the cases are numbered 0 to 4.
                if (f.violations < 5) {
                    // Cut to 40 characters for the screen; the case file has the whole choice.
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
        // One failure per path, however many violations it had.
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
        // Comments are collected up to the "log" line, so that a rewrite can put them back; they
        // all end up at the top of the file.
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
    // The loop stopped just after the "log" line, so what is left in the stream is the log, taken
    // as it stands.
    std::ostringstream rest;
    rest << in.rdbuf();
    log = rest.str();
    const writePath* path = findPath(pathName);
    Result<recording> rec = readRecording(log);
    // An unknown path name ends here too, so renaming a write path makes its kept cases
    // unreadable.
    if (!path || !rec.ok()) {
        std::printf("%s: unreadable case\n", file.c_str());
        return 2;
    }
    explorer ex(*rec);
    // The choice is read against the number of operations in this case's log, which writeCase cut
    // short.
    Result<crashChoice> choice = choiceOf(choiceLine, rec->ops.size());
    if (!choice.ok()) {
        std::printf("%s: %s\n", file.c_str(), choice.error().text().c_str());
        return 2;
    }
    // Records name folders by absolute path (a scope's Replays folder, for one), so the state
    // is built where it was recorded.
    if (!platform::baseName(rootLine).starts_with("cv-crash-") || platform::examine(rootLine).ok()) {
        // The folder is created here and its whole tree removed after the verdict. So the name
        // must begin with the prefix explore gives its roots, and nothing may exist there yet.
        std::printf("%s: the recorded root %s is not free\n", file.c_str(), rootLine.c_str());
        return 2;
    }
    Result<std::string> root = platform::createDirs(rootLine).ok() ? Result<std::string>(rootLine)
                                                                   : Result<std::string>(Error("no root"));
    if (!root.ok()) return 2;
    // The same steps as in explore, for a single choice: apply it, then judge the state.
    const std::vector<std::string> got = verdict(*path, ex, *choice, ex.apply(*choice), *root, savedContents(ex));
    (void)platform::removeTree(*root);
    if (rewrite && got != expected) {
        // The verdict is set from what the checks say now, after a change to the checks.
        std::ostringstream out;
        for (const std::string& c : comments) out << c << "\n";
        out << "path " << pathName << "\nroot " << rootLine << "\nchoice " << choiceLine << "\n";
        for (const std::string& g : got) out << "verdict " << g << "\n";
        out << "log\n" << log;
        // The whole case was read into memory at the start, so the file can be overwritten in
        // place. Binary mode leaves the log's line ends alone.
        std::ofstream(file, std::ios::binary) << out.str();
        std::printf("%s: verdict rewritten\n", file.c_str());
        return 0;
    }
    // Text and order both count, and finding less than expected fails as well: a kept case also
    // guards the checks against going blind.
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

// Picks the command from the first argument. The record and replay commands come before the lookup
// of the program's own path because they do not use it; explore and the fault commands pass it on.
int main(int argc, char** argv) {
    using namespace cv::crashstate;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "record") {
        const writePath* path = findPath(args[1]);
        if (!path) return 2;
        path->drive(args[2]);
        // Needed because _exit does not flush stdio buffers.
        std::fflush(stdout);
        // The scratch folders stay as the power cut found them: no clean-up is recorded.
        _exit(0);
    }
    if (!args.empty() && args[0] == "replay") {
        int failed = 0;
        const bool rewrite = args.size() > 1 && args[1] == "--rewrite";
        // A bad case does not stop the others. Results 1 and 2 each count as one failure.
        for (std::size_t i = rewrite ? 2 : 1; i < args.size(); ++i) failed += replayCase(args[i], rewrite) != 0;
        return failed == 0 ? 0 : 1;
    }
    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) return 2;
    // readlink adds no terminating zero; the buffer keeps one byte free for it.
    self[selfLength] = 0;
    if (!args.empty() && args[0] == "faults") {
        faultOptions options;
        std::vector<std::string> names;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--sample" && i + 1 < args.size()) options.sample = std::stoi(args[++i]);
            else if (args[i] == "--seed" && i + 1 < args.size()) options.seed = std::stoull(args[++i]);
            else if (args[i] == "--jobs" && i + 1 < args.size()) options.jobs = std::stoi(args[++i]);
            else if (args[i] == "--cases" && i + 1 < args.size()) options.casesDir = args[++i];
            else names.push_back(args[i]);
        }
        return exploreFaults(self, names, options);
    }
    if (!args.empty() && args[0] == "replay-faults") {
        return replayFaults(self, std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "explore") {
        // By default the seed is fixed at 1, so two runs ask for the same random choices. Without
        // --cases, violations are printed but not kept.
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
        return explore(self, names, randoms, seed, cases);
    }
    std::fprintf(stderr,
                 "usage: crashstate-explore explore [--randoms N] [--seed S] [--cases DIR] [PATH...]\n"
                 "       crashstate-explore replay [--rewrite] CASE...\n"
                 "       crashstate-explore faults [--sample N] [--seed S] [--jobs J] [--cases DIR] [PATH...]\n"
                 "       crashstate-explore replay-faults CASE...\n");
    return 2;
}
