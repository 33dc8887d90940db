// Battles, kills and losses per local day over the whole history, as inline SVG: a bar per day
// with battles, the kills and losses as lines, each day's figures in its bar's title.
#pragma once

#include <span>
#include <string>

#include "collector/history/member_history.h"

namespace cv::report {

// Days beyond this many before the newest are left out of the drawing (a clock set far back
// would otherwise squeeze the real ones into a pixel).
inline constexpr long kMaxChartDays = 3660;

void appendDayChart(std::string& out, std::span<const history::dayTotals> days);

}  // namespace cv::report
