// What collector-console needs from the operating system beyond the collector's platform layer:
// its arguments, the current folder, dropping the key from its environment, and the requests to
// stop (SIGINT and SIGTERM; Ctrl+C, Ctrl+Break and closing the console on Windows).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv::console {

// The arguments as UTF-8 (the program name left out); standard output made binary where the
// platform would otherwise rewrite line ends.
std::vector<std::string> commandLine(int argc, char** argv);

// The current folder, or empty text when it cannot be had.
std::string currentDir();

// Keeps the C library's allocator to one shared pool for all threads where it would otherwise
// give each thread a pool of its own: the console's threads allocate little and rarely, and a
// pool per thread holds memory that the others cannot use.
void shareAllocatorPool();

// Removes a variable from this process's environment, so that no child program inherits it.
void dropEnvironmentVariable(const std::string& name);

// Calls `onStop` on a thread of its own for every stop request from outside, until destroyed.
// At most one may exist at a time.
class interruptWatch {
public:
    explicit interruptWatch(std::function<void()> onStop);
    ~interruptWatch();
    interruptWatch(const interruptWatch&) = delete;
    interruptWatch& operator=(const interruptWatch&) = delete;

    struct state;

private:
    std::unique_ptr<state> state_;
};

}  // namespace cv::console
