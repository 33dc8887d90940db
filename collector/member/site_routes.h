// The site's member routes: battle records on their own route, every companion kind on the
// evidence prefix followed by its name.
#pragma once

#include <string_view>

namespace cv::member {

inline constexpr std::string_view kBattlesPath = "/wp-json/cv-wt/v1/member/battles";
inline constexpr std::string_view kEvidencePathPrefix = "/wp-json/cv-wt/v1/member/";

}  // namespace cv::member
