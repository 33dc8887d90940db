// What the window tests need to drive collector.exe from outside, as a member's desktop would:
// the program started with its own LOCALAPPDATA, its windows found by class and process, the
// controls read back, and a picture of the window written as PNG.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cv::window {

std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& text);
// A path of the Linux host as Wine's Z: drive shows it.
std::wstring hostPath(const std::string& unixPath);

// One collector.exe with LOCALAPPDATA set to `appData`; killed if still running when destroyed.
class collectorProcess {
public:
    collectorProcess(const std::wstring& exe, const std::filesystem::path& appData);
    ~collectorProcess();
    collectorProcess(const collectorProcess&) = delete;
    collectorProcess& operator=(const collectorProcess&) = delete;

    bool started() const { return info_.hProcess != nullptr; }
    DWORD pid() const { return info_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when it has not ended within `millis`.
    DWORD wait(DWORD millis);

private:
    PROCESS_INFORMATION info_{};
};

// The first visible top-level window of `pid` with this class, waiting up to `millis`.
HWND findWindowOf(DWORD pid, const std::wstring& className, DWORD millis);

std::wstring classOf(HWND hwnd);
std::string textOf(HWND hwnd);  // WM_GETTEXT, UTF-8
void setText(HWND hwnd, const std::string& text);
// A control's rectangle in its parent's client coordinates.
RECT placeOf(HWND control);
// Every child of `parent` in Z order (creation order for these controls).
std::vector<HWND> childrenOf(HWND parent);

// Polls `done` every 50 ms until it holds or `millis` pass; gives the last answer.
template <typename F>
bool waitUntil(F done, DWORD millis) {
    const ULONGLONG end = GetTickCount64() + millis;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
}

// The window's client area as the screen shows it, written as an RGB PNG. Gives false when
// the screen could not be read.
bool saveClientPng(HWND hwnd, const std::filesystem::path& file);
// The colour of one client pixel as the screen shows it.
COLORREF clientPixel(HWND hwnd, int x, int y);

}  // namespace cv::window
