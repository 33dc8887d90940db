// The member's history as JSON lines, for support and scripts: one line per scope, per battle
// (newest first within its scope), per day and per damaged file, each a compact object whose
// first member "line" names what it is ("scope", "battle", "day", "damaged").
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "collector/history/history_records.h"

namespace cv::history {

// Writes each line without its newline to `line`, in the model's order: the scopes, each
// followed by its battles, then the days, then the damaged files.
void writeHistoryLines(const memberHistory& history, const std::function<void(std::string_view)>& line);

// The same, joined with a newline after every line.
std::string historyJsonLines(const memberHistory& history);

}  // namespace cv::history
