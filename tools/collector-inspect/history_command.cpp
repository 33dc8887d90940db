// history: the member's history in a collector state folder (the folder that holds
// "member-v1"), read-only, as JSON lines: each scope followed by its battles (newest first), then
// the battles per day, then every file that did not read. For support and scripts.
#include <span>
#include <string>

#include "collector/desktop/member_history_options.h"
#include "collector/history/history_json.h"
#include "collector/history/member_history.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

int historyCommand(std::span<const std::string> args) {
    if (args.size() != 1) return kExitUsage;
    flight::memberFlightEvidence flights;
    Result<history::memberHistory> built = history::buildHistory(args[0], desktop::memberHistoryOptions(flights));
    if (!built.ok()) return printError(built.error().text());
    history::writeHistoryLines(*built, printLine);
    return kExitOk;
}

}  // namespace

std::vector<Command> historyCommands() { return {{"history", "STATE_DIR", historyCommand}}; }

}  // namespace cv::inspect
