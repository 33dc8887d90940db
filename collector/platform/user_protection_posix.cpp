/*
 * Gives no value for either direction, whatever the input, so callers must handle an empty result.
 */
#include "collector/platform/user_protection.h"

namespace cv::platform {

std::optional<std::vector<std::uint8_t>> userDataProtection(std::span<const std::uint8_t>, protectionDirection,
                                                            std::size_t) {
    return std::nullopt;
}

}  // namespace cv::platform
