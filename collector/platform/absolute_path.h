// A path as the program's current folder makes it absolute, for comparing a path the user typed
// with a folder the program knows.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace cv::platform {

// `path` itself (cleaned) when absolute, else joined to the current folder and cleaned. Errors:
// the system's, when the current folder cannot be read.
Result<std::string> absolutePath(std::string_view path);

}  // namespace cv::platform
