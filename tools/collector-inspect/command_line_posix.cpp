/*
 * Copies the arguments after the program name; argc 0 gives none.
 */
#include "tools/collector-inspect/command.h"

namespace cv::inspect {

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace cv::inspect
