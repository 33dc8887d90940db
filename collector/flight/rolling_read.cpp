// Reading side of the rolling capture store: the seals, and the sealed chunks of one battle.
#include "collector/flight/rolling_read.h"

#include <algorithm>
#include <utility>

#include "base/json_strict.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/flight/flight_tick.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::flight {

namespace {

Status decodeBoundary(const Json& value, rollingBoundary& b) {
    StrictObject o(value);
    // The instant is parsed only after finish has accepted the object, so an error of structure is
    // reported before one of time format.
    const std::string at = o.text("at");
    b.Generation = o.optionalInteger("generation", false);
    CV_TRY(o.finish());
    Result<Nanos> instant = parseRfc3339(at);
    if (!instant.ok()) return instant.error();
    b.At = *instant;
    return okStatus();
}

// An absent key succeeds and leaves `out` empty; a present but malformed boundary is an error.
// `out` is filled only after the decoding has succeeded.
Status optionalBoundary(StrictObject& o, std::string_view key, std::optional<rollingBoundary>& out) {
    out.reset();
    if (!o.has(key)) return okStatus();
    rollingBoundary b;
    CV_TRY(decodeBoundary(o.object(key), b));
    out = b;
    return okStatus();
}

// An instant of 0 counts as not set. The generation may be absent, but a negative one is refused.
bool validBoundary(const rollingBoundary& b) { return b.At != 0 && !(b.Generation && *b.Generation < 0); }

// A journal line's instant and generation, read leniently: the line's own reader checks the rest.
struct lineEnds {
    Nanos at = 0;
    std::optional<std::int64_t> generation;
    std::string status;
};
std::optional<lineEnds> readLineEnds(std::string_view line) {
    Result<Json> j = parseLenientJson(line);
    if (!j.ok() || !j->is_object()) return std::nullopt;
    lineEnds out;
    auto at = j->find("at_utc");
    if (at == j->end() || !at->is_string()) return std::nullopt;
    Result<Nanos> instant = parseRfc3339(at->get_ref<const std::string&>());
    if (!instant.ok()) return std::nullopt;
    out.at = *instant;
    // A missing generation and an explicit null both leave the field empty; another type rejects
    // the line.
    if (auto g = j->find("map_generation"); g != j->end() && !g->is_null()) {
        if (!g->is_number_integer()) return std::nullopt;
        out.generation = g->get<std::int64_t>();
    }
    if (auto s = j->find("status"); s != j->end()) {
        if (!s->is_string()) return std::nullopt;
        out.status = s->get<std::string>();
    }
    return out;
}

// Optionals compare as wholes: an absent generation matches only an absent one, never 0.
bool sameBoundary(const lineEnds& e, const rollingBoundary& b) { return e.at == b.At && e.generation == b.Generation; }

}  // namespace

Status decodeRollingSeal(const Json& value, rollingSeal& seal) {
    StrictObject o(value);
    seal.Name = o.text("name");
    const Json& first = o.object("first");
    const Json& last = o.object("last");
    std::optional<rollingBoundary> before, after;
    // The results for the two optional boundaries are held back until finish has judged the whole
    // object and the required endpoints are decoded. On failure `seal` may already be partly
    // filled, so callers must not use it then.
    Status b = optionalBoundary(o, "before", before);
    Status a = optionalBoundary(o, "after", after);
    seal.V1 = o.text("v1_sha256");
    seal.V2 = o.optionalText("v2_sha256", false).value_or("");
    CV_TRY(o.finish());
    CV_TRY(decodeBoundary(first, seal.First));
    CV_TRY(decodeBoundary(last, seal.Last));
    CV_TRY(b);
    CV_TRY(a);
    seal.Before = before;
    seal.After = after;
    return okStatus();
}

// All or nothing: a single unreadable or inconsistent seal fails the call instead of being left
// out. A store folder that does not exist yet simply has no seals.
Result<std::vector<rollingSeal>> rollingSeals(const std::string& root, std::vector<std::string>* unsealed) {
    const std::string dir = rollingDirs(root).v1;
    std::vector<rollingSeal> seals;
    Result<std::vector<std::string>> names = platform::listDir(dir);
    if (!names.ok()) {
        if (names.error().notExist()) return seals;
        return names.error();
    }
    std::vector<std::string> sealNames;
    std::vector<std::string> journals;
    for (std::string& n : *names) {
        if (!n.starts_with("flight-ticks-")) continue;
        if (n.ends_with(".jsonl.seal")) sealNames.push_back(std::move(n));
        else if (unsealed != nullptr && n.ends_with(".jsonl")) journals.push_back(std::move(n));
    }
    if (unsealed != nullptr) {
        std::vector<std::string> sorted = sealNames;
        std::sort(sorted.begin(), sorted.end());
        unsealed->clear();
        for (std::string& n : journals) {
            // A journal is sealed when its own name plus ".seal" is in the listing: "x.jsonl" is
            // looked up as "x.jsonl.seal". The names are sorted first because the binary search
            // depends on it.
            if (!std::binary_search(sorted.begin(), sorted.end(), n + ".seal")) unsealed->push_back(std::move(n));
        }
    }
    // The limit is applied before the first seal is opened, so an overfull folder costs only its
    // listing.
    if (sealNames.size() > kRollingSealLimit) return Error("too many rolling seals");
    for (const std::string& n : sealNames) {
        rollingSeal s;
        CV_TRY(readRecord(platform::joinPath(dir, n), s, decodeRollingSeal));
        // The name inside the seal is later joined to the store's folders, so it must be a plain
        // file name: a separator or a dot entry would lead to another place.
        const bool bare = !s.Name.empty() && s.Name != "." && s.Name != ".." && platform::baseName(s.Name) == s.Name &&
                          s.Name.find('/') == std::string::npos && s.Name.find('\\') == std::string::npos;
        // A seal must sit under the name it carries. First and last may be the same instant, as in
        // a chunk of one tick. A digest has 64 characters; only the version 2 one may be empty,
        // meaning that the chunk has no companion.
        if (n != s.Name + ".seal" || !bare || !validBoundary(s.First) || !validBoundary(s.Last) ||
            s.Last.At < s.First.At || s.V1.size() != 64 || (!s.V2.empty() && s.V2.size() != 64)) {
            return Error("invalid rolling seal");
        }
        // The tick before the chunk must be strictly earlier than its first one; its generation
        // may be absent.
        if (s.Before && (!validBoundary(*s.Before) || !(s.Before->At < s.First.At))) {
            return Error("invalid before boundary");
        }
        // The tick after the chunk must be strictly later and must carry a generation, because
        // rollingSegments compares it to decide whether the last flight has ended.
        if (s.After && (!validBoundary(*s.After) || !s.After->Generation || !(s.After->At > s.Last.At))) {
            return Error("invalid after boundary");
        }
        seals.push_back(std::move(s));
    }
    return seals;
}

Result<bool> rollingTicksUnsealed(const std::string& root, const std::vector<std::string>& unsealed) {
    const std::string dir = rollingDirs(root).v1;
    // The first journal with content settles the answer; empty ones are passed over.
    for (const std::string& n : unsealed) {
        Result<platform::FileInfo> look = platform::examine(platform::joinPath(dir, n));
        if (!look.ok()) {
            if (look.error().notExist()) continue;  // retired meanwhile
            return look.error();
        }
        if (look->size > 0) return true;
    }
    return false;
}

bool explicitInactiveTail(std::span<const std::string_view> lines, Nanos last) {
    if (lines.size() < 3) return false;
    lineEnds tail[3];
    for (std::size_t i = 0; i < 3; ++i) {
        std::optional<lineEnds> e = readLineEnds(lines[lines.size() - 3 + i]);
        // Each of the three lines must be readable, inactive, without a generation and later than
        // the last flight tick. One line that differs is enough to refuse the tail.
        if (!e || e->status != kTickMapInactive || e->generation || e->at <= last) return false;
        tail[i] = std::move(*e);
    }
    // The inactivity must begin soon after the flight and then run without a large gap, so that
    // silence in the recording is not taken for the end of a flight. Equal or falling instants are
    // refused as well.
    if (!atMostApart(tail[0].at, last, kRollingIdleStart)) return false;
    for (std::size_t i = 1; i < 3; ++i) {
        if (tail[i].at <= tail[i - 1].at || !atMostApart(tail[i].at, tail[i - 1].at, kFlightCloseGap)) return false;
    }
    // At most two gaps of 3 s apart by now: the difference cannot overflow.
    return tail[2].at - tail[0].at >= kRollingIdleSpan;
}

Result<std::vector<flightSegment>> rollingSegments(const std::string& root, const std::vector<rollingSeal>& seals,
                                                   Nanos start, Nanos end, bool v2) {
    const rollingDirPair dirs = rollingDirs(root);
    std::vector<const rollingSeal*> taken;
    for (const rollingSeal& s : seals) {
        // A chunk that ended up to the close gap before the battle still counts, as a flight may
        // run on from it. With the 3 s gap and a battle from 100 s to 400 s, a chunk ending at 97
        // s or starting at 400 s is taken, one starting at 401 s is not.
        if (atMostApart(start, s.Last.At, kFlightCloseGap) && s.First.At <= end) taken.push_back(&s);
    }
    // The count is checked before any journal is read, which bounds the work for one battle.
    if (taken.size() > kRollingChunksPerBattle) return Error("too many rolling chunks for battle");

    std::vector<flightSegment> out;
    for (const rollingSeal* s : taken) {
        // Each journal is read once: the pair check, the digest, the endpoints and the segments
        // are all about the same bytes, so a file that changes meanwhile fails the digest.
        if (v2 && s->V2.empty()) return Error("rolling companion missing");
        const std::string v1path = platform::joinPath(dirs.v1, s->Name);
        Result<std::string> content =
            v2 ? checkedFlightV2Twin(v1path, platform::joinPath(dirs.v2, s->Name))
               : readBoundedJournal(v1path, kFlightV1FileLimit, "invalid rolling file", "rolling file changed");
        // A failed twin check keeps its own error, while a version 1 journal that cannot be read
        // is reported like one whose digest differs.
        if (v2 && !content.ok()) return content.error();
        if (!content.ok()) return Error("rolling seal digest mismatch");
        const std::string digest = sha256Hex(*content);
        if (digest != (v2 ? s->V2 : s->V1)) return Error("rolling seal digest mismatch");

        Result<std::vector<std::string_view>> lines = flightPairLines(*content);
        if (!lines.ok() || lines->empty()) return Error("rolling endpoint missing");
        const std::optional<lineEnds> first = readLineEnds(lines->front());
        const std::optional<lineEnds> last = readLineEnds(lines->back());
        // The first and last lines must agree with the seal in both instant and generation, since
        // the decisions below rest on the seal's boundaries.
        if (!first || !last || !sameBoundary(*first, s->First) || !sameBoundary(*last, s->Last)) {
            return Error("rolling endpoint mismatch");
        }

        Result<std::vector<flightSegment>> segments = flightSegmentsOf(*content, digest, v2);
        if (!segments.ok()) return segments.error();
        if (!segments->empty()) {
            flightSegment& head = segments->front();
            const flightTick& firstTick = head.ticks.front();
            // The first flight is anchored when it starts on the chunk's first tick and the tick
            // just before the chunk had another generation or none. With generation 4 before and 5
            // at the start, its beginning was seen; with 5 on both sides it runs on from the
            // earlier chunk and is not anchored here.
            if (firstTick.At == s->First.At && s->Before && atMostApart(s->First.At, s->Before->At, kFlightCloseGap) &&
                (!s->Before->Generation || s->Before->Generation != firstTick.Generation)) {
                head.anchored = true;
            }
            flightSegment& tail = segments->back();
            // A next tick of another generation proves that the last flight ended. If there is
            // none, or it has the same generation, only three inactive ticks at the end of the
            // journal can close the flight, and idleClosed records that this was the reason.
            if (s->After && s->After->Generation != tail.ticks.front().Generation) {
                tail.closed = true;
            } else if (explicitInactiveTail(*lines, tail.ticks.back().At)) {
                tail.closed = true;
                tail.idleClosed = true;
            }
        }
        // Segments keep the order of `seals` and are not joined across chunks here; the two flags
        // tell how far each end is known.
        for (flightSegment& seg : *segments) out.push_back(std::move(seg));
    }
    return out;
}

}  // namespace cv::flight
