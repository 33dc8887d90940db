/*
 * Appends page markup carrying both languages, passing the two texts through appendHtml and the
 * tag and attributes through unchanged.
 */
#include "collector/report/bilingual.h"

#include "collector/report/html_text.h"

namespace cv::report {

void appendBilingual(std::string& out, std::string_view tag, std::string_view attributes, std::string_view English,
                     std::string_view Greek) {
    out += '<';
    out += tag;
    out += attributes;
    // The leading space parts data-el from the tag, as `attributes` may be empty.
    out += " data-el=\"";
    appendHtml(out, Greek);
    out += "\">";
    appendHtml(out, English);
    out += "</";
    out += tag;
    out += '>';
}

void appendBilingualTitle(std::string& out, std::string_view English, std::string_view Greek) {
    out += " title=\"";
    appendHtml(out, English);
    out += "\" data-el-title=\"";
    appendHtml(out, Greek);
    out += '"';
}

}  // namespace cv::report
