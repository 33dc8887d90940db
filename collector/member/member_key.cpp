/*
 * Takes the member number out of a device key, refusing any text that departs from the exact form.
 * The number is returned as text, which openMemberQueueBuild uses as a folder name.
 */
#include "collector/member/member_key.h"

#include <cstdint>
#include <limits>

#ifndef CV_MEMBER_KEY_PREFIX
#error "CV_MEMBER_KEY_PREFIX must be defined by the build"
#endif

namespace cv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string_view memberKeyPrefix() { return CV_MEMBER_KEY_PREFIX; }

Result<std::string> memberOwner(std::string_view key) {
    const Error invalidKey("invalid member key");
    const std::string_view prefix = memberKeyPrefix();
    // The length test comes first so that reading the character after the prefix stays within the
    // text.
    if (key.size() <= prefix.size() + 1 || key.substr(0, prefix.size()) != prefix || key[prefix.size()] != '.') {
        return invalidKey;
    }
    std::string_view rest = key.substr(prefix.size() + 1);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return invalidKey;
    const std::string_view number = rest.substr(0, dot);
    const std::string_view secret = rest.substr(dot + 1);
    // Refusing a leading zero gives each number one spelling and so one owner folder: "7" passes,
    // "07" does not.
    if (number.empty() || number.size() > 19 || number[0] == '0') return invalidKey;
    for (char c : number) {
        if (!isDigit(c)) return invalidKey;
    }
    if (secret.size() != 64) return invalidKey;
    for (char c : secret) {
        if (!isLowerHex(c)) return invalidKey;
    }
    // Nineteen digits may still exceed the largest signed 64-bit value.
    std::uint64_t value = 0;
    // Nineteen digits reach at most 9999999999999999999, which still fits an unsigned 64-bit
    // value, so the sum cannot wrap before it is compared.
    for (char c : number) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error("invalid member owner");
    }
    return std::string(number);
}

}  // namespace cv
