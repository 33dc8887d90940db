/*
 * Makes a policy source by turning the hex text of a SHA-256 back into raw bytes and encoding
 * those in base64, then joins the sources for script and style with fixed directives.
 */
#include "collector/report/page_policy.h"

#include <cstdint>

#include "base/sha256.h"

namespace cv::report {

namespace {

// Takes 0-9 and a-f only: 'c' gives 12, while 'C' would give -20.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    // One or two bytes are left over. A 32-byte digest makes ten groups of three and leaves two,
    // so it ends in three characters and one '=', 44 in all.
    if (i < bytes.size()) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string hashSource(std::string_view bytes) {
    const std::string hex = sha256Hex(bytes);
    std::string digest;
    // Two hex digits make one byte: "3f" gives 3 * 16 + 15 = 63.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        digest += static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1]));
    }
    return "'sha256-" + base64(digest) + "'";
}

std::string pagePolicy(std::string_view script, std::string_view style) {
    // Only directives a <meta> policy honours, so the browser has nothing to warn about.
    return "default-src 'none'; script-src " + hashSource(script) + "; style-src " + hashSource(style) +
           "; base-uri 'none'; form-action 'none'";
}

}  // namespace cv::report
