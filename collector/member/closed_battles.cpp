#include "collector/member/closed_battles.h"

#include <algorithm>

#include "base/json_strict.h"
#include "base/json_writer.h"

namespace cv::member {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

template <std::size_t N>
bool fromHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (text.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

template <std::size_t N>
std::string toHex(const std::array<std::uint8_t, N>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * N);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The record part alone decides a battle; the results digest follows from the record.
bool recordBefore(const closedBattle& a, const closedBattle& b) {
    if (a.session != b.session) return a.session < b.session;
    return a.record < b.record;
}

bool sameRecord(const closedBattle& a, const closedBattle& b) { return a.session == b.session && a.record == b.record; }

// "session-digest.json" → its two parts.
bool recordParts(std::string_view name, closedBattle& out) {
    constexpr std::string_view suffix = ".json";
    if (name.size() != 16 + 1 + 64 + suffix.size() || name[16] != '-' || !name.ends_with(suffix)) return false;
    return fromHex(name.substr(0, 16), out.session) && fromHex(name.substr(17, 64), out.record);
}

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
}

std::optional<closedBattle> closedBattleOf(std::string_view recordName, std::string_view resultsDigest) {
    closedBattle battle;
    if (!recordParts(recordName, battle) || !fromHex(resultsDigest, battle.results)) return std::nullopt;
    return battle;
}

std::string closedRecordName(const closedBattle& battle) {
    return toHex(battle.session) + "-" + toHex(battle.record) + ".json";
}

std::string closedSession(const closedBattle& battle) { return toHex(battle.session); }

std::string closedResults(const closedBattle& battle) { return toHex(battle.results); }

bool closedBattles::closed(std::string_view recordName) const {
    closedBattle key;
    if (!recordParts(recordName, key)) return false;
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key, recordBefore);
    if (at != sorted_.end() && sameRecord(*at, key)) return true;
    return std::any_of(fresh_.begin(), fresh_.end(), [&](const closedBattle& b) { return sameRecord(b, key); });
}

bool closedBattles::holdsSession(std::string_view session) const {
    closedBattle key;
    if (!fromHex(session, key.session)) return false;
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key, recordBefore);
    if (at != sorted_.end() && at->session == key.session) return true;
    return std::any_of(fresh_.begin(), fresh_.end(), [&](const closedBattle& b) { return b.session == key.session; });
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
    fresh_.push_back(*battle);
    new_.push_back(*battle);
    changed_ = true;
    // Kept small: a long run merges now and then rather than searching a long unsorted tail.
    if (fresh_.size() >= 64) settle();
    return true;
}

std::vector<closedBattle> closedBattles::takeNew() {
    std::vector<closedBattle> out;
    out.swap(new_);
    return out;
}

void closedBattles::settle() {
    if (fresh_.empty()) return;
    sorted_.insert(sorted_.end(), fresh_.begin(), fresh_.end());
    fresh_.clear();
    std::sort(sorted_.begin(), sorted_.end());
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end(), sameRecord), sorted_.end());
}

const std::vector<closedBattle>& closedBattles::all() {
    settle();
    return sorted_;
}

std::string closedBattles::json() {
    settle();
    JsonWriter out;
    out.beginObject().key("battles").beginArray();
    for (const closedBattle& battle : sorted_) {
        out.beginArray().string(closedRecordName(battle)).string(closedResults(battle)).endArray();
    }
    out.endArray().endObject();
    return out.text();
}

Status closedBattles::decode(std::string_view bytes) {
    Result<Json> value = parseStrictJson(bytes, kClosedBattlesLimit);
    if (!value.ok()) return value.error();
    StrictObject object(*value);
    const Json& battles = object.array("battles");
    CV_TRY(object.finish());
    std::vector<closedBattle> read;
    read.reserve(battles.size());
    for (const Json& pair : battles) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            return Error("invalid closed battle");
        }
        std::optional<closedBattle> battle =
            closedBattleOf(pair[0].get_ref<const std::string&>(), pair[1].get_ref<const std::string&>());
        if (!battle) return Error("invalid closed battle");
        read.push_back(*battle);
    }
    std::sort(read.begin(), read.end());
    for (std::size_t i = 1; i < read.size(); ++i) {
        if (sameRecord(read[i - 1], read[i])) return Error("invalid closed battle");
    }
    sorted_ = std::move(read);
    fresh_.clear();
    new_.clear();
    progress_.clear();
    changed_ = false;
    return okStatus();
}

}  // namespace cv::member
