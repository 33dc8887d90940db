// Where a state folder keeps its tracking scopes: "member-v1" / owner / nickname spelling /
// "tracking-v1-" + digest. Only these folders are walked, so nothing else in the state folder
// (the settings, the protected connection, the lock) is ever opened.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "collector/history/damaged_files.h"

namespace cv::history {

struct scopeFolder {
    std::string path;      // the scope folder
    std::string relative;  // the same under the state folder, with "/" between parts
    std::string owner;     // the member number its delivery journal is kept for
};

// The scope folders of every member and spelling, in name order. A folder of the layout that
// cannot be listed, or a link in its place, is listed as damaged and passed over; a state folder
// without "member-v1" has no scopes. Fails only when the state folder is not a folder.
Result<std::vector<scopeFolder>> memberScopeFolders(const std::string& stateFolder, damagedList& damaged);

}  // namespace cv::history
