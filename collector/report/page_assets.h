// The page's own script and style, the only ones its policy allows. The script switches the
// language: every element with a "data-el" attribute trades its text with it, every one with
// "data-el-title" its title, and the switch button reads "ΕΛ" in English and "EN" in Greek.
#pragma once

#include <string_view>

namespace cv::report {

std::string_view pageScript();
std::string_view pageStyle();

}  // namespace cv::report
