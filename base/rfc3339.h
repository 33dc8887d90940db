// RFC 3339 instants, always written in UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace cv {

// UTC with up to nine fractional digits, trailing zeros dropped: 2024-05-01T18:40:12.5Z.
std::string formatRfc3339(Nanos instant);
// UTC with whole seconds: 2024-05-01T18:22:05Z.
std::string formatRfc3339Seconds(std::int64_t secondsSinceEpoch);
// Any RFC 3339 instant with "Z" or a numeric offset, up to nine fractional digits.
Result<Nanos> parseRfc3339(std::string_view text);

}  // namespace cv
