// The member's history report of an end-to-end run's folder: collector-report over the rig's
// LOCALAPPDATA, and the page opened in headless Chromium by tests/report/page_browser.py.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace cv::e2e {

// The page collector-report writes for the rig's folder (empty when it fails).
inline std::string reportPage(const collectorRig& rig, const std::string& report, const std::string& name) {
    const std::string page = rig.dir / (name + ".html");
    launchPlan plan{report,
                    {"--out", page, "--no-open"},
                    {{"LOCALAPPDATA", rig.appData}},
                    rig.dir / (name + ".out"),
                    rig.dir / (name + ".err"),
                    ""};
    EXPECT_EQ(runToEnd(plan, seconds(30)), 0) << readText(rig.dir / (name + ".err"));
    return readText(page);
}

// page_browser.py's exit code for the page `name` of reportPage; its screenshots are kept as
// `name`-en.png, -el.png and -flight.png in the build folder's screenshots.
inline int browseReport(const collectorRig& rig, const std::string& name) {
    launchPlan plan{
        pythonProgram(),
        {CV_PAGE_BROWSER, "--page", rig.dir / (name + ".html"), "--screenshots", CV_REPORT_SCREENSHOTS, "--name", name},
        {},
        rig.dir / (name + ".browser.out"),
        rig.dir / (name + ".browser.err"),
        ""};
    const int code = runToEnd(plan, seconds(120));
    EXPECT_EQ(code, 0) << readText(rig.dir / (name + ".browser.out")) << readText(rig.dir / (name + ".browser.err"));
    return code;
}

}  // namespace cv::e2e
