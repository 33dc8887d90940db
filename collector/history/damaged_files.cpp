/*
 * Collects the files that failed to read, named relative to the state folder with forward slashes,
 * so that lists filled by separate readers can be joined and sorted once at the end.
 */
#include "collector/history/damaged_files.h"

#include <algorithm>
#include <utility>

#include "collector/platform/platform.h"

namespace cv::history {

void damagedList::add(std::string_view path, const Error& error) { add(path, std::string_view(error.text())); }

namespace {

// The same name on every system, for support and for the page.
std::string forwardSlashes(std::string_view path) {
    std::string out(path);
    if (platform::separator() != '/') std::replace(out.begin(), out.end(), platform::separator(), '/');
    return out;
}

}  // namespace

void damagedList::add(std::string_view path, std::string_view error) {
    std::string relative = forwardSlashes(path);
    const std::string root = forwardSlashes(root_);
    // The slash after the root is required so that root "/state" shortens "/state/a.json" to
    // "a.json" but leaves "/state2/a.json" whole.
    if (relative.size() > root.size() && relative.compare(0, root.size(), root) == 0 && relative[root.size()] == '/') {
        relative.erase(0, root.size() + 1);
    }
    files_.push_back(damagedFile{std::move(relative), std::string(error)});
}

void damagedList::take(damagedList& other) {
    files_.insert(files_.end(), std::make_move_iterator(other.files_.begin()),
                  std::make_move_iterator(other.files_.end()));
    other.files_.clear();
}

std::vector<damagedFile> damagedList::sorted() && {
    // Stable, so several errors for one path keep the order in which they were added.
    std::stable_sort(files_.begin(), files_.end(),
                     [](const damagedFile& a, const damagedFile& b) { return a.path < b.path; });
    return std::move(files_);
}

}  // namespace cv::history
