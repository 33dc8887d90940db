// Writes the member history of history_plan.h under the plan's root with the collector's own
// code, as scripts/history-fixture does to remake tests/upgrade/state.
#pragma once

#include <string>

#include "base/result.h"

namespace cv::historytest {

// The history's state folder, game folder and replays, written afresh; gives the scope folder.
Result<std::string> writeHistory();

}  // namespace cv::historytest
