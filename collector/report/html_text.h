// Text placed into an HTML page, in element content and in quoted attribute values alike: the
// five characters that could end or open markup become character references, control characters
// and invalid UTF-8 become U+FFFD, so no outside text can add an element, an attribute or a script.
#pragma once

#include <string>
#include <string_view>

namespace cv::report {

void appendHtml(std::string& out, std::string_view text);
std::string htmlText(std::string_view text);

}  // namespace cv::report
