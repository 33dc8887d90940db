/*
 * Starts the child with its output and error streams redirected to two temporary files, waits for
 * it, then reads the files back and removes them. Files need no reader while the child runs, so
 * large output cannot block it.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testkit/run_program.h"

extern char** environ;

namespace cv::testkit {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) {
    // mkstemp overwrites the X characters with the chosen name, so these must be writable arrays;
    // the names are used again for reading and unlinking.
    char outName[] = "/tmp/cv-run-out-XXXXXX";
    char errName[] = "/tmp/cv-run-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) return Error(std::string("mkstemp: ") + std::strerror(errno));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end in a null pointer. The strings are borrowed from program and
    // args, which outlive the spawn call.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now; the output is read later by name, from the start of
    // each file.
    close(outFd);
    close(errFd);

    ProgramRun run;
    if (rc == 0) {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, so only EINTR repeats it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal gets 128 plus the signal number, as in shells: signal 9 gives
        // 137.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = slurp(outName);
        run.err = slurp(errName);
    }
    unlink(outName);
    unlink(errName);
    // posix_spawn returns its error number directly, so the message uses rc and not errno.
    if (rc != 0) return Error(program + ": " + std::strerror(rc));
    return run;
}

}  // namespace cv::testkit
