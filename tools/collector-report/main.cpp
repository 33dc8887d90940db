// collector-report: writes the member's history as one self-contained HTML page and opens it.
#include <string>
#include <vector>

#include "collector/platform/platform.h"
#include "collector/platform/user_shell.h"
#include "tools/collector-report/command_line.h"
#include "tools/collector-report/report_options.h"
#include "tools/collector-report/report_run.h"

int main(int argc, char** argv) {
    using namespace cv::reportTool;
    const std::vector<std::string> args = commandLine(argc, argv);
    const std::optional<reportOptions> options = parseReportOptions(args);
    // Bad arguments end the run before the environment is read, with an exit code of their own
    // that differs from a failed report.
    if (!options) {
        cv::platform::showFailure("CORVANTIS Collector report", kUsage);
        return kExitUsage;
    }
    // A missing LOCALAPPDATA is no error here; runReport passes it on as an empty string.
    return runReport(*options, cv::platform::getEnv("LOCALAPPDATA"));
}
