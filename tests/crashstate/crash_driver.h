// What the write-path drivers and their checks share: failing a recorded run, marks of what was
// reported, the scope reopened as a restarted worker opens it, and the site's side of a restart.
#pragma once

#include <string>
#include <vector>

#include "collector/member/companion_scope.h"
#include "collector/member/member.h"
#include "tests/crashstate/crash_paths.h"

namespace cv::crashstate {

// A driver that cannot run its write path says so, and the recording counts for nothing.
void need(bool ok, const std::string& what);

std::string relative(const std::string& root, const std::string& path);
void markSaved(const std::string& root, const std::string& path);
void markScratch(const std::string& root, const std::string& scratch);

// The rig's queue and scope, opened again on a crash state as a restarted worker opens them.
struct reopened {
    member::memberQueue queue;
    member::companionScope scope;
};
Result<reopened> reopen(const std::string& scratch);

// The site's side of a restart: accepts everything and remembers what was posted.
struct countingSite {
    std::vector<std::string> posted;
    member::sendFunction send(const std::string& label);
};

// The paths of each kind, in the order they are explored.
std::vector<writePath> recordWritePaths();
std::vector<writePath> flightWritePaths();
std::vector<writePath> creditWritePaths();

}  // namespace cv::crashstate
