// The display texts of the activity lines: every stored English line becomes a short English or
// Greek text that the window shows. Lines stay English in the view, so a language switch
// re-renders the whole history.
#pragma once

#include <string>
#include <string_view>

namespace cv::desktop {

struct desktopLine {
    std::string Greek;
    std::string English;
};

// One line piece (no " | " inside) in both languages. A piece the table does not know shows as
// "Local activity updated.".
desktopLine memberDesktopLine(std::string_view piece);

// A stored line split at " | ", each piece translated, joined with " · ".
std::string memberDesktopMessage(std::string_view line, bool greek);

}  // namespace cv::desktop
