// The child runner on POSIX: posix_spawn into a process group of its own, so that the time
// limit and an overfull output kill the program and everything it started in one signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "collector/platform/child_process.h"

extern char** environ;

namespace cv::platform {

namespace {

using steady = std::chrono::steady_clock;

Error startError(const std::string& program, int err) { return Error("start " + program + ": " + std::strerror(err)); }

class fdCloser {
public:
    explicit fdCloser(int fd) : fd_(fd) {}
    ~fdCloser() { reset(); }
    fdCloser(const fdCloser&) = delete;
    fdCloser& operator=(const fdCloser&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Kills the whole group (the program and whatever it started), then reaps the program. The
// program is reaped only after the group signal, so its id cannot have been reused meanwhile.
int killAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// True once the program has ended; it stays a zombie (not reaped) until killAndReap.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

}  // namespace

Result<childOutcome> runChild(const childLaunch& launch, const outputSink& sink) {
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return startError(launch.program, errno);
    fdCloser readEnd(fds[0]);
    fdCloser writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, launch.workDir.c_str());
    // Nothing of the collector's beyond the output pipe reaches the probe.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = launch.program;
    std::string argument = launch.argument;
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.reset();
    if (rc != 0) return startError(launch.program, rc);

    const steady::time_point deadline = steady::now() + std::chrono::nanoseconds(launch.timeLimit);
    const int flags = ::fcntl(readEnd.get(), F_GETFL);
    ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);

    childOutcome outcome;
    std::vector<std::uint8_t> chunk(65536);
    bool pipeOpen = true;
    bool ended = false;
    for (;;) {
        const steady::time_point now = steady::now();
        if (now >= deadline) {
            outcome.end = childEnd::timedOut;
            outcome.exitCode = killAndReap(pid);
            return outcome;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // Short waits: the program's end is noticed by polling, since it may leave the pipe open
        // to something it started.
        const int wait = static_cast<int>(std::min<long long>(left, 20));
        if (pipeOpen) {
            pollfd p{readEnd.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, wait);
            if (ready > 0) {
                const ssize_t n = ::read(readEnd.get(), chunk.data(), chunk.size());
                if (n > 0) {
                    Status taken = sink(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
                    if (!taken.ok()) {
                        outcome.end = childEnd::refused;
                        outcome.refusal = taken.error();
                        outcome.exitCode = killAndReap(pid);
                        return outcome;
                    }
                    continue;
                }
                if (n == 0) pipeOpen = false;
                else if (errno != EAGAIN && errno != EINTR) pipeOpen = false;
            }
        } else {
            ::poll(nullptr, 0, wait);
        }
        if (!ended && hasEnded(pid)) {
            ended = true;
            // Whatever the program left running goes with it; its output is then complete.
            ::kill(-pid, SIGKILL);
        }
        if (ended && !pipeOpen) break;
    }
    outcome.end = childEnd::exited;
    outcome.exitCode = killAndReap(pid);
    return outcome;
}

Result<std::string> executablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace cv::platform
