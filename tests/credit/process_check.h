// Whether a process started by a stand-in probe is still running, for tests that require that a
// killed probe leaves nothing behind.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>
#include <fstream>
#endif

namespace cv::credittest {

// True when the process is gone (or only a zombie waiting for its parent) within `waitMs`.
inline bool processGone(long long pid, int waitMs = 3000) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return true;
    const bool gone = WaitForSingleObject(h, static_cast<DWORD>(waitMs)) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
#else
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        if (stat >> pidText >> name >> state && state == "Z") return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#endif
}

}  // namespace cv::credittest
