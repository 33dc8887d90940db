/*
 * Takes the arguments from the wide command line, ignoring argc and argv, and puts stdout and
 * stderr in binary mode.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "base/wide_command_line.h"
#include "creditscan/main/console.h"

namespace cs::probe {

std::vector<std::string> commandLineArguments(int, char**) { return cv::wideCommandLineArguments(); }

void binaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace cs::probe
