/*
 * Sets a path's modification time by opening it for attribute writes and converting nanoseconds
 * into a FILETIME.
 */
#include <windows.h>

#include <string>

#include "base/utf8.h"
#include "testkit/replay_builder.h"

namespace cv::testkit {

// Windows keeps modification times in 100 ns steps since 1601; finer parts are dropped.
Status setModified(const std::string& path, Nanos modified) {
    const std::u16string u = utf8ToUtf16(path);
    // Windows wchar_t is 16 bits wide, so the UTF-16 units are copied one for one.
    const std::wstring w(u.begin(), u.end());
    // Folders open too, with backup semantics.
    HANDLE h = CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Error("set modification time " + path + ": error " + std::to_string(GetLastError()));
    }
    Nanos steps = modified / 100;
    // Rounds down for times before the epoch too: -150 ns divides to -1 and becomes -2.
    if (modified % 100 < 0) steps -= 1;
    const auto ticks = static_cast<unsigned long long>(steps + 116444736000000000LL);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const BOOL set = SetFileTime(h, nullptr, nullptr, &time);
    // Read before CloseHandle, which could replace the error code.
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!set) return Error("set modification time " + path + ": error " + std::to_string(code));
    return okStatus();
}

}  // namespace cv::testkit
