#include "collector/desktop/local_stamp.h"

#include <cstdio>

#include "collector/platform/local_time.h"

namespace cv::desktop {

std::string localStamp(Nanos instant, bool greek) {
    const platform::LocalTime t = platform::localTime(instant);
    char buffer[40];
    if (greek) {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
    } else {
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    }
    return buffer;
}

std::string localDay(Nanos instant) {
    const platform::LocalTime t = platform::localTime(instant);
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buffer;
}

std::string localMonth(Nanos instant) {
    const platform::LocalTime t = platform::localTime(instant);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d", t.year, t.month);
    return buffer;
}

}  // namespace cv::desktop
