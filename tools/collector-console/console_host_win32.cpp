#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "base/utf8.h"
#include "tools/collector-console/console_host.h"

namespace cv::console {

namespace {

std::string fromWide(const wchar_t* text) {
    return utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text)));
}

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
        default:
            return FALSE;
    }
}

}  // namespace

// argv holds the arguments in the ANSI code page, which cannot carry every folder name; the
// wide command line can.
std::vector<std::string> commandLine(int, char**) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(fromWide(wide[i]));
    LocalFree(wide);
    return out;
}

std::string currentDir() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return fromWide(buffer.c_str());
}

// The C runtime's allocator draws on the one process heap from every thread already.
void shareAllocatorPool() {}

void dropEnvironmentVariable(const std::string& name) {
    const std::u16string wide = utf8ToUtf16(name);
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr);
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
