#include "collector/history/damaged_files.h"

#include <algorithm>
#include <utility>

#include "collector/platform/platform.h"

namespace cv::history {

void damagedList::add(std::string_view path, const Error& error) { add(path, std::string_view(error.text())); }

void damagedList::add(std::string_view path, std::string_view error) {
    std::string relative(path);
    if (relative.size() > root_.size() && relative.compare(0, root_.size(), root_) == 0 &&
        (relative[root_.size()] == '/' || relative[root_.size()] == platform::separator())) {
        relative.erase(0, root_.size() + 1);
    }
    // The same name on every system, for support and for the page.
    if (platform::separator() != '/') std::replace(relative.begin(), relative.end(), platform::separator(), '/');
    files_.push_back(damagedFile{std::move(relative), std::string(error)});
}

void damagedList::take(damagedList& other) {
    files_.insert(files_.end(), std::make_move_iterator(other.files_.begin()),
                  std::make_move_iterator(other.files_.end()));
    other.files_.clear();
}

std::vector<damagedFile> damagedList::sorted() && {
    std::stable_sort(files_.begin(), files_.end(),
                     [](const damagedFile& a, const damagedFile& b) { return a.path < b.path; });
    return std::move(files_);
}

}  // namespace cv::history
