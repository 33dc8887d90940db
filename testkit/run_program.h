// Runs a program to its end for tests of command-line tools, capturing its output.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace cv::testkit {

struct ProgramRun {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` with `args` (no shell involved) and waits for it, in `workDir` when it is not
// empty. Fails only when the program cannot be started.
Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir = {});

}  // namespace cv::testkit
