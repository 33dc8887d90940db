// What the member's history is built with in the product: the whole evidence table, the
// window's texts for held lines, and the replay-credit switch as the worker reads it.
#pragma once

#include "collector/flight/flight_evidence.h"
#include "collector/history/member_history.h"

namespace cv::desktop {

// `flights` is kept by the caller and must outlive the options.
history::historyOptions memberHistoryOptions(flight::memberFlightEvidence& flights);

}  // namespace cv::desktop
