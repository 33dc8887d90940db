// UTF-8 validation and decoding, and UTF-16 conversion for the Windows API boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

bool validUtf8(std::string_view bytes);
// Decodes the code point that starts at `pos` and moves `pos` past it. On an invalid sequence
// returns false and moves `pos` past its maximal invalid subpart (the bytes one U+FFFD replaces).
// `pos` must be below bytes.size().
bool decodeNextUtf8(std::string_view bytes, std::size_t& pos, char32_t& codePoint);
// Decodes valid UTF-8 into code points; the caller checks validity first.
std::vector<char32_t> decodeUtf8(std::string_view bytes);
void appendUtf8(std::string& out, char32_t codePoint);
// Invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view bytes);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace cv
