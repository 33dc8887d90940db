// The fault plan: every write path run once per file call of a kind, with that call failed
// (an error, or a short write), each run checked on the disk it left and after a restart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv::crashstate {

struct faultOptions {
    // 0: every call of each kind failed in turn; else at most this many calls per path and kind,
    // spread over the run and shifted by the seed.
    int sample = 0;
    std::uint64_t seed = 1;
    int jobs = 1;
    std::string casesDir;  // each violating run written there as a case
};

// Runs the plan over the named paths (all when empty); 0 when no run broke a promise.
int exploreFaults(const std::string& self, const std::vector<std::string>& names, const faultOptions& options);

// Runs each kept case ("path NAME" and "fault KIND N ERROR [TEXT]" lines) and requires that its
// fault is met and breaks nothing.
int replayFaults(const std::string& self, const std::vector<std::string>& files);

}  // namespace cv::crashstate
