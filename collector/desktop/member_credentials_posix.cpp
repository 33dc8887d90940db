#include "collector/desktop/member_credentials.h"

namespace cv::desktop {

// There is no per-user data-protection service here, so nothing can be protected or opened and
// "Remember key" cannot be used.
Result<std::vector<std::uint8_t>> memberDPAPI(std::span<const std::uint8_t> input, dpapiDirection) {
    if (input.empty() || input.size() > kMaxProtectedBytes) return Error(kErrInvalidDPAPIInput);
    return Error(kErrProtectionUnavailable);
}

}  // namespace cv::desktop
