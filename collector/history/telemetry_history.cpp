/*
 * Finds the telemetry chunk a battle belongs to and turns its ticks into a trace that can be
 * drawn. readTelemetry comes first and builds one index for a scope folder: the seals in time
 * order, their positions by capture digest, and the chunk names of retired battles. battleChunk
 * then looks a battle up in that index without changing it, and opens journals only when asked to
 * draw. Files that vanish between listing and reading are treated as retired, not as damage.
 */
#include "collector/history/telemetry_history.h"

#include <algorithm>
#include <set>

#include "collector/flight/member_retention.h"
#include "collector/flight/rolling_read.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::history {
namespace {

constexpr std::string_view kSealSuffix = ".seal";
constexpr std::string_view kMarkerSuffix = ".json";
// A battle's start lies at most this long before its chunk's first tick (the window retention
// binds a chunk to its battle with).
constexpr Nanos kStartBeforeChunk = seconds(30);

// True only when the look fails with not-exist. Any other failure, such as denied access, counts
// as still there, so the callers report it as damage.
bool gone(const std::string& path) {
    const Result<platform::FileInfo> look = platform::examine(path);
    return !look.ok() && look.error().notExist();
}

// Each seal read on its own, for a folder whose seals do not read back as a whole: the ones
// that read are kept, the others are damaged. When every file reads, the folder's fault is told.
std::vector<flight::rollingSeal> sealsOneByOne(const std::string& folder, const Error& whole, damagedList& damaged) {
    std::vector<flight::rollingSeal> seals;
    Result<std::vector<std::string>> names = platform::listDir(folder);
    if (!names.ok()) {
        damaged.add(folder, names.error());
        return seals;
    }
    bool any = false;
    for (const std::string& name : *names) {
        if (!name.starts_with("flight-ticks-") || !name.ends_with(std::string(".jsonl") + std::string(kSealSuffix))) {
            continue;
        }
        const std::string path = platform::joinPath(folder, name);
        flight::rollingSeal seal;
        Status read = readRecord(path, seal, flight::decodeRollingSeal);
        if (!read.ok()) {
            // A vanished seal leaves `any` unset: it explains nothing about the folder's fault,
            // which must still be told if no other file is to blame.
            if (read.error().notExist()) continue;
            damaged.add(path, read.error());
            any = true;
            continue;
        }
        // A seal must name its own journal: "flight-ticks-a.jsonl.seal" has to hold
        // "flight-ticks-a.jsonl", because battleChunk builds the journal's path from that name.
        // The file itself read without an error, so the folder's error is listed for it.
        if (seal.Name + std::string(kSealSuffix) != name) {
            damaged.add(path, whole);
            any = true;
            continue;
        }
        seals.push_back(std::move(seal));
    }
    if (!any) damaged.add(folder, whole);
    return seals;
}

void readMarkers(const std::string& root, telemetryIndex& index, damagedList& damaged) {
    const std::string folder = platform::joinPath(root, flight::kRetiredFolder);
    Result<std::vector<std::string>> names = platform::listDir(folder);
    if (!names.ok()) {
        if (!names.error().notExist()) damaged.add(folder, names.error());
        return;
    }
    for (const std::string& name : *names) {
        if (!name.ends_with(kMarkerSuffix)) continue;
        const std::string chunk = name.substr(0, name.size() - kMarkerSuffix.size());
        if (!flight::rollingRetireName().matches(chunk)) continue;
        const std::string path = platform::joinPath(folder, name);
        flight::rollingRetirement marker;
        Status read = readRecord(path, marker, flight::decodeRollingRetirement);
        if (!read.ok()) {
            if (!read.error().notExist()) damaged.add(path, read.error());
            continue;
        }
        // The chunk name comes from the file name, so the seal inside the marker has to agree
        // before the battle is tied to it.
        if (marker.Seal.Name != chunk) {
            damaged.add(path, "retirement marker mismatch");
            continue;
        }
        // If two markers name the same session, the one listed last wins.
        index.retiredSession[marker.Session] = chunk;
    }
}

flightTrace traceOf(const std::vector<flight::flightSegment>& segments) {
    flightTrace trace;
    std::set<std::int64_t> seen;  // a HUD message is marked once, at the tick that first carried it
    for (const flight::flightSegment& segment : segments) {
        for (const flight::flightTick& tick : segment.ticks) {
            // A tick with just one of the two values still gives a sample; a tick with neither
            // gives none, though its HUD events are still marked below.
            if (tick.Alt || tick.TAS) trace.samples.push_back(flightSample{tick.At, tick.Alt, tick.TAS});
            if (!tick.HUD) continue;
            for (const hud::hudEvent& event : tick.HUD->Events) {
                // The set spans all segments, so a message carried again in a later segment gets
                // no second mark.
                if (!seen.insert(event.ID).second) continue;
                trace.marks.push_back(hudMark{tick.At, event.Role, event.Own, event.Target});
            }
        }
    }
    // The bounds come from the samples alone: a trace with marks but no samples keeps both at 0.
    // Taking front and back relies on segments and ticks arriving in time order.
    if (!trace.samples.empty()) {
        trace.first = trace.samples.front().at;
        trace.last = trace.samples.back().at;
    }
    return trace;
}

}  // namespace

telemetryIndex readTelemetry(const std::string& scopeDir, damagedList& damaged) {
    telemetryIndex index;
    index.root = scopeDir;
    const flight::rollingDirPair dirs = flight::rollingDirs(scopeDir);
    if (platform::validDir(dirs.v1)) {
        Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(scopeDir);
        // One unreadable seal can fail the whole read, so the fallback keeps the seals that do
        // read.
        index.seals = seals.ok() ? std::move(*seals) : sealsOneByOne(dirs.v1, seals.error(), damaged);
    } else if (!gone(dirs.v1)) {
        damaged.add(dirs.v1, "not a folder");
    }
    // Sorting must come before byCapture is filled, since the map stores positions in this vector,
    // and battleChunk's binary search needs the order by first tick.
    std::stable_sort(index.seals.begin(), index.seals.end(),
                     [](const flight::rollingSeal& a, const flight::rollingSeal& b) { return a.First.At < b.First.At; });
    // emplace keeps the first entry, so of two seals with the same digest the earlier one is
    // found.
    for (std::size_t i = 0; i < index.seals.size(); ++i) index.byCapture.emplace(index.seals[i].V1, i);
    readMarkers(scopeDir, index, damaged);
    return index;
}

battleTelemetry battleChunk(const telemetryIndex& index, std::string_view session, Nanos start,
                            std::string_view capture, bool draw, damagedList& damaged) {
    battleTelemetry out;
    // A marker outranks any seal still on disk, so a retired battle gets its chunk name but never
    // a flight.
    if (auto retired = index.retiredSession.find(std::string(session)); retired != index.retiredSession.end()) {
        out.state = chunkState::retired;
        out.chunk = retired->second;
        return out;
    }
    const flight::rollingSeal* seal = nullptr;
    if (!capture.empty()) {
        // A digest that matches no seal leaves the battle without a chunk; the search by time is
        // only for battles with no capture.
        if (auto found = index.byCapture.find(std::string(capture)); found != index.byCapture.end()) {
            seal = &index.seals[found->second];
        }
    } else {
        // The last chunk that began no later than 30 s after the start, if it reaches the start.
        auto after = std::upper_bound(index.seals.begin(), index.seals.end(), start + kStartBeforeChunk,
                                      [](Nanos at, const flight::rollingSeal& s) { return at < s.First.At; });
        // With chunks starting at 100 s and 400 s, a battle at 380 s searches up to 410 s and
        // takes the second, provided its last tick is at 380 s or later. A battle at 360 s
        // searches up to 390 s, so only the first is considered, and it counts only if it lasts
        // until 360 s.
        if (after != index.seals.begin() && std::prev(after)->Last.At >= start) seal = &*std::prev(after);
    }
    if (seal == nullptr) return out;
    out.state = chunkState::present;
    out.chunk = seal->Name;
    if (!draw) return out;
    Result<std::vector<flight::flightSegment>> segments =
        flight::rollingSegments(index.root, {*seal}, seal->First.At, seal->Last.At, false);
    const std::string journal = platform::joinPath(flight::rollingDirs(index.root).v1, seal->Name);
    if (!segments.ok()) {
        // Retired while it was read: the journals are no longer there to draw.
        if (gone(journal + std::string(kSealSuffix))) {
            // Takes back the state and name set above. The markers were indexed earlier and held
            // none for this battle, so it shows as none here, not as retired.
            out.state = chunkState::none;
            out.chunk.clear();
            return out;
        }
        // The chunk stays present and named; only its flight is left unset.
        damaged.add(journal, segments.error());
        return out;
    }
    out.flight = traceOf(*segments);
    return out;
}

}  // namespace cv::history
