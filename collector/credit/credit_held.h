// The one error of the replay-credit path: every doubt on the way from the tracked replay to the
// probe's trace holds the battle, and callers recognise it by identity to retry later.
#pragma once

#include "base/result.h"

namespace cv::credit {

inline constexpr ErrorTag errReplayCreditHeld{"replay credit candidate held"};

}  // namespace cv::credit
