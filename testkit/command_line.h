// Windows command lines for tests that start programs: CreateProcessW takes one string, which
// the child splits again with CommandLineToArgvW's rules.
#pragma once

#include <string>

namespace cv::testkit {

// Appends `arg` to `line`, quoted so that CommandLineToArgvW gives it back unchanged.
void appendQuotedArgument(std::u16string& line, const std::u16string& arg);

}  // namespace cv::testkit
