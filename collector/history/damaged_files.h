// The files a history could not read, named relative to the state folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "collector/history/history_records.h"

namespace cv::history {

class damagedList {
public:
    explicit damagedList(std::string stateFolder) : root_(std::move(stateFolder)) {}
    // An empty list of the same state folder, for a reader of its own.
    damagedList sibling() const { return damagedList(root_); }

    // The file at `path` (under the state folder) did not read; `error` is its reader's.
    void add(std::string_view path, const Error& error);
    void add(std::string_view path, std::string_view error);
    // Takes over another list's files (of the same state folder).
    void take(damagedList& other);

    // The files by path.
    std::vector<damagedFile> sorted() &&;

private:
    std::string root_;
    std::vector<damagedFile> files_;
};

}  // namespace cv::history
