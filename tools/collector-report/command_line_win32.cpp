#include "base/wide_command_line.h"
#include "tools/collector-report/command_line.h"

namespace cv::reportTool {

// argv is in the ANSI code page; the wide command line carries every folder name.
std::vector<std::string> commandLine(int, char**) { return wideCommandLineArguments(); }

}  // namespace cv::reportTool
