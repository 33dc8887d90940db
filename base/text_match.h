// Whole-text regular expression matching: the pattern must match all of the text.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class WholeTextPattern {
public:
    // The standard library's matcher recurses once per character and would overflow the stack on
    // long outside texts, so a text longer than `maxTextBytes` never matches.
    static constexpr std::size_t kDefaultMaxTextBytes = 1024;

    explicit WholeTextPattern(const char* pattern, std::size_t maxTextBytes = kDefaultMaxTextBytes);
    bool matches(std::string_view text) const;
    // On a match: the whole text followed by each group (empty for a group that took no part).
    std::optional<std::vector<std::string>> capture(std::string_view text) const;

private:
    std::regex regex_;
    std::size_t maxTextBytes_;
};

}  // namespace cv
