/*
 * Reduces what the linking of a battle depends on to one 64-bit value, so that a caller can
 * compare values to see whether those inputs changed. The constructor sorts positions into the
 * replay records and the seals; the queries find their ranges in these by binary search, so
 * records and seals must keep their order and content while the object is used. A battle is named
 * by session and results digest, and must have exactly one replay before its neighbours and chunks
 * are considered. Replays and chunks enter as sums of mixed digests, which makes their order
 * irrelevant.
 */
#include "collector/flight/settled_links.h"

#include <algorithm>

#include "base/rfc3339.h"

namespace cv::flight {

namespace {

// A chunk is sealed at the latest a day after it began, and a moment after that.
constexpr Nanos kChunkDeadline = seconds(24 * 3600) + seconds(600);
// The rolling chunks of a battle reach this far before its start.
constexpr Nanos kChunkLead = seconds(3);

// The cast comes before the multiplication, so the product is formed in the width of Nanos and not
// in that of the header field.
Nanos startOf(const replay::Evidence& e) { return static_cast<Nanos>(e.Header.StartTime) * kNanosPerSecond; }

// FNV-1a over the parts, each ended so that no two lists of parts run together.
struct digest {
    std::uint64_t value = 14695981039346656037ULL;
    digest& add(std::string_view text) {
        for (unsigned char c : text) value = (value ^ c) * 1099511628211ULL;
        // The end mark keeps "ab", "c" apart from "a", "bc": the bytes hashed are ab, ff, c, ff
        // against a, ff, bc, ff.
        value = (value ^ 0xffu) * 1099511628211ULL;
        return *this;
    }
    digest& add(std::int64_t n) {
        // A number goes in as exactly eight bytes, lowest first, so it needs no end mark and gives
        // the same value on any byte order.
        for (int i = 0; i < 8; ++i)
            value = (value ^ (static_cast<std::uint64_t>(n) >> (8 * i) & 0xffu)) * 1099511628211ULL;
        return *this;
    }
};

// Mixed before summing, so that a sum of digests does not cancel.
std::uint64_t mix(std::uint64_t x) {
    // Each step can be undone (a shift by more than half the width, an odd factor), so different
    // digests stay different after mixing.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

std::uint64_t lookOf(const replay::Evidence& e) {
    return mix(digest{}.add(e.File).add(e.Size).add(e.Modified).add(e.Header.SessionID).add(e.ResultsSHA).value);
}

std::uint64_t sealOf(const rollingSeal& s) {
    digest d;
    d.add(s.Name).add(s.V1).add(s.V2).add(s.First.At).add(s.Last.At);
    // An absent boundary counts as 0, which no stored boundary can be, since rollingSeals refuses
    // an instant of 0.
    d.add(s.Before ? s.Before->At : 0).add(s.After ? s.After->At : 0);
    return mix(d.value);
}

}  // namespace

linkInputs::linkInputs(const replay::DetailedScan& scan, const std::vector<rollingSeal>& seals, Nanos replayWindow)
    : scan_(scan), seals_(seals), replayWindow_(replayWindow) {
    const std::vector<replay::Evidence>& records = scan.records;
    byBattle_.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) byBattle_[i] = i;
    // Ordering by session first puts all replays of a session side by side, which is what the
    // range search in own needs.
    std::sort(byBattle_.begin(), byBattle_.end(), [&](std::size_t a, std::size_t b) {
        const replay::Evidence &x = records[a], &y = records[b];
        return x.Header.SessionID != y.Header.SessionID ? x.Header.SessionID < y.Header.SessionID
                                                        : x.ResultsSHA < y.ResultsSHA;
    });
    byStart_.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) byStart_.emplace_back(startOf(records[i]), i);
    std::sort(byStart_.begin(), byStart_.end());
    sealsByFirst_.resize(seals.size());
    for (std::size_t i = 0; i < seals.size(); ++i) {
        sealsByFirst_[i] = i;
        // The longest chunk tells of() how far back a search by first tick must reach to miss no
        // chunk that is still running.
        longestChunk_ = std::max(longestChunk_, seals[i].Last.At - seals[i].First.At);
        lastFirst_ = anySeal_ ? std::max(lastFirst_, seals[i].First.At) : seals[i].First.At;
        anySeal_ = true;
    }
    std::sort(sealsByFirst_.begin(), sealsByFirst_.end(),
              [&](std::size_t a, std::size_t b) { return seals[a].First.At < seals[b].First.At; });
}

// Returns the replay only when exactly one record has both session and results; `matches` tells
// none from several. `sameSession` covers the whole session, so a further replay changes it even
// when its results differ.
const replay::Evidence* linkInputs::own(std::string_view session, std::string_view results, int& matches,
                                        std::uint64_t& sameSession) const {
    const std::vector<replay::Evidence>& records = scan_.records;
    auto sessionBefore = [&](std::size_t i, std::string_view s) { return records[i].Header.SessionID < s; };
    auto sessionAfter = [&](std::string_view s, std::size_t i) { return s < records[i].Header.SessionID; };
    const auto from = std::lower_bound(byBattle_.begin(), byBattle_.end(), session, sessionBefore);
    const auto to = std::upper_bound(from, byBattle_.end(), session, sessionAfter);
    const replay::Evidence* found = nullptr;
    matches = 0;
    sameSession = 0;  // the replays of the session: a second one is a conflict
    for (auto at = from; at != to; ++at) {
        const replay::Evidence& e = records[*at];
        sameSession += lookOf(e);
        if (e.ResultsSHA == results) {
            found = &e;
            ++matches;
        }
    }
    return matches == 1 ? found : nullptr;
}

// The window ends at the replay file's modification time. Without exactly one replay, or with an
// unreadable time, there is no end.
std::optional<Nanos> linkInputs::windowEnd(std::string_view session, std::string_view results) const {
    int matches = 0;
    std::uint64_t sameSession = 0;
    const replay::Evidence* e = own(session, results, matches, sameSession);
    if (e == nullptr) return std::nullopt;
    Result<Nanos> end = parseRfc3339(e->Modified);
    if (!end.ok()) return std::nullopt;
    return *end;
}

// No value is given only when the one replay's modification time cannot be read. A missing or
// repeated replay still gives a value, made from the match count and the session's sum.
std::optional<std::uint64_t> linkInputs::of(std::string_view session, std::string_view results) const {
    const std::vector<replay::Evidence>& records = scan_.records;
    int matches = 0;
    std::uint64_t sameSession = 0;
    const replay::Evidence* mine = own(session, results, matches, sameSession);
    // Without its one replay the verdict looks at nothing else.
    if (matches != 1)
        return mix(digest{}.add("replay").add(std::int64_t{matches}).add(std::int64_t(sameSession)).value);

    Result<Nanos> end = parseRfc3339(mine->Modified);
    if (!end.ok()) return std::nullopt;
    const Nanos start = startOf(*mine);
    // Replays that start up to a minute before it or within its window.
    std::uint64_t near = 0;
    // Position 0 makes this the smallest pair for its instant, so replays starting exactly at the
    // edge are included.
    const auto first =
        std::lower_bound(byStart_.begin(), byStart_.end(), std::make_pair(start - replayWindow_, std::size_t{0}));
    for (auto at = first; at != byStart_.end() && at->first <= *end; ++at) {
        // The battle's own replay is already part of the session's sum.
        if (&records[at->second] != mine) near += lookOf(records[at->second]);
    }
    // Chunks overlapping [start - 3 s, end]: their first tick lies after start - 3 s - the longest chunk.
    std::uint64_t chunks = 0;
    const Nanos from3 = start - kChunkLead;
    // With a start of 100 s and a longest chunk of 60 s, the search begins at a first tick of 37
    // s: a chunk that began earlier ended before 97 s. Shorter chunks in the range may have ended
    // too early as well, hence the test of the last tick below.
    const auto firstSeal = std::lower_bound(sealsByFirst_.begin(), sealsByFirst_.end(), from3 - longestChunk_,
                                            [&](std::size_t i, Nanos at) { return seals_[i].First.At < at; });
    for (auto at = firstSeal; at != sealsByFirst_.end() && seals_[*at].First.At <= *end; ++at) {
        if (seals_[*at].Last.At >= from3) chunks += sealOf(seals_[*at]);
    }
    digest d;
    // The leading word differs from the one used without a single replay, which keeps the two
    // kinds of value apart.
    d.add("linked").add(std::int64_t(sameSession)).add(std::int64_t(near)).add(std::int64_t(chunks));
    return mix(d.value);
}

bool linkInputs::chunksFinal(Nanos end, Nanos now) const {
    // Either a sealed chunk began after the battle's end, or the deadline of 24 h 10 min (87,000
    // s) has passed. Exactly 87,000 s is not yet enough.
    return (anySeal_ && lastFirst_ > end) || now - end > kChunkDeadline;
}

}  // namespace cv::flight
