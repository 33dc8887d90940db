// The member's history as one self-contained HTML page: a summary per build and per evidence
// kind, the battles per day, every damaged file, and a table of battles per build collapsed by
// month, each battle one row (its session id a cell of its own), each evidence kind one cell,
// the flights whose journals are still on disk drawn inside their rows. English first, Greek on
// the page's switch. Nothing is loaded from elsewhere and nothing runs but the page's own script,
// under a policy that allows nothing else; every outside text is escaped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "collector/history/member_history.h"

namespace cv::report {

using pageSink = std::function<Status(std::string_view piece)>;

// Writes the page to `write` in pieces of a few tens of KiB, in order; the first failed write
// ends it with that error. The same history gives the same bytes.
Status writeReportPage(const history::memberHistory& history, const pageSink& write);

// The whole page as one text, for tests.
std::string reportPage(const history::memberHistory& history);

}  // namespace cv::report
