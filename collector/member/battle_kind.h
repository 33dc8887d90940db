// The evidence kind of the battle record, the root of every chain. Apart from the evidence
// table, so that the queue, which the table's senders build on, can name it too.
#pragma once

#include <string_view>

namespace cv::member {

inline constexpr std::string_view kBattleKind = "battles";

}  // namespace cv::member
