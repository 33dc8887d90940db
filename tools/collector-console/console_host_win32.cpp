#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/wide_command_line.h"
#include "collector/platform/wide_text.h"
#include "tools/collector-console/console_host.h"

namespace cv::console {

namespace {

// The console control handler runs on a thread of the system's and reaches nothing but
// process-wide data: the one watch's callback, null while no watch exists.
std::function<void()>* controlCallback = nullptr;

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (controlCallback != nullptr) (*controlCallback)();
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

std::vector<std::string> commandLine(int, char**) {
    _setmode(_fileno(stdout), _O_BINARY);
    return wideCommandLineArguments();
}

std::string currentDir() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return platform::narrow(buffer);
}

// The C runtime's allocator draws on the one process heap from every thread already.
void shareAllocatorPool() {}

void dropEnvironmentVariable(const std::string& name) {
    SetEnvironmentVariableW(platform::widen(name).c_str(), nullptr);
}

struct interruptWatch::state {
    std::function<void()> onStop;
};

interruptWatch::interruptWatch(std::function<void()> onStop) : state_(std::make_unique<state>()) {
    state_->onStop = std::move(onStop);
    controlCallback = &state_->onStop;
    SetConsoleCtrlHandler(onControl, TRUE);
}

interruptWatch::~interruptWatch() {
    SetConsoleCtrlHandler(onControl, FALSE);
    controlCallback = nullptr;
}

}  // namespace cv::console
