#include "collector/platform/local_time.h"

#include <ctime>

namespace cv::platform {

LocalTime localTime(Nanos instant) {
    Nanos secs = instant / kNanosPerSecond;
    Nanos frac = instant % kNanosPerSecond;
    if (frac < 0) {
        frac += kNanosPerSecond;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm parts{};
    LocalTime out;
    out.nanos = frac;
    // Without zone data the time is shown in UTC rather than not at all.
    if (localtime_r(&t, &parts) == nullptr && gmtime_r(&t, &parts) == nullptr) return out;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return out;
}

}  // namespace cv::platform
