// Whole-text regular expression matching: the pattern must match all of the text.
#pragma once

#include <regex>
#include <string_view>

namespace cv {

class WholeTextPattern {
public:
    explicit WholeTextPattern(const char* pattern);
    bool matches(std::string_view text) const;

private:
    std::regex regex_;
};

}  // namespace cv
