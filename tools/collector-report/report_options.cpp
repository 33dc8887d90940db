/*
 * Turns the argument list into reportOptions in one pass and refuses the whole line at the first
 * argument it cannot accept.
 */
#include "tools/collector-report/report_options.h"

namespace cv::reportTool {

std::optional<reportOptions> parseReportOptions(std::span<const std::string> args) {
    reportOptions options;
    bool outGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-open") {
            // A second --out, or one whose value is missing or empty, falls through to the
            // refusal.
            options.open = false;
        } else if (args[i] == "--out" && i + 1 < args.size() && !outGiven && !args[i + 1].empty()) {
            options.out = args[++i];
            outGiven = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace cv::reportTool
