// collector-report.exe under Wine writes the same bytes as the native program for the same
// folder: the folder the native build's program test had the real worker write, and its page.
#include <gtest/gtest.h>

#include <string>

#include "collector/platform/platform.h"
#include "testkit/environment.h"
#include "testkit/run_program.h"
#include "tests/replay/battle_fixture.h"
#include "tests/wine_path.h"

namespace cv::report::wine_test {
namespace {

using testfix::wineName;

TEST(ReportProgramWine, WritesTheNativePagesBytesForTheSameFolder) {
    const std::string fixture = wineName(CV_NATIVE_REPORT_FIXTURE);
    const std::string nativePage = platform::joinPath(fixture, "native.html");
    Result<std::string> expected = platform::readFile(nativePage, 64 << 20);
    ASSERT_TRUE(expected.ok()) << nativePage << ": " << expected.error().text()
                               << " (the native tests make it: report_report_program_test in the native build, "
                                  "whose folder scripts/test-windows passes as CV_NATIVE_BUILD_DIR)";

    testfix::ScratchDir dir;
    const std::string page = dir / "wine.html";
    testkit::setEnv("LOCALAPPDATA", platform::joinPath(fixture, "local").c_str());
    Result<testkit::ProgramRun> made = testkit::runProgram(CV_COLLECTOR_REPORT, {"--out", page, "--no-open"});
    testkit::unsetEnv("LOCALAPPDATA");
    ASSERT_TRUE(made.ok()) << made.error().text();
    ASSERT_EQ(made->exitCode, 0);
    Result<std::string> written = platform::readFile(page, 64 << 20);
    ASSERT_TRUE(written.ok()) << written.error().text();
    ASSERT_EQ(written->size(), expected->size());
    EXPECT_TRUE(*written == *expected) << "the Windows page differs from the native page of the same folder";
}

}  // namespace
}  // namespace cv::report::wine_test
