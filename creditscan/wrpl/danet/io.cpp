/*
 * Loops that turn a source's short reads into whole results, and helpers that make raw bytes
 * printable. Both loops retry after an empty answer and count any bytes as progress. They differ
 * at the end of input: ReadFull reports it as an error if its request is still unfilled, while
 * ReadAll takes it as success. quoteText walks its text one UTF-8 sequence at a time and uses
 * hex02 for bytes it must spell out.
 */
#include "creditscan/wrpl/danet/io.h"

#include <cstdio>

#include "base/utf8.h"

namespace cs {

namespace {
// Reads that return nothing at all are tolerated this many times in a row before the source
// is taken to be stuck.
constexpr int kMaxEmptyReads = 100;
}  // namespace

cv::Status ReadFull(ByteSource& src, std::span<std::uint8_t> dst) {
    std::size_t got = 0;
    int empty = 0;
    while (got < dst.size()) {
        auto r = src.Read(dst.subspan(got));
        if (!r.ok()) {
            // With a 4-byte dst, a source that ends after 3 bytes gives ErrUnexpectedEOF, and one
            // that ends at once gives ErrEOF.
            if (r.error().is(ErrEOF)) return got == 0 ? eofError() : unexpectedEOFError();
            return r.error();
        }
        if (*r == 0) {
            // Only consecutive empty reads count; the hundredth gives up.
            if (++empty >= kMaxEmptyReads) return cv::Error(ErrNoProgress);
            continue;
        }
        empty = 0;
        got += *r;
    }
    return cv::okStatus();
}

cv::Status ReadAll(ByteSource& src, std::vector<std::uint8_t>& out) {
    std::uint8_t chunk[16384];
    int empty = 0;
    for (;;) {
        auto r = src.Read(chunk);
        if (!r.ok()) {
            if (r.error().is(ErrEOF)) return cv::okStatus();
            return r.error();
        }
        if (*r == 0) {
            if (++empty >= kMaxEmptyReads) return cv::Error(ErrNoProgress);
            continue;
        }
        empty = 0;
        // Only the first *r bytes of chunk belong to this read. What was appended stays in out
        // even if a later read fails.
        out.insert(out.end(), chunk, chunk + *r);
    }
}

std::string hex02(std::uint8_t byte) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 15]};
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Plain char may be signed, and a byte such as 0xC3 would then compare as negative and
        // pass for ASCII.
        auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        out += "\\x" + hex02(c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++pos;
            continue;
        }
        std::size_t start = pos;
        char32_t cp = 0;
        // On failure nothing else here advances pos, so the loop relies on the decoder having
        // moved it past the bad bytes.
        if (!cv::decodeNextUtf8(text, pos, cp)) {
            for (std::size_t i = start; i < pos; ++i) out += "\\x" + hex02(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        if (cp < 0xA0 || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
            // Invisible or line-breaking characters are spelled out.
            char buf[12];
            if (cp <= 0xFFFF) {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            } else {
                std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            }
            out += buf;
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    out += '"';
    return out;
}

}  // namespace cs
