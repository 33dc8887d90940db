// The program's arguments as UTF-8, without the program name.
#pragma once

#include <string>
#include <vector>

namespace cv::reportTool {

std::vector<std::string> commandLine(int argc, char** argv);

}  // namespace cv::reportTool
