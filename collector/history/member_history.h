// The member's history as the state folder holds it: every tracking scope, every battle in it
// (newest first) with what became of each kind of its evidence, the flights whose journals are
// still on disk, and the battles per day. Built read-only through the collector's own readers:
// nothing is opened for writing, no lock is taken, and a collector may be running beside it.
// The member key and the protected connection are never read. The product's options come from
// memberHistoryOptions (collector/desktop/member_history_options.h).
#pragma once

#include <string>

#include "base/result.h"
#include "collector/history/history_records.h"

namespace cv::history {

// The history of the state folder (the folder that holds "member-v1"). Fails only when the
// folder itself cannot be read; every file that cannot be read is listed as damaged.
Result<memberHistory> buildHistory(const std::string& stateFolder, const historyOptions& options);

}  // namespace cv::history
