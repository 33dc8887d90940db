// An instant as the window writes it for the member: local time, YYYY-MM-DD HH:MM in English and
// DD/MM/YYYY HH:MM in Greek.
#pragma once

#include <string>

#include "base/clock.h"

namespace cv::desktop {

std::string localStamp(Nanos instant, bool greek);

// The local calendar day and month of an instant: "YYYY-MM-DD" and "YYYY-MM".
std::string localDay(Nanos instant);
std::string localMonth(Nanos instant);

}  // namespace cv::desktop
