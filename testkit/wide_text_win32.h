// UTF-16 text for the Windows API calls of the fixtures (testkit uses only base).
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace cv::testkit {

inline std::wstring wide(const std::string& text) {
    const std::u16string u = utf8ToUtf16(text);
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(const std::wstring& text) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace cv::testkit
