/*
 * Converts closed battles between bytes and their fixed-width text, and writes and reads the
 * indexes built from them. Each index is a head, entries of one size joined by commas, and a fixed
 * tail; because the size is fixed, entries can be counted from the length alone and cut out
 * without parsing JSON. indexPieces passes the text on in bounded pieces, while fixedEntryDecoder
 * accepts pieces cut at any point and keeps the unfinished rest for the next call.
 */
#include "collector/member/index_entries.h"

#include <utility>

#include "base/hex.h"

namespace cv::member {

namespace {

// "session-digest.json" → its two parts.
bool recordParts(std::string_view name, closedBattle& out) {
    constexpr std::string_view suffix = ".json";
    // The length, 86 characters in all, is tested first, so the index and substr calls that follow
    // stay in range.
    if (name.size() != 16 + 1 + 64 + suffix.size() || name[16] != '-' || !name.ends_with(suffix)) return false;
    return bytesFromHex(name.substr(0, 16), out.session) && bytesFromHex(name.substr(17, 64), out.record);
}

}  // namespace

bool recordBefore(const closedBattle& a, const closedBattle& b) {
    // The arrays compare byte by byte from the front, which is also the order of their hex text,
    // so battles sort as their file names do.
    if (a.session != b.session) return a.session < b.session;
    return a.record < b.record;
}

bool sameRecord(const closedBattle& a, const closedBattle& b) { return a.session == b.session && a.record == b.record; }

std::optional<closedBattle> closedRecordOf(std::string_view recordName) {
    closedBattle battle;
    if (!recordParts(recordName, battle)) return std::nullopt;
    return battle;
}

std::optional<closedBattle> closedBattleOf(std::string_view recordName, std::string_view resultsDigest) {
    std::optional<closedBattle> battle = closedRecordOf(recordName);
    if (!battle || !bytesFromHex(resultsDigest, battle->results)) return std::nullopt;
    return battle;
}

std::string closedRecordName(const closedBattle& battle) {
    std::string name;
    name.reserve(16 + 1 + 64 + 5);
    appendHex(name, battle.session);
    name += '-';
    appendHex(name, battle.record);
    name += ".json";
    return name;
}

std::string closedSession(const closedBattle& battle) { return hexText(battle.session); }

std::string closedResults(const closedBattle& battle) { return hexText(battle.results); }

// Leaves the entry's '[' open: the caller appends the remaining fields and the closing bracket.
void appendBattleEntryHead(std::string& out, const closedBattle& battle) {
    out += "[\"";
    out += closedRecordName(battle);
    out += "\",\"";
    appendHex(out, battle.results);
    out += '"';
}

std::optional<closedBattle> battleOfEntryHead(std::string_view entry) {
    constexpr std::size_t kNameSize = 16 + 1 + 64 + 5;
    // The size test comes first because the later offsets rely on it: the name starts at 2, the
    // separator at 88, the digest at 91, and the closing quote is at 155. Text after that is not
    // looked at.
    if (entry.size() < kBattleEntryHead || entry.substr(0, 2) != "[\"" || entry.substr(2 + kNameSize, 3) != "\",\"" ||
        entry[kBattleEntryHead - 1] != '"') {
        return std::nullopt;
    }
    return closedBattleOf(entry.substr(2, kNameSize), entry.substr(2 + kNameSize + 3, 64));
}

std::size_t entriesIn(std::uint64_t size, std::size_t headSize, std::size_t entrySize) {
    const std::size_t frame = headSize + kIndexTail.size();
    // Also keeps the unsigned subtraction below from wrapping; a size equal to the frame is an
    // index without entries.
    if (size <= frame || size > kClosedBattlesLimit) return 0;
    // n entries carry n - 1 commas, so adding one byte makes each entry cost entrySize + 1. With
    // 160-byte entries, 482 bytes give 483 / 161 = 3.
    return static_cast<std::size_t>((size - frame + 1) / (entrySize + 1));
}

// Only a reference to `write` is kept, so the caller's std::function must outlive this object.
indexPieces::indexPieces(std::string_view head, std::size_t entrySize,
                         const std::function<Status(std::string_view)>& write)
    : write_(write), piece_(head) {
    // A piece is passed on once it reaches kPiece, so before an add it is shorter than that and
    // grows by at most a comma and one entry; the buffer need not be reallocated on the way.
    piece_.reserve(kPiece + entrySize + 1);
}

Status indexPieces::finish() {
    // A failed earlier write is returned here, without writing the tail; add itself reports
    // nothing.
    CV_TRY(status_);
    piece_ += kIndexTail;
    return write_(piece_);
}

std::string wholeIndex(const std::function<Status(const std::function<Status(std::string_view)>&)>& pieces) {
    std::string out;
    (void)pieces([&](std::string_view piece) {
        out += piece;
        return okStatus();
    });
    return out;
}

fixedEntryDecoder::fixedEntryDecoder(std::string head, std::size_t entrySize, entryParser parse)
    : head_(std::move(head)), entrySize_(entrySize), parse_(std::move(parse)) {}

void fixedEntryDecoder::feed(std::string_view piece) {
    // Once bad, the decoder stays bad. Input that stops early is neither bad nor done, so a caller
    // must test done() after the last piece.
    if (stage_ == stage::bad) return;
    pending_ += piece;
    consume();
}

void fixedEntryDecoder::consume() {
    std::size_t at = 0;
    auto left = [&] { return pending_.size() - at; };
    // `more` turns false when a stage lacks bytes; the stage is kept, and the next feed resumes
    // there.
    for (bool more = true; more && stage_ != stage::bad;) {
        switch (stage_) {
            case stage::head:
                more = left() >= head_.size();
                if (more) {
                    stage_ = std::string_view(pending_).substr(at, head_.size()) == head_ ? stage::first : stage::bad;
                    at += head_.size();
                }
                break;
            case stage::first:
                more = left() > 0;
                if (more && pending_[at] == ']') {
                    ++at;
                    stage_ = stage::tail;
                } else if (more) {
                    // Consumes nothing, since the byte just seen is the entry's first. Only this
                    // stage allows ']' in place of an entry; after a comma a full entry is
                    // required.
                    stage_ = stage::entry;
                }
                break;
            case stage::entry:
                more = left() >= entrySize_;
                if (!more) break;
                // The parser gets a view into `pending_`, which is valid only during the call.
                stage_ = parse_(std::string_view(pending_).substr(at, entrySize_)) ? stage::next : stage::bad;
                at += entrySize_;
                break;
            case stage::next:
                more = left() > 0;
                if (more) {
                    const char c = pending_[at++];
                    stage_ = c == ',' ? stage::entry : c == ']' ? stage::tail : stage::bad;
                }
                break;
            case stage::tail:
                more = left() > 0;
                if (more) stage_ = pending_[at++] == '}' ? stage::done : stage::bad;
                break;
            case stage::done:
                // Nothing may follow.
                if (left() > 0) stage_ = stage::bad;
                more = false;
                break;
            case stage::bad: more = false; break;
        }
    }
    // Consumed bytes are removed once per feed, not per entry, so the remainder is shifted only
    // once.
    pending_.erase(0, at);
    if (stage_ == stage::bad) pending_ = std::string();
}

}  // namespace cv::member
