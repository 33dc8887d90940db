/*
 * Finds out whose replay it is and reads that player's kills and deaths from the results.
 * ownerFromResults comes first, and its id picks the player entry in resultScore. Scores and user
 * ids may be stored as text or as numbers, so they are brought to text before they are parsed or
 * compared.
 */
#include "creditscan/main/startup.h"

#include <charconv>
#include <limits>

namespace cs::probe {

// Accepts digits only, without sign or spaces, and sets out only on success. Leading zeros pass:
// "007" gives 7.
bool parseDecimalU64(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161, a digit 5
        // reaches the maximum exactly and a 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

std::string blkKindName(const wrpl::BlkValue* value) {
    if (!value) return "<nil>";
    if (value->text()) return "string";
    if (value->integer()) return "int64";
    if (value->real()) return "float64";
    if (value->boolean()) return "bool";
    if (value->list()) return "list";
    return "block";
}

std::string blkTextForm(const wrpl::BlkValue* value) {
    if (!value) return "<nil>";
    if (const std::string* s = value->text()) return *s;
    if (const std::int64_t* i = value->integer()) return std::to_string(*i);
    if (const double* d = value->real()) {
        char buf[64];
        // Writes the shortest form: 3.0 becomes "3" and can pass as a count, while 2.5 keeps its
        // point and is refused.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
        return ec == std::errc() ? std::string(buf, end) : std::string();
    }
    if (const bool* b = value->boolean()) return *b ? "true" : "false";
    // Lists and blocks have no text form that could equal a number.
    return "";
}

cv::Result<std::uint64_t> ownerFromResults(const wrpl::BlkMap& results) {
    const wrpl::BlkValue* author = results.find("authorUserId");
    std::uint64_t owner = 0;
    if (author && author->text()) {
        if (!parseDecimalU64(*author->text(), owner)) return cv::Error("owner invalid");
    } else if (author && author->integer()) {
        owner = static_cast<std::uint64_t>(*author->integer());
    } else {
        return cv::Error("author type " + blkKindName(author));
    }
    if (owner == 0) return cv::Error("owner invalid");
    return owner;
}

namespace {

bool nonNegative(const wrpl::BlkValue* value, std::int64_t& out) {
    std::uint64_t v = 0;
    // A missing value reads as "<nil>" and fails here, so both counts are required. The upper
    // limit keeps the cast to a signed number in range.
    if (!parseDecimalU64(blkTextForm(value), v) ||
        v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    out = static_cast<std::int64_t>(v);
    return true;
}

}  // namespace

cv::Result<ResultScore> resultScore(const wrpl::BlkMap& results, std::uint64_t owner) {
    const wrpl::BlkValue* players = results.find("player");
    if (!players || !players->list()) return cv::Error("result player list invalid");
    const std::string ownerText = std::to_string(owner);
    ResultScore score;
    int matches = 0;
    for (const wrpl::BlkValue& element : *players->list()) {
        const wrpl::BlkMap* player = element.map();
        // Ids are compared as text, so 42 stored as a string or as an integer matches alike.
        if (!player || blkTextForm(player->find("userId")) != ownerText) continue;
        ++matches;
        if (!nonNegative(player->find("kills"), score.kills)) return cv::Error("result kills invalid");
        if (!nonNegative(player->find("deaths"), score.deaths)) return cv::Error("result deaths invalid");
    }
    // The loop goes on after a match so that a second entry for the owner is found; none and
    // several both fail.
    if (matches != 1) return cv::Error("result owner not unique");
    return score;
}

}  // namespace cs::probe
