/*
 * Writes a member connection as compact JSON and reads it back with a small parser of its own,
 * built so that growing buffers do not leave copies of the key in released memory. The reader
 * moves one cursor, pos_, over the text: object() handles the outer object and stores the three
 * members it knows, while value() and container() check and skip the rest. Buffers are reserved
 * before text goes into them, and string() relies on that.
 */
#include "collector/desktop/connection_json.h"

#include <cstdint>

#include "base/json_writer.h"
#include "base/secret_wipe.h"
#include "base/utf8.h"

namespace cv::desktop {

std::string connectionJson(const memberConnection& connection) {
    // The nickname and the tag are not secret and may be escaped on their own; the key is
    // appended into a buffer already large enough for its worst escaping, so no copy of it is
    // left in a released allocation.
    std::string player;
    appendJsonString(player, connection.Player, JsonEscaping::html_safe);
    std::string tag;
    if (!connection.HUDTag.empty()) appendJsonString(tag, connection.HUDTag, JsonEscaping::html_safe);

    std::string out;
    out.reserve(40 + player.size() + tag.size() + 6 * connection.Key.size());
    out += "{\"player\":";
    out += player;
    out += ",\"key\":";
    appendJsonString(out, connection.Key, JsonEscaping::html_safe);
    // An empty tag is left out rather than written as an empty string.
    if (!tag.empty()) {
        out += ",\"hud_tag\":";
        out += tag;
    }
    out += '}';
    return out;
}

namespace {

// Bounds the recursion between value() and container(), so deeply nested input fails instead of
// exhausting the stack.
constexpr int kMaxDepth = 32;

class connectionReader {
public:
    explicit connectionReader(std::string_view text) : s_(text) {}

    // Members that are absent leave their fields as they were, and an empty object succeeds, so
    // the caller must check for what it needs. After a false return `out` may already hold some of
    // the members, the key included.
    bool object(memberConnection& out) {
        std::string name;
        // A name can be any text of the input, so it is treated like the key: reserved at full
        // size to avoid reallocation, and wiped. The wiper is declared after the string and so is
        // destroyed while the string still exists.
        name.reserve(s_.size());
        wipeOnExit wipeName(name);
        bool seenPlayer = false;
        bool seenKey = false;
        bool seenTag = false;

        space();
        if (!take('{')) return false;
        space();
        if (take('}')) return end();
        for (;;) {
            space();
            // string() appends, so the previous name has to go first.
            name.clear();
            if (!string(&name)) return false;
            space();
            if (!take(':')) return false;
            space();
            std::string* target = nullptr;
            bool* seen = nullptr;
            if (name == "player") {
                target = &out.Player;
                seen = &seenPlayer;
            } else if (name == "key") {
                target = &out.Key;
                seen = &seenKey;
            } else if (name == "hud_tag") {
                target = &out.HUDTag;
                seen = &seenTag;
            }
            if (target != nullptr) {
                // A second value for the same member would leave it unclear which one counts.
                if (*seen) return false;
                *seen = true;
                // Wiped before reserve(), which may move to a new allocation and release the old
                // one with its text still inside.
                wipeText(*target);
                target->reserve(s_.size());
                if (!string(target)) return false;
            } else if (!value(0)) {
                return false;
            }
            space();
            // After a comma the loop insists on another name, so a trailing comma before the
            // closing brace is refused.
            if (take(',')) continue;
            if (take('}')) return end();
            return false;
        }
    }

private:
    bool end() {
        space();
        return pos_ == s_.size();
    }
    void space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Near the end substr() gives a shorter piece, which compares unequal. What follows the word
    // is left to the caller: in "nullx" the x fails there.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
    // Checks the JSON number form without computing a value. "-0.5e+3" passes and "1." fails; for
    // "01" it stops after the 0, and the caller refuses the 1.
    bool number() {
        take('-');
        if (take('0')) {
            // No leading zeros.
        } else if (pos_ < s_.size() && s_[pos_] >= '1' && s_[pos_] <= '9') {
            digits();
        } else {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool hex4(std::uint32_t& out) {
        // pos_ does not pass the end of the text, so the subtraction cannot wrap.
        if (s_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            std::uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
            out = out * 16 + d;
        }
        return true;
    }
    // A string literal; its decoded text is appended to `out` when given. Decoded text is never
    // longer than its literal, so a buffer reserved at the input's size never grows.
    bool string(std::string* out) {
        if (!take('"')) return false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                if (out != nullptr) out->push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!hex4(unit)) return false;
                    char32_t cp = unit;
                    // A low surrogate is valid only as the second half of a pair, which the next
                    // branch consumes.
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (out != nullptr) appendUtf8(*out, cp);
                    // Goes on with the outer loop, as the character is already appended and
                    // `plain` is not set.
                    continue;
                }
                default: return false;
            }
            if (out != nullptr) out->push_back(plain);
        }
        return false;
    }
    // Checks and skips one value of an unknown member, storing nothing. A character that starts no
    // other kind goes to number(), which refuses it unless it is a digit or a minus sign.
    bool value(int depth) {
        if (depth > kMaxDepth || pos_ >= s_.size()) return false;
        switch (s_[pos_]) {
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            case '{': return container('}', depth, true);
            case '[': return container(']', depth, false);
            default: return number();
        }
    }
    // Serves objects and arrays alike; `members` asks for a name and a colon before each value. It
    // is entered with the cursor on the opening bracket. "[1,]" fails because value() is asked to
    // read the closing bracket.
    bool container(char close, int depth, bool members) {
        ++pos_;
        space();
        if (take(close)) return true;
        for (;;) {
            space();
            if (members) {
                if (!string(nullptr)) return false;
                space();
                if (!take(':')) return false;
                space();
            }
            if (!value(depth + 1)) return false;
            space();
            if (take(',')) continue;
            return take(close);
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

bool decodeConnectionJson(std::string_view text, memberConnection& out) {
    // Has to come first, since string() copies bytes above 0x7F without looking at them.
    if (!validUtf8(text)) return false;
    return connectionReader(text).object(out);
}

}  // namespace cv::desktop
