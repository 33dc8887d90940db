// One flight drawn as inline SVG: altitude and true airspeed over the flight's time, each HUD
// kill, loss and crash marked where it happened (its names in the mark's title), followed by the
// same marks as a list in text.
#pragma once

#include <string>

#include "collector/history/member_history.h"

namespace cv::report {

void appendFlightDrawing(std::string& out, const history::flightTrace& flight);

// "m:ss" (or "h:mm:ss") of a non-negative duration.
std::string elapsedText(Nanos elapsed);

}  // namespace cv::report
