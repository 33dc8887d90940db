// Reading journals back: the strict line-by-line reader that cuts a journal into flight
// segments, and the checks that a version 2 journal is the twin of its version 1 journal.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
#include "base/sha256.h"
#include "collector/hud/hud_summary.h"
#include "collector/flight/flight_capture.h"
#include "collector/flight/flight_v2.h"

namespace cv::flight {

// Sorts the read's outcome into three kinds of error. Faults met while reading are picked out
// first and get the caller's `size` text, then what systemFault accepts passes through with its
// own error, and the faults left over become `invalid`. Swapping the first two steps could change
// which error a caller sees.
Result<std::string> readBoundedJournal(const std::string& path, std::int64_t limit, std::string_view invalid,
                                       std::string_view size) {
    platform::checkedRead read = platform::readChecked(path, platform::readBounds{.limit = limit});
    switch (read.fault) {
        case platform::readFault::none: return std::move(read.bytes);
        case platform::readFault::read:
        case platform::readFault::resized: return Error(std::string(size));
        default: break;
    }
    if (platform::systemFault(read.fault)) return read.error;
    return Error(std::string(invalid));
}

namespace {

// Two absent generations count as the same, but an absent one differs from 0. The values are
// compared only once both are known to be present or both absent, so neither dereference touches
// an empty optional.
bool sameGeneration(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// A missing value counts as out of range, so an observed tick must carry each of its three
// measures.
bool inRange(const std::optional<double>& v, flightRange range) { return v && inFlightRange(*v, range); }

// The status rules every journal line must meet; the empty text when it does.
std::string_view statusFault(const flightTick& t) {
    if (t.Status == "observed") {
        // Generation 0 is accepted; an absent or negative one is not.
        const bool ok = t.Generation && *t.Generation >= 0 && t.Unit != "dummy_plane" && validUnitID(t.Unit) &&
                        inRange(t.TAS, kTrueAirspeedRange) && inRange(t.Alt, kAltitudeRange) &&
                        inRange(t.Mach, kMachRange);
        return ok ? std::string_view() : "invalid observed tick";
    }
    if (t.Status == "unavailable" || t.Status == "map_inactive" || t.Status == "invalid_air_state" ||
        t.Status == "map_changed_or_unavailable" || t.Status == "incomplete_or_invalid_metrics") {
        // Tested before the general rule so that an inactive map gets its own error, even for a
        // negative generation. The other statuses in this branch may carry a generation, and such
        // ticks then join a segment although they hold no measures.
        if (t.Status == "map_inactive" && t.Generation) return "inactive map has generation";
        if (!t.Unit.empty() || t.TAS || t.Alt || t.Mach || (t.Generation && *t.Generation < 0)) {
            return "invalid missing tick";
        }
        return {};
    }
    return "unknown tick status";
}

}  // namespace

Result<std::vector<flightSegment>> readFlightSegmentsVersion(const std::string& path, bool v2) {
    const std::int64_t limit = v2 ? kFlightV2FileLimit : kFlightV1FileLimit;
    Result<std::string> content = readBoundedJournal(path, limit, "invalid flight journal", "flight journal size");
    // The empty digest passed here never reaches a segment: empty content returns before one is
    // made, and a torn journal is refused.
    if (!content.ok()) return content.error();
    // Only a whole journal is worth its digest; the rest gives no segments or an error.
    if (content->empty() || journalLineReader{*content}.torn()) return flightSegmentsOf(*content, {}, v2);
    return flightSegmentsOf(*content, sha256Hex(*content), v2);
}

// Makes one pass, holding only the previous tick and whether the last segment can still grow. A
// line that breaks a rule fails the whole journal, so segments already cut from earlier lines are
// not returned.
Result<std::vector<flightSegment>> flightSegmentsOf(std::string_view content, const std::string& digest, bool v2) {
    std::vector<flightSegment> segments;
    if (content.empty()) return segments;
    journalLineReader lines{content, kFlightLineLimit, static_cast<std::size_t>(kFlightTickLimit)};
    if (lines.torn()) return Error("incomplete flight journal");

    std::optional<flightTick> previous;
    bool open = false;
    std::int64_t coreTotal = 0;
    for (std::string_view line;;) {
        const journalLineReader::step step = lines.next(line);
        if (step == journalLineReader::step::end) break;
        if (step == journalLineReader::step::tooLong) return Error("flight journal line too long");
        if (step == journalLineReader::step::tooMany) return Error("too many flight ticks");

        Result<FirstJsonValue> first = parseFirstJsonValue(line);
        flightTick tick;
        if (v2) {
            const Error invalid("invalid v2 flight tick");
            if (!first.ok()) return invalid;
            flightV2JournalTick decoded;
            // Values are checked against the status while `decoded` is still whole, because the
            // tick is moved out of it just below. This runs ahead of statusFault, so a bad status
            // may already be reported here as an invalid v2 tick.
            if (!decodeFlightV2JournalTick(first->value, decoded).ok() || decoded.Version != 2 || decoded.HasHUD ||
                !decoded.Values.valid(decoded.Tick.Status)) {
                return invalid;
            }
            tick = std::move(decoded.Tick);
            tick.extra = decoded.Values;
            tick.hudExpanded = std::move(decoded.ExpandedHUD);
            // The core line is built again from the decoded tick and measured with its newline,
            // the same sum the writer keeps in coreWritten. Counting the raw line instead would
            // charge the expanded record against the core limit.
            Result<std::string> core = flightV2CoreLine(tick);
            if (!core.ok()) return invalid;
            coreTotal += static_cast<std::int64_t>(core->size()) + 1;
            if (coreTotal > kFlightV2CoreLimit) return Error("v2 core journal size");
            // A bad expanded record, or one on a tick without generation, is replaced by the held
            // status instead of failing the journal, so the flight data beside it stays usable.
            if (tick.hudExpanded && (!hud::validExpandedHUDTick(*tick.hudExpanded) || !tick.Generation)) {
                tick.hudExpanded = hud::expandedHUDStatus(hud::kHUDHeldConflict);
            }
        } else {
            if (!first.ok()) return Error("invalid flight tick");
            if (!decodeFlightTick(first->value, tick).ok()) return Error("invalid flight tick");
        }
        // The parser stops after the first JSON value, so anything but white space behind it has
        // to be refused here.
        if (!onlyJsonWhiteSpace(line.substr(first->consumed))) return Error("extra tick data");
        // Instants must rise strictly over the whole journal, not just within a segment; two equal
        // instants are already an error.
        if (tick.At == 0 || (previous && tick.At <= previous->At)) return Error("nonmonotonic flight tick");
        if (std::string_view fault = statusFault(tick); !fault.empty()) return Error(std::string(fault));
        if (tick.HUD && (!hud::validHUDTick(*tick.HUD) || !tick.Generation)) {
            tick.HUD = hud::hudTickStatus(hud::kHUDHeldConflict);
        }

        // False for the first tick. The limit is inclusive: ticks exactly 3 s apart are close, one
        // nanosecond more is not.
        const bool close = previous && atMostApart(tick.At, previous->At, kFlightCloseGap);
        if (tick.Generation) {
            // A tick without generation counts as different from one that has it, so a flight
            // starting right after an inactive map is anchored.
            const bool otherBefore = !previous || !sameGeneration(previous->Generation, tick.Generation);
            if (!open || !close || otherBefore) {
                flightSegment s;
                s.digest = digest;
                s.v2 = v2;
                // Anchored means the start itself was seen: a close tick before it had another
                // generation or none. With generations 4, 4, 5 one second apart, the segment of 5
                // is anchored and the segment of 4, which opens the journal, is not. A segment
                // resumed after a long gap in the same generation is not anchored either.
                s.anchored = close && otherBefore;
                segments.push_back(std::move(s));
                open = true;
            }
            // Copied, not moved, because the tick is still needed as `previous` for the next line.
            segments.back().ticks.push_back(tick);
        } else {
            // Ends the segment even if the same generation returns: 4, none, 4 gives two segments.
            open = false;
        }
        previous = std::move(tick);
    }
    // A segment is closed when the next one has another generation, however long the gap between
    // them. For segments of 4, 4, 5 only the second is closed; the last of a journal never is.
    // Looking at front() is enough, since a segment is created together with its first tick and
    // holds a single generation.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        if (!sameGeneration(segments[i].ticks.front().Generation, segments[i + 1].ticks.front().Generation)) {
            segments[i].closed = true;
        }
    }
    return segments;
}

// Empty content gives no lines and no error, so two empty journals pass as a pair.
Result<std::vector<std::string_view>> flightPairLines(std::string_view content) {
    std::vector<std::string_view> lines;
    if (content.empty()) return lines;
    journalLineReader reader{content};
    reader.lineCap = static_cast<std::size_t>(kFlightTickLimit);
    if (reader.torn()) return Error("incomplete journal pair");
    for (std::string_view line;;) {
        switch (reader.next(line)) {
            case journalLineReader::step::line: lines.push_back(line); break;
            case journalLineReader::step::tooMany: return Error("journal pair tick limit");
            default: return lines;
        }
    }
}

namespace {

Result<std::string> readPairJournal(const std::string& path, std::int64_t limit) {
    return readBoundedJournal(path, limit, "invalid journal pair", "journal pair size");
}

// Decodes both lines and compares them re-encoded in the version 1 form, so differences in spacing
// alone do not matter. The extra values and expanded record of version 2 are not compared, and the
// segment reader's rules on order and status are not applied here.
Status comparePair(std::span<const std::string_view> v1, std::span<const std::string_view> v2) {
    // Also keeps v2[i] in bounds below, and stops a twin that lost its last lines from passing as
    // a matching prefix.
    if (v1.size() != v2.size()) return Error("incomplete companion");
    for (std::size_t i = 0; i < v1.size(); ++i) {
        flightTick one;
        flightV2JournalTick two;
        Result<Json> a = parseLenientJson(v1[i]);
        Result<Json> b = parseLenientJson(v2[i]);
        if (!a.ok() || !b.ok() || !decodeFlightTickPlain(*a, one).ok() ||
            !decodeFlightV2JournalTickPlain(*b, two).ok()) {
            return Error("malformed journal pair");
        }
        // The version 2 journal carries no such record, so it must go before the two are compared.
        one.HUD.reset();
        // The version 2 tick part keeps a "hud" it should not have, so such a line never matches.
        Result<std::string> left = flightTickLine(one);
        Result<std::string> right = flightTickLine(two.Tick);
        if (!left.ok() || !right.ok()) return Error("malformed journal pair");
        if (*left != *right) return Error("journal pair mismatch");
    }
    return okStatus();
}

}  // namespace

// The version 1 journal is read and split first, so its error wins when both are bad. The line
// lists are views into the two strings, which must stay unchanged until the comparison is done.
Result<std::string> checkedFlightV2Twin(const std::string& v1path, const std::string& v2path) {
    Result<std::string> v1 = readPairJournal(v1path, kFlightV1FileLimit);
    if (!v1.ok()) return v1.error();
    Result<std::vector<std::string_view>> v1lines = flightPairLines(*v1);
    if (!v1lines.ok()) return v1lines.error();
    Result<std::string> v2 = readPairJournal(v2path, kFlightV2FileLimit);
    if (!v2.ok()) return v2.error();
    Result<std::vector<std::string_view>> v2lines = flightPairLines(*v2);
    if (!v2lines.ok()) return v2lines.error();
    CV_TRY(comparePair(*v1lines, *v2lines));
    return v2;
}

Status checkFlightV2Pair(const std::string& v1path, const std::string& v2path) {
    Result<std::string> twin = checkedFlightV2Twin(v1path, v2path);
    if (!twin.ok()) return twin.error();
    return okStatus();
}

namespace {

// The ending also leaves out abandoned twins, renamed to end in ".jsonl.held"; their version 1
// journal then has no partner and the pair check fails.
bool journalName(std::string_view name) {
    return name.starts_with("flight-ticks-") && name.ends_with(".jsonl");
}

Result<std::vector<std::string>> journalNames(const std::string& dir) {
    Result<std::vector<std::string>> names = platform::listDir(dir);
    if (!names.ok()) return names.error();
    std::vector<std::string> out;
    for (std::string& n : *names) {
        if (journalName(n)) out.push_back(std::move(n));
    }
    return out;
}

}  // namespace

Status checkFlightV2Pairs(const std::string& dir) {
    const std::string d1 = platform::joinPath(dir, "flight-ticks-v1");
    const std::string d2 = platform::joinPath(dir, "flight-ticks-v2");
    Result<std::vector<std::string>> v1 = journalNames(d1);
    if (!v1.ok()) return v1.error();
    Result<std::vector<std::string>> v2 = journalNames(d2);
    if (!v2.ok()) return v2.error();
    // Counts only names that pass journalName; 32 in a folder is allowed, 33 is refused before any
    // journal is opened.
    if (v1->size() > 32 || v2->size() > 32) return Error("too many journal pairs");
    if (v1->size() != v2->size()) return Error("missing journal pair");
    // Both lists are sorted by name, so equal lists pair up index by index.
    if (*v1 != *v2) return Error("missing journal companion");
    // The first pair that fails ends the check with its error, and later pairs are not read.
    for (const std::string& name : *v1) {
        CV_TRY(checkFlightV2Pair(platform::joinPath(d1, name), platform::joinPath(d2, name)));
    }
    return okStatus();
}

}  // namespace cv::flight
