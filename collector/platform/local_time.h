// Local wall-clock time, for texts that the member reads and for file names that carry the
// local time of their creation.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace cv::platform {

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t nanos = 0;  // 0..999999999
};

// The instant in the user's time zone, daylight saving included.
LocalTime localTime(Nanos instant);

}  // namespace cv::platform
