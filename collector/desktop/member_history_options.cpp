/*
 * Gathers independent settings into one value. The replay-credit switch is read once per call, so
 * options built earlier keep the value they were given.
 */
#include "collector/desktop/member_history_options.h"

#include "collector/credit/credit_sender.h"
#include "collector/desktop/member_desktop_text.h"
#include "collector/desktop/member_parts.h"

namespace cv::desktop {

history::historyOptions memberHistoryOptions(flight::memberFlightEvidence& flights) {
    history::historyOptions options;
    options.kinds = memberEvidenceTable(flights);
    // Captures nothing, so the function stays valid after this call returns.
    options.wording = [](std::string_view line) {
        desktopLine shown = memberDesktopLine(line);
        return history::lineWording{std::move(shown.English), std::move(shown.Greek)};
    };
    options.replayCredit = credit::replayCreditEnabled();
    return options;
}

}  // namespace cv::desktop
