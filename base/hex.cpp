/*
 * Converts bytes and 64-bit numbers to lowercase hex text and back; both readers leave it to
 * digitValue to decide which characters count as digits.
 */
#include "base/hex.h"

namespace cv {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Uppercase letters give -1 like any other stray character, so both readers refuse "FF".
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    appendHex(out, bytes);
    return out;
}

bool bytesFromHex(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digitValue(text[2 * i]), low = digitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The high digit comes first: "a7" is 10 * 16 + 7 = 167.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::array<std::uint8_t, 32> digestBytes(std::string_view hex) {
    std::array<std::uint8_t, 32> out{};
    // A read that fails midway has already filled the first bytes, so all of them are cleared
    // again.
    if (!bytesFromHex(hex, out)) out.fill(0);
    return out;
}

std::string hexText(std::uint64_t value) {
    std::string out(16, '0');
    // Fills from the right, lowest four bits first: 255 becomes fourteen zeros and "ff".
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return out;
}

bool numberFromHex(std::string_view text, std::uint64_t& out) {
    if (text.size() != 16) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const int v = digitValue(c);
        if (v < 0) return false;
        value = value << 4 | static_cast<std::uint64_t>(v);
    }
    // Set only after all 16 digits were read, so a failure leaves `out` as it was.
    out = value;
    return true;
}

}  // namespace cv
