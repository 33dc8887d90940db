// What the crash tests share: the subject runs in a child process, this very test program
// started again with only the child's test selected, and is killed with SIGKILL at a random
// moment after it said it is ready. POSIX only.
#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace cv::testfix {

// This test program's own path.
inline std::string selfProgram() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

struct crashChild {
    std::string program;        // the test program, selfProgram()
    std::string test;           // the child's test, e.g. "RollingCrash.ChildRecorder"
    std::string readyVariable;  // names the pipe end on which the child writes one byte when ready
    std::string who;            // the child in failure messages, e.g. "recorder"
};

// Starts the child with `env` ("NAME=value" entries) added to this process's environment and its
// standard output on /dev/null, waits for its ready byte and then `delay()` microseconds (not
// called when the child ended first), kills it and reaps it. Fails unless the child was ready
// and died of the kill.
inline void killChild(const crashChild& child, const std::vector<std::string>& env,
                      const std::function<useconds_t()>& delay) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    vars.push_back(child.readyVariable + "=" + std::to_string(pipeFds[1]));
    std::vector<char*> envp;
    for (std::string& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = child.program;
    std::string filter = "--gtest_filter=" + child.test;
    char* argv[] = {program.data(), filter.data(), nullptr};

    // posix_spawn, not fork: copying a sanitised process's page tables costs more than many of
    // the runs between two kills.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) close(pipeFds[0]);
    ASSERT_EQ(spawned, 0) << "could not start the " << child.who;

    char byte = 0;
    const ssize_t got = read(pipeFds[0], &byte, 1);
    close(pipeFds[0]);
    if (got == 1) usleep(delay());
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(got, 1) << child.who << " ended before it was ready";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << child.who << " ended on its own with status " << status;
}

}  // namespace cv::testfix
#endif
