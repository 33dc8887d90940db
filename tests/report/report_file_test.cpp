// The report's file: never inside the collector's folder, written whole or not at all.
#include <gtest/gtest.h>

#include <string>

#include "base/rfc3339.h"
#include "collector/platform/platform.h"
#include "collector/report/report_file.h"
#include "collector/report/report_page.h"
#include "tests/replay/battle_fixture.h"

namespace cv::report::file_test {
namespace {

// The rule goes by whole folder names, not by text prefix: the folder whose name only adds a 2 at
// the end is outside and accepted. A difference in letter case does not get a path out of the
// folder, and this is expected in every build, not just on Windows.
TEST(ReportFile, RefusesEveryPathInsideTheStateFolder) {
    testfix::ScratchDir dir;
    const std::string state = dir / "CORVANTIS/WarThunderVantorium";
    const Nanos now = *parseRfc3339("2026-12-20T10:00:00Z");
    const std::string s(1, platform::separator());
    struct row {
        std::string requested;
        bool refused;
    };
    const row rows[] = {
        {state, true},
        {state + s + "report.html", true},
        {state + s + "member-v1" + s + "x.html", true},
        {dir / "CORVANTIS/WarThunderVantorium/../WarThunderVantorium/r.html", true},
        {dir / "CORVANTIS/warthundervantorium/r.html", true},  // Windows names ignore case
        {dir / "CORVANTIS/WarThunderVantorium2/r.html", false},
        {dir / "CORVANTIS/r.html", false},
        {dir / "report.html", false},
    };
    for (const row& r : rows) {
        Result<std::string> path = reportPath(r.requested, state, now);
        if (r.refused) {
            ASSERT_FALSE(path.ok()) << r.requested;
            EXPECT_EQ(path.error().text(), "the report cannot be written inside the collector's folder");
        } else {
            ASSERT_TRUE(path.ok()) << r.requested << ": " << path.error().text();
            // An accepted path comes back cleaned, not as it was typed.
            EXPECT_EQ(*path, platform::cleanPath(r.requested));
        }
    }
    // A relative path is taken from the current folder.
    Result<std::string> relative = reportPath(std::string("sub") + s + ".." + s + "r.html", state, now);
    ASSERT_TRUE(relative.ok()) << relative.error().text();
    EXPECT_TRUE(platform::isAbsolute(*relative));
    EXPECT_EQ(platform::baseName(*relative), "r.html");
    // sub and the .. after it cancel out, so the file lands directly in the current folder.
    EXPECT_EQ(relative->find(".."), std::string::npos);
    // By default: the temporary folder, named by the local time.
    Result<std::string> byDefault = reportPath("", state, now);
    ASSERT_TRUE(byDefault.ok());
    EXPECT_EQ(*byDefault, platform::joinPath(platform::tempRoot(), defaultReportName(now)));
    // 10:00 UTC is already the 21st in zones far enough ahead, so the prefix stops at the tens
    // digit of the day; the length check below covers the rest of the name's shape.
    EXPECT_EQ(defaultReportName(now).rfind("collector-report-2026122", 0), 0u);
    EXPECT_EQ(defaultReportName(now).size(), std::string("collector-report-20261220-100000.html").size());
}

TEST(ReportFile, WrittenWholeOverAnOldReportAndNothingLeftOnFailure) {
    testfix::ScratchDir dir;
    history::memberHistory h;
    h.kinds = {"battle"};
    h.labels = {"Battle"};
    const std::string path = dir / "report.html";
    // Puts an old report in place, so that the comparison below shows it was replaced completely.
    ASSERT_TRUE(platform::replaceWhole(dir.path, "report.html", ".x", ".tmp", "old").ok());
    ASSERT_TRUE(writeReportFile(path, h).ok());
    Result<std::string> written = platform::readFile(path, 1 << 20);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, reportPage(h));
    Result<std::vector<std::string>> names = platform::listDir(dir.path);
    ASSERT_TRUE(names.ok());
    // The exact list shows that no temporary file stays beside the report.
    EXPECT_EQ(*names, std::vector<std::string>{"report.html"});

    // A folder that is not there: an error, and no file anywhere.
    Status missing = writeReportFile(dir / "gone/report.html", h);
    EXPECT_FALSE(missing.ok());
    // The failed write must neither create the missing folder nor leave a temporary file here, so
    // the list is the same as before.
    names = platform::listDir(dir.path);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::vector<std::string>{"report.html"});
}

}  // namespace
}  // namespace cv::report::file_test
