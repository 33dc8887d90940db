/*
 * Appends the drivers' marks to the log, reopens a scratch folder as a restarted worker would, and
 * joins the write paths into one list. The marks link the two sides: a driver writes what it has
 * reported, and a check reads it back from its input to learn where the scratch folder is and what
 * must not be sent again.
 */
#include "tests/crashstate/crash_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/crashstate/crash_run.h"
#include "tests/flight/retire_fixture.h"
#include "tests/product_kinds.h"

namespace cv::crashstate {

bool checkInput::marked(const std::string& text) const {
    return std::find(marks.begin(), marks.end(), text) != marks.end();
}

std::string checkInput::scratch() const {
    for (const std::string& m : marks) {
        if (m.starts_with("scratch ")) return platform::joinPath(root, m.substr(8));
    }
    return "";
}

void mark(const std::string& text) {
    const std::optional<std::string> log = platform::getEnv("CV_CRASH_LOG");
    if (!log) return;
    // There is no O_CREAT: a log that does not exist yet is not made, and the mark is dropped
    // without an error.
    const int fd = ::open(log->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const std::string line = "mark " + text + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

void need(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "write path failed: %s\n", what.c_str());
    std::fflush(stderr);
    // Leaves without running destructors or exit handlers, so stderr is flushed by hand first.
    _exit(kStepFailed);
}

// The path must lie below root: "/tmp/r" and "/tmp/r/a/b" give "a/b", the 1 being the slash.
std::string relative(const std::string& root, const std::string& path) { return path.substr(root.size() + 1); }

void markSaved(const std::string& root, const std::string& path) { mark("saved " + relative(root, path)); }

void markScratch(const std::string& root, const std::string& scratch) { mark("scratch " + relative(root, scratch)); }

Result<reopened> reopen(const std::string& scratch) {
    Result<member::memberQueue> queue = member::openMemberQueueBuild(
        platform::joinPath(scratch, "state"), linktest::kKey, "Pilot", linktest::kNow,
        member::Settings{platform::joinPath(scratch, "Replays"), platform::joinPath(scratch, "Game")}, "2.63.0.13",
        linktest::kCutoff, member::closingKinds(testfix::productTable()));
    if (!queue.ok()) return queue.error();
    return reopened{*queue, member::companions(*queue)};
}

// The returned function keeps a pointer to this site, which must outlive it and stay where it is.
member::sendFunction countingSite::send(const std::string& label) {
    return [this, label](std::string_view body) {
        posted.push_back(label);
        return retiretest::acceptAll(body);
    };
}

// Built on first use and not changed afterwards, so the pointers findPath returns stay valid.
const std::vector<writePath>& writePaths() {
    static const std::vector<writePath> paths = [] {
        std::vector<writePath> all = recordWritePaths();
        for (std::vector<writePath> more : {flightWritePaths(), creditWritePaths()}) {
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }();
    return paths;
}

const writePath* findPath(const std::string& name) {
    for (const writePath& p : writePaths()) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

}  // namespace cv::crashstate
