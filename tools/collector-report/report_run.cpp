/*
 * Takes one report from the state folder to an opened page. The state folder is found first,
 * because both the output path and the history are derived from it; then the page is written, its
 * path printed and the browser asked to open it. The first step that fails ends the run through
 * fail, which shows the message and supplies the exit code.
 */
#include "tools/collector-report/report_run.h"

#include <cstdio>

#include "base/clock.h"
#include "collector/desktop/member_history_options.h"
#include "collector/flight/flight_evidence.h"
#include "collector/history/member_history.h"
#include "collector/member/settings.h"
#include "collector/platform/user_shell.h"
#include "collector/report/report_file.h"

namespace cv::reportTool {

namespace {

constexpr std::string_view kTitle = "CORVANTIS Collector report";

int fail(const std::string& text) {
    platform::showFailure(kTitle, text);
    return kExitFailed;
}

}  // namespace

int runReport(const reportOptions& options, const std::optional<std::string>& localAppData) {
    Result<std::string> state = member::stateDir(localAppData.value_or(""));
    if (!state.ok()) return fail("Cannot open application data folder.");

    RealClock clock;
    // Settled before the history is read, so an unusable --out is reported without that work.
    Result<std::string> path = report::reportPath(options.out, *state, clock.now());
    if (!path.ok()) return fail("Cannot write the report: " + path.error().text() + ".");

    flight::memberFlightEvidence flights;
    Result<history::memberHistory> history = history::buildHistory(*state, desktop::memberHistoryOptions(flights));
    if (!history.ok()) return fail("Cannot read the collector's history: " + history.error().text() + ".");

    if (Status written = report::writeReportFile(*path, *history); !written.ok()) {
        return fail("Cannot write the report: " + written.error().text() + ".");
    }
    std::printf("Report written: %s\n", path->c_str());
    std::fflush(stdout);
    if (options.open && platform::opensDocuments()) {
        if (Status opened = platform::openWithDefaultProgram(*path); !opened.ok()) {
            // The page already exists at this point, so the message names its path even though the
            // exit code is a failure.
            return fail("The report was written to " + *path + " but could not be opened: " + opened.error().text() +
                        ".");
        }
    }
    return kExitOK;
}

}  // namespace cv::reportTool
