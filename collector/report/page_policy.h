// The page's content security policy: nothing is loaded and nothing runs but the page's own
// script and style, each allowed by the SHA-256 of its exact bytes.
#pragma once

#include <string>
#include <string_view>

namespace cv::report {

// "'sha256-" + the base64 of the SHA-256 of `bytes` + "'", as a policy source.
std::string hashSource(std::string_view bytes);

// The policy for a page whose only script and style are these bytes.
std::string pagePolicy(std::string_view script, std::string_view style);

}  // namespace cv::report
