// Coordinates of the page's drawings, written with one decimal from an integer count of tenths,
// so that every build writes the same bytes for the same drawing.
#pragma once

#include <string>

namespace cv::report {

void appendTenths(std::string& out, double value);

}  // namespace cv::report
