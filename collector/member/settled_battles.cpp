/*
 * Keeps settled battles in one sorted vector that binary searches answer from, and turns it into
 * index text and back. A flight scan runs review() first, which moves battles out of the set, then
 * add() for each new verdict, then commit(), which merges those in. Between add() and commit() a
 * battle counts in size() and takeNew() but is not yet found by lookups or written out. The
 * decoder rebuilds the vector from index bytes, and adopt() installs it.
 */
#include "collector/member/settled_battles.h"

#include <algorithm>

#include "base/hex.h"

namespace cv::member {

namespace {

// ["<record name>","<results digest>","<inputs, 16 hex digits>"]
constexpr std::size_t kEntrySize = kBattleEntryHead + 2 + 16 + 2;

// Ignores the inputs digest, so two verdicts on one battle compare as equal and commit() can drop
// the older.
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
        // Plain names need no JSON escaping, so they are joined as they are. The kinds a and b
        // give {"closing_kinds":["a","b"],"battles":[ and their order counts.
        if (!plainKind(closingKinds[i])) return {};
        if (i > 0) head += ',';
        head += '"' + closingKinds[i] + '"';
    }
    head += "],\"battles\":[";
    return head;
}

// The callback captures this, so the decoder must stay where it was constructed while it is fed.
settledIndexDecoder::settledIndexDecoder(std::string head, std::uint64_t size)
    : decoder_(head, kEntrySize, [this](std::string_view entry) {
          std::optional<closedBattle> battle = battleOfEntryHead(entry);
          const std::string_view inputs = entry.substr(kBattleEntryHead);
          settledBattle settled;
          // After the battle head come a comma and a quote, 16 digits at offset 2, and from offset
          // 18 exactly a quote and a bracket.
          if (!battle || inputs.substr(0, 2) != ",\"" || inputs.substr(2 + 16) != "\"]" ||
              !numberFromHex(inputs.substr(2, 16), settled.inputs)) {
              return false;
          }
          settled.battle = *battle;
          // Strictly rising order is required, since lookups are binary searches; a duplicate is
          // refused too.
          if (!read_.empty() && !recordBefore(read_.back().battle, settled.battle)) return false;
          read_.push_back(settled);
          return true;
      }) {
    read_.reserve(entriesIn(size, head.size(), kEntrySize));
}

void settledIndexDecoder::feed(std::string_view piece) {
    decoder_.feed(piece);
    // Assigning a fresh vector also gives back the reserved memory.
    if (decoder_.bad()) read_ = std::vector<settledBattle>();
}

// Input that stops early fails here. The result is moved out, so call this once.
Result<std::vector<settledBattle>> settledIndexDecoder::finish() {
    if (!decoder_.done()) return Error("invalid settled battle");
    return std::move(read_);
}

bool settledBattles::holds(const closedBattle& key) const {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                               [](const settledBattle& a, const closedBattle& k) { return recordBefore(a.battle, k); });
    return at != sorted_.end() && at->battle.session == key.session && at->battle.record == key.record;
}

// Works because the set's order puts the session first.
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
    // Done before the early return, so cameBack() ends even when nothing was added.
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
    // std::merge puts the added entry after the equal stored one, and the reversed unique keeps
    // the later. From A-old, A-new, B the survivors A-new, B sit at the back, and the leftover
    // front is erased.
    merged.erase(merged.begin(), last.base());
    sorted_ = std::move(merged);
    added_ = std::vector<settledBattle>();
}

std::size_t settledBattles::review(const std::function<bool(const settledBattle&)>& keep) {
    back_.clear();  // a scan that ended early never committed
    const std::size_t before = sorted_.size();
    // Only merged battles are reviewed; those still waiting in added_ are not.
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
    indexPieces out(head, kEntrySize, write);
    for (const settledBattle& battle : sorted_) {
        out.add([&](std::string& piece) {
            appendBattleEntryHead(piece, battle.battle);
            piece += ",\"";
            piece += hexText(battle.inputs);
            piece += "\"]";
        });
    }
    return out.finish();
}

std::string settledBattles::json(std::string_view head) const {
    return wholeIndex([&](const std::function<Status(std::string_view)>& write) { return eachJsonPiece(head, write); });
}

Status settledBattles::adopt(std::vector<settledBattle> battles) {
    for (std::size_t i = 1; i < battles.size(); ++i) {
        // Checked before anything is replaced, so a refused list leaves the current set untouched.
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
