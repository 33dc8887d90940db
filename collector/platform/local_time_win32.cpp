/*
 * Turns an instant counted from 1970 into local calendar fields by way of FILETIME and UTC,
 * keeping the fraction of a second aside because SYSTEMTIME holds only milliseconds.
 */
#include "collector/platform/local_time.h"

#include <windows.h>

namespace cv::platform {

namespace {
// FILETIME counts 100-nanosecond intervals since 1601-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;
}  // namespace

LocalTime localTime(Nanos instant) {
    Nanos secs = instant / kNanosPerSecond;
    Nanos frac = instant % kNanosPerSecond;
    // Division truncates toward zero, so instants before 1970 are moved down a second: -1 ns gives
    // 0 and -1, which become second -1 and fraction 999999999.
    if (frac < 0) {
        frac += kNanosPerSecond;
        secs -= 1;
    }
    LocalTime out;
    out.nanos = frac;
    const std::int64_t ticks = secs * 10000000LL + kFileTimeEpochOffset;
    // An instant before 1601 keeps the 1970 default fields, with only `nanos` set.
    if (ticks < 0) return out;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    // SystemTimeToTzSpecificLocalTime applies the daylight-saving rule of that date, not today's.
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return out;
    }
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    return out;
}

}  // namespace cv::platform
