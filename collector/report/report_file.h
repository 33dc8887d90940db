// Where the report goes and how it is written: outside the collector's state folder (the user's
// temporary folder by default, named by the local time it was made), written whole through a
// temporary file and a rename, so that no reader ever finds half a page.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "collector/history/member_history.h"

namespace cv::report {

// "collector-report-YYYYMMDD-HHMMSS.html", in local time.
std::string defaultReportName(Nanos now);

// The absolute, cleaned path the report will have: `requested` when given, else the default
// name in the temporary folder. Errors: "the report cannot be written inside the collector's
// folder" for a path in the state folder (or the folder itself), the system's error when a
// relative path cannot be resolved.
Result<std::string> reportPath(const std::string& requested, const std::string& stateFolder, Nanos now);

// Writes the page of `history` to `path` whole, replacing a file of that name.
Status writeReportFile(const std::string& path, const history::memberHistory& history);

}  // namespace cv::report
