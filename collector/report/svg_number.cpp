/*
 * Rounds a value to whole tenths and writes it in decimal; a non-finite value becomes 0, and -0.04
 * gives "0", not "-0".
 */
#include "collector/report/svg_number.h"

#include <cmath>

namespace cv::report {

void appendTenths(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    long long tenths = std::llround(value * 10);
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    out += std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + tenths % 10);
    }
}

}  // namespace cv::report
