// The command line of collector-report: [--out FILE] [--no-open].
#pragma once

#include <optional>
#include <span>
#include <string>

namespace cv::reportTool {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr std::string_view kUsage = "usage: collector-report [--out FILE] [--no-open]";

struct reportOptions {
    std::string out;   // empty: the default name in the temporary folder
    bool open = true;  // open the page with the default browser where the system can
};

// The options, or nothing when the command line is not one of the accepted forms.
std::optional<reportOptions> parseReportOptions(std::span<const std::string> args);

}  // namespace cv::reportTool
