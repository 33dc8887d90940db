// The member's desktop beyond the program's own window: a document opened with the program the
// user chose for it, and a failure told in a message box. Windows has both; elsewhere a program
// has no desktop of its own to count on, so a document is not opened and a failure goes to
// standard error.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace cv::platform {

// True where openWithDefaultProgram can open a document.
bool opensDocuments();

// Opens the file at `path` as a double-click would, with the user's default program for it.
// Errors: "no default program on this system" where documents are not opened, or
// "cannot open the file with its default program".
Status openWithDefaultProgram(const std::string& path);

// Shows `text` to the user as a failure of the program titled `title` and waits until it is
// seen: an error box on Windows, a line on standard error elsewhere.
void showFailure(std::string_view title, std::string_view text);

}  // namespace cv::platform
