/*
 * Copies argv past the program name; an argc of 0 gives an empty list.
 */
#include "tools/collector-report/command_line.h"

namespace cv::reportTool {

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace cv::reportTool
