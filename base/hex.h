// Lowercase hexadecimal text of bytes and numbers, and back: digests and keys are held as bytes
// and written as the text the files and messages carry.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cv {

// Appends each byte as two lowercase hex digits.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);
std::string hexText(std::span<const std::uint8_t> bytes);
// Exactly 2 digits per byte of `out`, lowercase; false for anything else (`out` is then unspecified).
bool bytesFromHex(std::string_view text, std::span<std::uint8_t> out);

// A SHA-256 digest's 64 digits as bytes; zeros for any other text, which no real digest is.
std::array<std::uint8_t, 32> digestBytes(std::string_view hex);

// A 64-bit number as 16 lowercase hex digits, and back (exactly 16 digits).
std::string hexText(std::uint64_t value);
bool numberFromHex(std::string_view text, std::uint64_t& out);

}  // namespace cv
