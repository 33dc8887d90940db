// A text of the page in both of the window's languages: the element shows the English and keeps
// the Greek in its "data-el" attribute for the page's switch. Both are escaped here.
#pragma once

#include <string>
#include <string_view>

namespace cv::report {

struct bilingual {
    std::string_view English;
    std::string_view Greek;
};

// <tag attributes data-el="Greek">English</tag>; `attributes` is the page's own markup (with its
// leading space), never outside text.
void appendBilingual(std::string& out, std::string_view tag, std::string_view attributes, std::string_view English,
                     std::string_view Greek);
inline void appendBilingual(std::string& out, std::string_view tag, std::string_view attributes, bilingual text) {
    appendBilingual(out, tag, attributes, text.English, text.Greek);
}

// title="English" data-el-title="Greek", with a leading space.
void appendBilingualTitle(std::string& out, std::string_view English, std::string_view Greek);

}  // namespace cv::report
