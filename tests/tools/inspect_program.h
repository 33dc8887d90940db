// collector-inspect run as a program, for the tests of its subcommands.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/run_program.h"

namespace cv::inspecttest {

// Runs the built collector-inspect with `args`; a run that could not start fails the test.
inline testkit::ProgramRun inspect(const std::vector<std::string>& args) {
    Result<testkit::ProgramRun> run = testkit::runProgram(CV_COLLECTOR_INSPECT, args);
    EXPECT_TRUE(run.ok()) << run.error().text();
    return run.ok() ? *run : testkit::ProgramRun{};
}

}  // namespace cv::inspecttest
