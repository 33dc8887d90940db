// The grammar of the HUD's kill, loss and crash messages and the matching of names against the
// member's HUD name.
#include "collector/hud/hud_message.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace cv::hud {
namespace {

// The spaces at both ends belong to the match, so cutting here leaves neither participant with a
// stray blank.
constexpr std::string_view kShotDown = " shot down ";
constexpr std::string_view kCrashed = " has crashed.";

// Cc: the C0 controls, DEL and the C1 controls; no code point above U+009F is one.
bool controlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// ASCII is settled here, the rest by isWhiteSpace. validHUDLabel has already refused tabs and line
// ends as controls, so for it the space is the one ASCII case that matters.
bool whiteSpace(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return isWhiteSpace(c);
}

}  // namespace

// Decodes the label once, front to back, keeping the first and last code points so that both ends
// can be tested for white space. The limit counts bytes: 48 two-byte letters fill it.
bool validHUDLabel(std::string_view s) {
    if (s.empty() || s.size() > kHUDLabelLimit) return false;
    std::size_t pos = 0;
    char32_t first = 0;
    char32_t last = 0;
    bool start = true;
    while (pos < s.size()) {
        const auto byte = static_cast<unsigned char>(s[pos]);
        char32_t c = byte;
        if (byte < 0x80) {
            ++pos;
        } else if (!decodeNextUtf8(s, pos, c)) {
            c = 0xFFFD;  // an invalid sequence reads as the replacement character
        }
        if (controlCharacter(c)) return false;
        if (start) {
            first = c;
            start = false;
        }
        last = c;
    }
    return !whiteSpace(first) && !whiteSpace(last);
}

// The sizes allow two hyphens around 1 to 16 word characters; testing them first keeps front() and
// back() off an empty view.
bool memberHUDTag(std::string_view tag) {
    if (tag.size() < 3 || tag.size() > 18 || tag.front() != '-' || tag.back() != '-') return false;
    for (std::size_t i = 1; i + 1 < tag.size(); ++i) {
        const char c = tag[i];
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    return true;
}

// The first " (" ends the name, so a label may hold brackets of its own: "-AB- Pilot (Yak-9 (T))"
// gives "-AB- Pilot" and "Yak-9 (T)".
std::optional<hudParticipantParts> hudParticipant(std::string_view s) {
    const std::size_t cut = s.find(" (");
    if (cut == std::string_view::npos || cut == 0) return std::nullopt;
    const std::string_view name = s.substr(0, cut);
    if (name.find_first_of("()\r\n") != std::string_view::npos) return std::nullopt;
    std::string_view rest = s.substr(cut + 2);
    if (rest.empty() || rest.back() != ')') return std::nullopt;
    const std::string_view label = rest.substr(0, rest.size() - 1);
    int depth = 0;
    for (const char c : label) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // "X (A) (B)" leaves the label "A) (B", whose count would end at zero; going negative
            // on the way is what refuses it.
            if (--depth < 0) return std::nullopt;
        }
    }
    if (depth != 0 || !validHUDLabel(label)) return std::nullopt;
    return hudParticipantParts{name, label};
}

// With a tagged player, "-AB- Pilot" matches "-AB- pilot" but not "-ab- Pilot". Without a tag the
// whole names are compared ignoring case.
bool hudPlayerMatches(std::string_view name, std::string_view player) {
    const std::size_t space = player.find(' ');
    if (space != std::string_view::npos && memberHUDTag(player.substr(0, space))) {
        const std::size_t nameSpace = name.find(' ');
        if (nameSpace == std::string_view::npos) return false;
        return name.substr(0, nameSpace) == player.substr(0, space) &&
               equalFold(name.substr(nameSpace + 1), player.substr(space + 1));
    }
    return equalFold(name, player);
}

std::optional<hudEvent> parsePersonalHUDFor(std::int64_t id, std::string_view msg, std::string_view player) {
    const std::size_t cut = msg.find(kShotDown);
    if (cut != std::string_view::npos) {
        const std::string_view right = msg.substr(cut + kShotDown.size());
        // A second separator leaves it unclear where the shooter ends, so no kill or loss is read.
        if (right.find(kShotDown) == std::string_view::npos) {
            const auto shooter = hudParticipant(msg.substr(0, cut));
            const auto victim = hudParticipant(right);
            if (shooter && victim) {
                const bool left = hudPlayerMatches(shooter->name, player);
                const bool rightMatch = hudPlayerMatches(victim->name, player);
                // Exactly one side must be the member; if both names match, nothing tells which
                // aircraft is the member's own.
                if (left && !rightMatch) {
                    return hudEvent{id, std::string(kHUDKill), std::string(shooter->label), std::string(victim->label)};
                }
                // The labels swap places here, so Own stays the member's aircraft in a loss too.
                if (rightMatch && !left) {
                    return hudEvent{id, std::string(kHUDLoss), std::string(victim->label), std::string(shooter->label)};
                }
            }
        }
    }
    // The sentence must end the message, and the strict size test leaves at least one byte for the
    // pilot.
    if (msg.size() > kCrashed.size() && msg.ends_with(kCrashed)) {
        const auto pilot = hudParticipant(msg.substr(0, msg.size() - kCrashed.size()));
        if (pilot && hudPlayerMatches(pilot->name, player)) {
            return hudEvent{id, std::string(kHUDCrash), std::string(pilot->label), {}};
        }
    }
    return std::nullopt;
}

}  // namespace cv::hud
