// What the crash-state explorer and the fault plan share: running a write path in a child under
// the preloaded recorder, and the verdict of a disk state left behind it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tests/crashstate/crash_paths.h"
#include "tests/crashstate/crash_state.h"

namespace cv::crashstate {

// Where states are built: /dev/shm when there is one (CV_CRASH_TMP overrides).
std::string workRoot();
std::string readAll(const std::string& path);

// How a recorded child ended. A driver whose step reported a failure exits with kStepFailed.
inline constexpr int kStepFailed = 3;
struct childEnd {
    bool started = false;
    bool exited = false;  // else killed by a signal (or by the time limit)
    int code = 0;         // the exit code, or the signal
    bool timedOut = false;
};

// Runs `self record PATH ROOT` with the recorder preloaded and `extraEnv` added; the recorder's
// log is written to `log`. A child still running after `limitSeconds` is killed.
childEnd runRecorded(const std::string& self, const std::string& path, const std::string& root, const std::string& log,
                     const std::vector<std::string>& extraEnv, int limitSeconds);

// The same run required to succeed; the log it wrote.
Result<std::string> recordRun(const std::string& self, const std::string& path, const std::string& root,
                              const std::string& log);

// The bytes each "saved PATH" mark stood for, by the mark's operation: (path, bytes).
std::map<std::size_t, std::pair<std::string, std::string>> savedContents(const explorer& ex);

// The broken promises of one state (built under `root`), the generic ones first.
std::vector<std::string> verdict(const writePath& path, const explorer& ex, const crashChoice& choice,
                                 const diskState& state, const std::string& root,
                                 const std::map<std::size_t, std::pair<std::string, std::string>>& savedAt);

}  // namespace cv::crashstate
