// The activity lines of the worker's held steps, shared by the worker that publishes them and by
// the history, which words a held piece of evidence as the activity view words that step.
#pragma once

#include <string_view>

namespace cv::member {

inline constexpr std::string_view kTrackingHeldLine = "Local tracking held; queue retained.";
inline constexpr std::string_view kDeliveryHeldLine = "Delivery held; queue retained.";
inline constexpr std::string_view kReceiptHeldLine = "Receipt held; queue retained.";
// The companion sender's error: a lineup, flight or expanded HUD upload is held.
inline constexpr std::string_view kOptionalEvidenceHeldLine = "Optional evidence held; base sync continues.";

}  // namespace cv::member
