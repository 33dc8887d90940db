// A Linux path as a program under Wine names it: the whole Linux file system is drive Z:. The
// Windows tests use it to read what the native build left in its build folder.
#pragma once

#include <string>
#include <string_view>

namespace cv::testfix {

inline std::string wineName(std::string_view path) {
    std::string out = "Z:";
    for (char c : path) out += c == '/' ? '\\' : c;
    return out;
}

}  // namespace cv::testfix
