#include "collector/desktop/member_credentials.h"
#include "collector/platform/user_protection.h"

namespace cv::desktop {

// Where the system has no per-user data-protection service nothing can be protected or opened,
// and "Remember key" cannot be used.
Result<std::vector<std::uint8_t>> memberDPAPI(std::span<const std::uint8_t> input, dpapiDirection direction) {
    if (input.empty() || input.size() > kMaxProtectedBytes) return Error(kErrInvalidDPAPIInput);
    std::optional<std::vector<std::uint8_t>> output =
        platform::userDataProtection(input,
                                     direction == dpapiDirection::protect ? platform::protectionDirection::protect
                                                                          : platform::protectionDirection::unprotect,
                                     kMaxProtectedBytes);
    if (!output) return Error(kErrProtectionUnavailable);
    return std::move(*output);
}

}  // namespace cv::desktop
