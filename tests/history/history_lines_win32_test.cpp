// The Windows build reads the same history as the native build from the same folder: the folder
// the native build's worker test kept (with a damaged file), and the lines it printed for it.
#include <gtest/gtest.h>

#include <string>

#include "collector/desktop/member_history_options.h"
#include "collector/history/history_json.h"
#include "collector/history/member_history.h"
#include "collector/platform/platform.h"
#include "tests/wine_path.h"

namespace cv::history::lines_wine_test {
namespace {

using testfix::wineName;

TEST(HistoryLinesWine, TheNativeLinesForTheSameFolder) {
    const std::string fixture = wineName(CV_NATIVE_HISTORY_FIXTURE);
    Result<std::string> expected = platform::readFile(platform::joinPath(fixture, "native.jsonl"), 16 << 20);
    ASSERT_TRUE(expected.ok()) << fixture << ": " << expected.error().text()
                               << " (the native tests make it: history_history_worker_test in the native build, "
                                  "whose folder scripts/test-windows passes as CV_NATIVE_BUILD_DIR)";
    flight::memberFlightEvidence flights;
    Result<memberHistory> built =
        buildHistory(platform::joinPath(fixture, "state"), desktop::memberHistoryOptions(flights));
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ(built->damaged.size(), 1u);
    EXPECT_EQ(historyJsonLines(*built), *expected);
}

}  // namespace
}  // namespace cv::history::lines_wine_test
