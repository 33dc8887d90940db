/*
 * Checks the text length before handing it to std::regex_match, which succeeds only when the
 * pattern covers the text from end to end; both entry points apply the same limit.
 */
#include "base/text_match.h"

namespace cv {

WholeTextPattern::WholeTextPattern(const char* pattern, std::size_t maxTextBytes)
    : regex_(pattern, std::regex::ECMAScript), maxTextBytes_(maxTextBytes) {}

bool WholeTextPattern::matches(std::string_view text) const {
    if (text.size() > maxTextBytes_) return false;
    return std::regex_match(text.begin(), text.end(), regex_);
}

std::optional<std::vector<std::string>> WholeTextPattern::capture(std::string_view text) const {
    if (text.size() > maxTextBytes_) return std::nullopt;
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, regex_)) return std::nullopt;
    std::vector<std::string> groups;
    groups.reserve(m.size());
    // A skipped group still gets a slot, so group k of the pattern stays at index k.
    for (const auto& g : m) groups.push_back(g.matched ? g.str() : std::string());
    return groups;
}

}  // namespace cv
