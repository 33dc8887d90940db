// Unicode properties from tables generated at build time from Debian's unicode-data.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// Two-letter general category ("Lu", "Nd", "Cn" for unassigned).
std::string_view generalCategory(char32_t codePoint);
bool isWhiteSpace(char32_t codePoint);
// Simple case folding (CaseFolding.txt statuses C and S).
char32_t simpleFold(char32_t codePoint);
// Valid UTF-8 texts equal under simple case folding; invalid UTF-8 never equals.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace cv
