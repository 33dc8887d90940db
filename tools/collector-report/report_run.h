// One run of collector-report: find the state folder under LOCALAPPDATA as the collector does,
// build the history read-only, write the page whole outside the folder, and open it.
#pragma once

#include <optional>
#include <string>

#include "tools/collector-report/report_options.h"

namespace cv::reportTool {

// The exit code. Every failure is told once, through platform::showFailure.
int runReport(const reportOptions& options, const std::optional<std::string>& localAppData);

}  // namespace cv::reportTool
