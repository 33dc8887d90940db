/*
 * Refuses to open documents and prints failures to standard error.
 */
#include <cstdio>

#include "collector/platform/user_shell.h"

namespace cv::platform {

bool opensDocuments() { return false; }

Status openWithDefaultProgram(const std::string&) { return Error("no default program on this system"); }

void showFailure(std::string_view title, std::string_view text) {
    // The precision carries each length, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
                 text.data());
}

}  // namespace cv::platform
