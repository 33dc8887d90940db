// A trace that cannot be written is a failure: exit status 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "golden_trace.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(CreditscanProcess, TraceWriteFailureExitsTwo) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const fs::path dir = fs::temp_directory_path() / "creditscan-write-failure";
    // The folder name is fixed, so leftovers of an interrupted run have to go first.
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child starts.
    std::ofstream(dir / "data" / "ecshashes.json", std::ios::binary) << cv::testkit::unitHashMapsJson();
    const std::string replay = (dir / "completed.wrpl").string();
    ASSERT_TRUE(cv::testkit::writeFileBytes(replay, probe_test::goldenBattle().replay()).ok());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Writes to /dev/full fail with "no space left", which makes standard output fail in the
    // child.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child finds data/ecshashes.json relative to its working directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::string program = CV_CREDITSCAN;
    char* argv[] = {program.data(), const_cast<char*>(replay.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, 0 on success.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child was not ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    fs::remove_all(dir);
}

}  // namespace
