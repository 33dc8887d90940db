// The member device key: the one credential of a member. Its text is a secret; nothing here
// puts it into an error text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace cv {

// The key's scheme prefix, a build setting that must match the site.
std::string_view memberKeyPrefix();

// The member number inside a key of the form prefix "." number "." 64 lowercase hex digits, as
// text. Errors: "invalid member key" (not of that form), "invalid member owner" (the number does
// not fit a signed 64-bit integer).
Result<std::string> memberOwner(std::string_view key);

}  // namespace cv
