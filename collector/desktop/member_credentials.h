// The member connection (nickname, member device key, squadron tag) and the protected file that
// keeps it for the same Windows user. The key is a secret: it never appears in an error text and
// never reaches a file in clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_match.h"
#include "collector/desktop/member_connection.h"

namespace cv::desktop {

inline constexpr std::string_view kConnectionFile = "member-connection-v1.dpapi";
inline constexpr std::string_view kConnectionTempPrefix = ".member-connection-";
inline constexpr std::string_view kConnectionTempSuffix = ".tmp";
// Bounds of the protected file and of the protection service's input and output.
inline constexpr std::size_t kMaxProtectedBytes = 16384;
// Bound of the JSON plain text inside the protected file.
inline constexpr std::size_t kMaxConnectionPlainBytes = 1024;

// "^-[A-Za-z0-9_]{1,16}-$"
const WholeTextPattern& memberHUDTagRE();

// A member key, a nickname that passes validMemberAlias, and an empty or well-formed tag.
bool validMemberConnection(std::string_view player, std::string_view key, std::string_view hudTag);
bool validMemberConnection(const memberConnection& connection);

// The protection service as the store sees it: bytes in, bytes out. The unprotect direction
// gives plain text, which the store wipes after use.
using protectFunction =
    std::function<Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t> input)>;

// Errors: examine errors as they are (notExist() for a missing file), "invalid encrypted
// connection", read errors, the unprotect function's error, "invalid member connection".
Result<memberConnection> loadMemberConnection(const std::string& stateDir, const protectFunction& unprotect);
// The connection in the unprotected plain text, which the caller wipes: "invalid member
// connection" for more than kMaxConnectionPlainBytes, bad JSON or an invalid connection.
Result<memberConnection> connectionOf(std::span<const std::uint8_t> plain);

// Replaces the protected file whole through a ".member-connection-*.tmp" file. Errors:
// "invalid member connection" (also for a connection whose JSON form is longer than
// kMaxConnectionPlainBytes, which loading would refuse), the protect function's error,
// "invalid protected connection", file errors (the saved file is then unchanged).
Status saveMemberConnection(const std::string& stateDir, const memberConnection& connection,
                            const protectFunction& protect);

// Removes the protected file; a missing file is success.
Status forgetMemberConnection(const std::string& stateDir);

// The Windows data-protection service for the current user. Errors: "invalid DPAPI input",
// "Windows credential protection unavailable" (always so where the service does not exist).
enum class dpapiDirection { protect, unprotect };
Result<std::vector<std::uint8_t>> memberDPAPI(std::span<const std::uint8_t> input, dpapiDirection direction);
Result<std::vector<std::uint8_t>> protectMember(std::span<const std::uint8_t> input);
Result<std::vector<std::uint8_t>> unprotectMember(std::span<const std::uint8_t> input);

// The error texts, shared with the platform pieces.
inline constexpr const char* kErrInvalidDPAPIInput = "invalid DPAPI input";
inline constexpr const char* kErrProtectionUnavailable = "Windows credential protection unavailable";

}  // namespace cv::desktop
