#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tools/collector-console/console_host.h"

namespace cv::console {

namespace {

// A signal handler can reach nothing but process-wide data; it only writes one byte to this
// pipe, which the watch thread reads. -1 while no watch exists.
volatile sig_atomic_t signalPipe = -1;

void onSignal(int) {
    const int saved = errno;
    const int fd = signalPipe;
    if (fd >= 0) {
        const char byte = 's';
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string currentDir() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

void shareAllocatorPool() {
#if defined(__GLIBC__)
    // glibc otherwise adds an arena per thread that allocates while the others hold theirs (up to
    // eight per core); each keeps its own free pages. Must run before a second thread starts.
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void dropEnvironmentVariable(const std::string& name) { ::unsetenv(name.c_str()); }

struct interruptWatch::state {
    int readEnd = -1;
    int writeEnd = -1;
    std::thread thread;
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

interruptWatch::interruptWatch(std::function<void()> onStop) : state_(std::make_unique<state>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // without a pipe the signals keep their default
    state_->readEnd = fds[0];
    state_->writeEnd = fds[1];
    signalPipe = fds[1];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &state_->previousInt);
    ::sigaction(SIGTERM, &action, &state_->previousTerm);
    // A reader of the output that goes away must not end the run in the middle of a step; the
    // lines are then lost, the work goes on until a stop is asked for.
    ::signal(SIGPIPE, SIG_IGN);

    state_->thread = std::thread([readEnd = fds[0], onStop = std::move(onStop)] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(readEnd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == 'q') return;
            onStop();
        }
    });
}

interruptWatch::~interruptWatch() {
    if (state_->writeEnd < 0) return;
    ::sigaction(SIGINT, &state_->previousInt, nullptr);
    ::sigaction(SIGTERM, &state_->previousTerm, nullptr);
    signalPipe = -1;
    const char quit = 'q';
    while (::write(state_->writeEnd, &quit, 1) < 0 && errno == EINTR) {
    }
    if (state_->thread.joinable()) state_->thread.join();
    ::close(state_->readEnd);
    ::close(state_->writeEnd);
}

}  // namespace cv::console
