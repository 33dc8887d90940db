// A battle's session id (16 lowercase hex digits) as a number, so that long histories can be
// counted and searched without a string per battle.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::member {

// The number the digits spell; none unless they are exactly 16 lowercase hex digits.
inline std::optional<std::uint64_t> sessionNumber(std::string_view digits) {
    if (digits.size() != 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        n = n << 4 | static_cast<std::uint64_t>(v);
    }
    return n;
}

}  // namespace cv::member
