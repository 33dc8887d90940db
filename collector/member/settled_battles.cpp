#include "collector/member/settled_battles.h"

#include <algorithm>

#include "base/hex.h"

namespace cv::member {

namespace {

constexpr std::string_view kIndexTail = "]}";
// ["<record name>","<results digest>","<inputs, 16 hex digits>"]
constexpr std::size_t kNameSize = 16 + 1 + 64 + 5;
constexpr std::size_t kEntrySize = 2 + kNameSize + 3 + 64 + 3 + 16 + 2;

bool recordBefore(const closedBattle& a, const closedBattle& b) {
    if (a.session != b.session) return a.session < b.session;
    return a.record < b.record;
}

bool before(const settledBattle& a, const settledBattle& b) { return recordBefore(a.battle, b.battle); }

bool plainKind(std::string_view kind) {
    return !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

std::string settledIndexHead(const std::vector<std::string>& closingKinds) {
    std::string head = "{\"closing_kinds\":[";
    for (std::size_t i = 0; i < closingKinds.size(); ++i) {
        if (!plainKind(closingKinds[i])) return {};
        if (i > 0) head += ',';
        head += '"' + closingKinds[i] + '"';
    }
    head += "],\"battles\":[";
    return head;
}

settledIndexDecoder::settledIndexDecoder(std::string head, std::uint64_t size)
    : decoder_(head, kEntrySize, [this](std::string_view entry) {
          if (entry.substr(0, 2) != "[\"" || entry.substr(2 + kNameSize, 3) != "\",\"" ||
              entry.substr(2 + kNameSize + 3 + 64, 3) != "\",\"" || entry.substr(kEntrySize - 2) != "\"]") {
              return false;
          }
          std::optional<closedBattle> battle =
              closedBattleOf(entry.substr(2, kNameSize), entry.substr(2 + kNameSize + 3, 64));
          settledBattle settled;
          if (!battle || !numberFromHex(entry.substr(kEntrySize - 2 - 16, 16), settled.inputs)) return false;
          settled.battle = *battle;
          if (!read_.empty() && !recordBefore(read_.back().battle, settled.battle)) return false;
          read_.push_back(settled);
          return true;
      }) {
    const std::size_t frame = head.size() + kIndexTail.size();
    if (size > frame && size <= kClosedBattlesLimit)
        read_.reserve(static_cast<std::size_t>((size - frame + 1) / (kEntrySize + 1)));
}

void settledIndexDecoder::feed(std::string_view piece) {
    decoder_.feed(piece);
    if (decoder_.bad()) read_ = std::vector<settledBattle>();
}

Result<std::vector<settledBattle>> settledIndexDecoder::finish() {
    if (!decoder_.done()) return Error("invalid settled battle");
    return std::move(read_);
}

bool settledBattles::holds(const closedBattle& key) const {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                               [](const settledBattle& a, const closedBattle& k) { return recordBefore(a.battle, k); });
    return at != sorted_.end() && at->battle.session == key.session && at->battle.record == key.record;
}

bool settledBattles::holdsSession(const std::array<std::uint8_t, 8>& session) const {
    auto at = std::lower_bound(
        sorted_.begin(), sorted_.end(), session,
        [](const settledBattle& a, const std::array<std::uint8_t, 8>& s) { return a.battle.session < s; });
    return at != sorted_.end() && at->battle.session == session;
}

void settledBattles::add(const settledBattle& battle) {
    added_.push_back(battle);
    new_.push_back(battle.battle);
    changed_ = true;
}

void settledBattles::commit() {
    back_ = std::vector<closedBattle>();
    if (added_.empty()) return;
    std::sort(added_.begin(), added_.end(), before);
    std::vector<settledBattle> merged;
    merged.reserve(sorted_.size() + added_.size());
    std::merge(sorted_.begin(), sorted_.end(), added_.begin(), added_.end(), std::back_inserter(merged), before);
    // A battle settled twice keeps its latest inputs.
    auto last = std::unique(merged.rbegin(), merged.rend(), [](const settledBattle& a, const settledBattle& b) {
        return !before(a, b) && !before(b, a);
    });
    merged.erase(merged.begin(), last.base());
    sorted_ = std::move(merged);
    added_ = std::vector<settledBattle>();
}

std::size_t settledBattles::review(const std::function<bool(const settledBattle&)>& keep) {
    back_.clear();  // a scan that ended early never committed
    const std::size_t before = sorted_.size();
    std::erase_if(sorted_, [&](const settledBattle& battle) {
        if (keep(battle)) return false;
        back_.push_back(battle.battle);
        return true;
    });
    const std::size_t back = before - sorted_.size();
    if (back > 0) changed_ = true;
    std::sort(back_.begin(), back_.end(), recordBefore);
    return back;
}

bool settledBattles::cameBack(const closedBattle& key) const {
    return std::binary_search(back_.begin(), back_.end(), key, recordBefore);
}

std::vector<closedBattle> settledBattles::takeNew() {
    std::vector<closedBattle> out;
    out.swap(new_);
    return out;
}

void settledBattles::each(const std::function<void(const settledBattle&)>& visit) const {
    for (const settledBattle& battle : sorted_) visit(battle);
}

Status settledBattles::eachJsonPiece(std::string_view head,
                                     const std::function<Status(std::string_view piece)>& write) const {
    constexpr std::size_t kPiece = 64u << 10;
    std::string piece(head);
    piece.reserve(kPiece + kEntrySize + 1);
    bool first = true;
    for (const settledBattle& battle : sorted_) {
        if (!first) piece += ',';
        first = false;
        piece += "[\"";
        piece += closedRecordName(battle.battle);
        piece += "\",\"";
        piece += closedResults(battle.battle);
        piece += "\",\"";
        piece += hexText(battle.inputs);
        piece += "\"]";
        if (piece.size() >= kPiece) {
            CV_TRY(write(piece));
            piece.clear();
        }
    }
    piece += kIndexTail;
    return write(piece);
}

std::string settledBattles::json(std::string_view head) const {
    std::string out;
    (void)eachJsonPiece(head, [&](std::string_view piece) {
        out += piece;
        return okStatus();
    });
    return out;
}

Status settledBattles::adopt(std::vector<settledBattle> battles) {
    for (std::size_t i = 1; i < battles.size(); ++i) {
        if (!before(battles[i - 1], battles[i])) return Error("invalid settled battle");
    }
    sorted_ = std::move(battles);
    added_.clear();
    back_.clear();
    new_.clear();
    changed_ = false;
    return okStatus();
}

}  // namespace cv::member
