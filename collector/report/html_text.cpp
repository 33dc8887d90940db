/*
 * Escapes text in one pass, ASCII byte by byte and longer sequences through the UTF-8 decoder,
 * appending to the caller's string; the returning variant wraps the appending one.
 */
#include "collector/report/html_text.h"

#include "base/utf8.h"

namespace cv::report {

void appendHtml(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                // A carriage return is not among these, so "a\r\nb" comes out as a, U+FFFD, a
                // space, b.
                case '\t':
                case '\n': out += ' '; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        appendUtf8(out, 0xFFFD);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            continue;
        }
        // The decoder moves pos, so the start is kept to copy the original bytes. The loop ends
        // only if pos moves on a failed decode too.
        const std::size_t start = pos;
        char32_t cp = 0;
        // C1 controls are as invisible as C0 ones and are refused the same way.
        if (!decodeNextUtf8(text, pos, cp) || (cp >= 0x80 && cp < 0xA0)) {
            appendUtf8(out, 0xFFFD);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
}

std::string htmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendHtml(out, text);
    return out;
}

}  // namespace cv::report
