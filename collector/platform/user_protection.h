// The current user's data protection: bytes sealed so that only the same user on the same machine
// can open them again (DPAPI on Windows). Other systems have no such service; there every call
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cv::platform {

enum class protectionDirection { protect, unprotect };

// Seals or opens `input`, never with a dialog, scoped to the current user, without entropy.
// Nothing when the service is missing, refuses, or gives no bytes or more than `outputLimit`.
// The service's own output buffer is zeroed before it is given back.
std::optional<std::vector<std::uint8_t>> userDataProtection(std::span<const std::uint8_t> input,
                                                            protectionDirection direction, std::size_t outputLimit);

}  // namespace cv::platform
