#include "collector/member/closed_battles.h"

#include <algorithm>

#include "base/hex.h"

namespace cv::member {

namespace {

std::uint32_t kindBit(const std::vector<std::string>& kinds, std::string_view kind) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == kind) return std::uint32_t{1} << i;
    }
    return 0;
}

std::uint32_t allKinds(const std::vector<std::string>& kinds) {
    return kinds.size() >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << kinds.size()) - 1;
}

}  // namespace

closedBattles::closedBattles(std::vector<std::string> closingKinds) {
    // A kind named twice would let one receipt count for two.
    std::vector<std::string> sorted = closingKinds;
    std::sort(sorted.begin(), sorted.end());
    const bool unique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    if (unique && closingKinds.size() <= kClosingKindsLimit) kinds_ = std::move(closingKinds);
    if (!kinds_.empty()) settledHead_ = settledIndexHead(kinds_);
}

bool closedBattles::closed(std::string_view recordName) const {
    const std::optional<closedBattle> key = closedRecordOf(recordName);
    if (!key) return false;
    for (const std::vector<closedBattle>* part : {&sorted_, &fresh_}) {
        auto at = std::lower_bound(part->begin(), part->end(), *key, recordBefore);
        if (at != part->end() && sameRecord(*at, *key)) return true;
    }
    return settled_.holds(*key);
}

bool closedBattles::holdsSession(std::string_view session) const {
    closedBattle key;
    if (!bytesFromHex(session, key.session)) return false;
    for (const std::vector<closedBattle>* part : {&sorted_, &fresh_}) {
        auto at = std::lower_bound(part->begin(), part->end(), key, recordBefore);
        if (at != part->end() && at->session == key.session) return true;
    }
    return settled_.holdsSession(key.session);
}

bool closedBattles::mark(std::string_view recordName, std::string_view resultsDigest, std::string_view kind) {
    const std::uint32_t bit = kindBit(kinds_, kind);
    if (bit == 0 || closed(recordName)) return false;
    auto at = progress_.find(recordName);
    if (at == progress_.end())
        at = progress_.emplace(std::string(recordName), open{std::string(resultsDigest), 0}).first;
    // A record has one results digest; a different one is not the same battle's chain.
    if (at->second.results != resultsDigest) {
        progress_.erase(at);
        return false;
    }
    at->second.kinds |= bit;
    if (at->second.kinds != allKinds(kinds_)) return false;
    std::optional<closedBattle> battle = closedBattleOf(recordName, resultsDigest);
    progress_.erase(at);
    if (!battle) return false;
    fresh_.insert(std::upper_bound(fresh_.begin(), fresh_.end(), *battle, recordBefore), *battle);
    new_.push_back(*battle);
    changed_ = true;
    return true;
}

bool closedBattles::settle(std::string_view recordName, std::string_view resultsDigest, std::uint64_t inputs,
                           const std::vector<std::string_view>& waiting) {
    if (settledHead_.empty() || closed(recordName)) return false;
    std::optional<closedBattle> battle = closedBattleOf(recordName, resultsDigest);
    if (!battle) return false;
    auto at = progress_.find(recordName);
    // A battle this scan brought back had its receipts found accepted when it settled, and a
    // receipt is never taken back: only its verdict needed a new look. Its files are not read
    // again for it, nor is it left open for the ticks until the next scan.
    if (!settled_.cameBack(*battle)) {
        if (at == progress_.end() || at->second.results != resultsDigest) return false;
        // Every kind not held for good needs its receipt: the battle record and the lineup always.
        std::uint32_t kinds = at->second.kinds;
        for (std::string_view kind : waiting) kinds |= kindBit(kinds_, kind);
        if (kinds != allKinds(kinds_)) return false;
    }
    if (at != progress_.end()) progress_.erase(at);
    settled_.add(settledBattle{*battle, inputs});
    return true;
}

std::vector<closedBattle> closedBattles::takeNew() {
    std::vector<closedBattle> out;
    out.swap(new_);
    return out;
}

void closedBattles::each(const std::function<void(const closedBattle&)>& visit) const {
    // Both parts in order; a battle in both (mark never adds a closed one) once.
    auto a = sorted_.begin(), b = fresh_.begin();
    while (a != sorted_.end() || b != fresh_.end()) {
        if (b == fresh_.end() || (a != sorted_.end() && recordBefore(*a, *b))) {
            visit(*a++);
        } else if (a == sorted_.end() || recordBefore(*b, *a)) {
            visit(*b++);
        } else {
            visit(*a++);
            ++b;
        }
    }
}

std::vector<closedBattle> closedBattles::all() const {
    std::vector<closedBattle> out;
    out.reserve(size());
    each([&](const closedBattle& battle) { out.push_back(battle); });
    return out;
}

namespace {

constexpr std::string_view kIndexHead = "{\"battles\":[";
// ["<record name>","<results digest>"]
constexpr std::size_t kEntrySize = kBattleEntryHead + 1;

}  // namespace

Status closedBattles::eachJsonPiece(const std::function<Status(std::string_view piece)>& write) const {
    // The bytes a JSON writer gives for {"battles":[[name,results],...]}: names and digests are
    // hex and ASCII, with nothing to escape.
    indexPieces out(kIndexHead, kEntrySize, write);
    each([&](const closedBattle& battle) {
        out.add([&](std::string& piece) {
            appendBattleEntryHead(piece, battle);
            piece += ']';
        });
    });
    return out.finish();
}

std::string closedBattles::json() const {
    return wholeIndex([&](const std::function<Status(std::string_view)>& write) { return eachJsonPiece(write); });
}

Status closedBattles::decode(std::string_view bytes) {
    if (bytes.size() > kClosedBattlesLimit) return Error("invalid closed battle");
    closedIndexDecoder decoder(bytes.size());
    decoder.feed(bytes);
    Result<std::vector<closedBattle>> read = decoder.finish();
    if (!read.ok()) return read.error();
    return adopt(std::move(*read));
}

Status closedBattles::adopt(std::vector<closedBattle> battles) {
    for (std::size_t i = 1; i < battles.size(); ++i) {
        if (!recordBefore(battles[i - 1], battles[i])) return Error("invalid closed battle");
    }
    sorted_ = std::move(battles);
    fresh_.clear();
    new_.clear();
    progress_.clear();
    changed_ = false;
    return okStatus();
}

closedIndexDecoder::closedIndexDecoder(std::uint64_t size)
    : decoder_(std::string(kIndexHead), kEntrySize, [this](std::string_view entry) {
          std::optional<closedBattle> battle = entry.back() == ']' ? battleOfEntryHead(entry) : std::nullopt;
          // In order, once each: as json() writes them.
          if (!battle || (!read_.empty() && !recordBefore(read_.back(), *battle))) return false;
          read_.push_back(*battle);
          return true;
      }) {
    // The entries a file of this size holds when it is of the form; a longer one is refused.
    read_.reserve(entriesIn(size, kIndexHead.size(), kEntrySize));
}

void closedIndexDecoder::feed(std::string_view piece) {
    decoder_.feed(piece);
    if (decoder_.bad()) read_ = std::vector<closedBattle>();
}

Result<std::vector<closedBattle>> closedIndexDecoder::finish() {
    if (!decoder_.done()) return Error("invalid closed battle");
    return std::move(read_);
}

}  // namespace cv::member
