/*
 * Takes the arguments from the wide command line, not argv, and keeps stdout newlines single
 * bytes.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/wide_command_line.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {

std::vector<std::string> commandLine(int, char**) {
    _setmode(_fileno(stdout), _O_BINARY);
    return wideCommandLineArguments();
}

}  // namespace cv::inspect
