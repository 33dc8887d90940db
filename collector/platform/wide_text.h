// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 (wchar_t) for the API.
// The one conversion every Windows source of the collector and its tools uses. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace cv::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's wchar_t is UTF-16");

// UTF-8 to UTF-16; invalid sequences become U+FFFD. Written straight into the result, so that a
// secret converted for an API call leaves no copy of its own behind.
inline std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!decodeNextUtf8(text, pos, cp)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return out;
}

// widen, but empty for text that is not valid UTF-8: a malformed URL or header line reaches no
// API at all.
inline std::wstring widenValid(std::string_view text) { return validUtf8(text) ? widen(text) : std::wstring(); }

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view text) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace cv::platform
