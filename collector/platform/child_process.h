// Running one helper program as a child process: one argument, its own working folder, standard
// error discarded, standard output handed to a sink, a time limit after which it and everything
// it started are killed. The collector runs its replay probe this way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace cv::platform {

struct childLaunch {
    std::string program;   // full path of the program
    std::string argument;  // its one argument
    std::string workDir;   // its working folder
    Nanos timeLimit = seconds(30);
};

// Receives the child's standard output as it arrives. A refusal ends the run: the child and
// everything it started are killed.
using outputSink = std::function<Status(std::span<const std::uint8_t> bytes)>;

enum class childEnd {
    exited,    // the program ended by itself (exitCode says how)
    timedOut,  // killed when the time limit passed
    refused,   // killed because the sink refused output (refusal holds the sink's error)
};

struct childOutcome {
    childEnd end = childEnd::exited;
    // The exit status; on POSIX a program ended by a signal gives 128 + the signal number.
    int exitCode = -1;
    std::optional<Error> refusal;
};

// Starts the program and waits for it, at most launch.timeLimit. Only a failure to start it (or to
// set up its pipes and containment) is an error. When it returns, no process it started runs on.
Result<childOutcome> runChild(const childLaunch& launch, const outputSink& sink);

// Quotes one argument by the rules Windows programs use to split their command line
// (CommandLineToArgvW and the C runtime), so that the program reads it back unchanged.
std::string quoteWindowsArgument(std::string_view argument);

// The full path of this program's own executable file.
Result<std::string> executablePath();

}  // namespace cv::platform
