// The capture loop and the version 2 journal writer.
#include "collector/flight/flight_v2.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "collector/hud/hud_expanded_json.h"
#include "collector/hud/hud_json.h"
#include "collector/platform/local_time.h"

namespace cv::flight {

// Records flight ticks one line at a time into a journal and copies each written tick into a twin
// of the same name in another folder. The loop takes a tick, fits its HUD record to the byte
// budget, writes and flushes the version 1 line, and only then appends the tick to the twin. The
// version 1 journal decides the result: its errors end the loop and are returned, while trouble
// with the twin only sets its held flag. Both are closed after the loop, which is when a held twin
// gets its other name.
std::string flightJournalName(Nanos instant) {
    const platform::LocalTime t = platform::localTime(instant);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%09lld", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<long long>(t.nanos));
    return std::string("flight-ticks-") + stamp + ".jsonl";
}

std::optional<flightV2Journal> openFlightV2Journal(const std::string& dir, const std::string& name) {
    if (dir.empty()) return std::nullopt;
    if (!platform::createDirs(dir).ok()) return std::nullopt;
    std::string path = platform::joinPath(dir, name);
    Result<platform::File> file = platform::createExclusive(path);
    if (!file.ok()) return std::nullopt;
    flightV2Journal journal;
    journal.lines = journalLineWriter{std::move(*file), kFlightLineLimit, kFlightV2FileLimit};
    journal.path = std::move(path);
    // The twin's name must outlive a power cut as much as its flushed lines do: a twin whose
    // name could not be flushed is abandoned from the start, so no seal names it.
    journal.held = !platform::syncDir(dir).ok();
    return journal;
}

void flightV2Journal::append(const flightTick& tick) {
    if (held) return;
    Result<std::string> core = flightV2CoreLine(tick);
    if (!core.ok() || !lines.lineFits(*core) ||
        coreWritten + static_cast<std::int64_t>(core->size()) + 1 > kFlightV2CoreLimit) {
        held = true;
        return;
    }
    const std::int64_t coreSize = static_cast<std::int64_t>(core->size());

    const hud::expandedHUDTick* expanded = nullptr;
    hud::expandedHUDTick placeholder;
    if (tick.hudExpanded) {
        Result<std::string> record = hud::expandedHUDTickJson(*tick.hudExpanded);
        if (!record.ok() || expandedHeld || !hud::validExpandedHUDTick(*tick.hudExpanded) ||
            expandedBytes + static_cast<std::int64_t>(record->size()) > kFlightExpandedLimit) {
            expandedHeld = true;
            placeholder = hud::expandedHUDStatus(hud::kHUDHeldConflict);
            expanded = &placeholder;
        } else {
            expandedBytes += static_cast<std::int64_t>(record->size());
            expanded = &*tick.hudExpanded;
        }
    }

    auto tooLong = [&](const Result<std::string>& l) { return !lines.fits(*l); };
    Result<std::string> line = expanded ? flightV2LineFromCore(*core, *expanded) : std::move(core);
    if (expanded && (!line.ok() || tooLong(line))) {
        expandedHeld = true;
        placeholder = hud::expandedHUDStatus(hud::kHUDHeldConflict);
        line = flightV2LineFromCore(*core, placeholder);
    }
    if (!line.ok() || tooLong(line)) {
        held = true;
        return;
    }
    if (!lines.append(std::move(*line)).ok()) {
        held = true;
        return;
    }
    coreWritten += coreSize + 1;
}

void flightV2Journal::close() {
    if (!lines.file.isOpen()) return;
    if (!lines.file.close().ok()) held = true;
    // An abandoned twin keeps its bytes under another name, so no pair reader takes it. The new
    // name is flushed in its folder: a power cut must not bring the twin back under the pair's
    // name with lines missing. Both failures are left to the readers, which find no pair.
    if (!held || !platform::renameOver(path, path + ".held").ok()) return;
    (void)platform::syncDir(platform::parentDir(path));
}

namespace {

// The ticker of the loop: beats every interval from the start; a pass that overran its beat is
// followed at once by the next one, as a ticker's buffered beat would be. A clock set back
// meanwhile puts the next beat at most one interval away.
struct ticker {
    Nanos next;
    Nanos interval;
    bool wait(Clock& clock, const StopSignal& stop) {
        const Nanos now = clock.now();
        next = std::min(std::max(next + interval, now), now + interval);
        return clock.waitUntil(next, stop);
    }
};

}  // namespace

flightRecording recordFlightTicksWithV2Until(Clock& clock, const StopSignal& stop, const std::string& dir,
                                             const std::string& v2dir, Nanos deadline,
                                             const std::function<bool()>& guard, const flightCapture& capture,
                                             Nanos interval, int limit, const flightCut& cut) {
    if (limit < 1 || limit > kFlightTickLimit || interval <= 0) {
        return {"", Error("invalid flight capture limits")};
    }
    if (Status s = platform::createDirs(dir); !s.ok()) return {"", s.error()};
    const std::string name = flightJournalName(clock.now());
    const std::string path = platform::joinPath(dir, name);
    Result<platform::File> file = platform::createExclusive(path);
    if (!file.ok()) return {"", file.error()};
    // Flushing each line is worth little if the journal's own name could be lost.
    if (Status synced = platform::syncDir(dir); !synced.ok()) {
        (void)file->close();
        return {path, synced.error()};
    }
    journalLineWriter journal{std::move(*file), kFlightLineLimit, kFlightV1FileLimit};
    std::optional<flightV2Journal> v2 = openFlightV2Journal(v2dir, name);

    auto stopped = [&] { return stop.stopRequested() || clock.now() >= deadline || !guard(); };
    ticker beat{clock.now(), interval};
    int ticks = 0;
    std::int64_t hudBytes = 0;
    bool hudHeld = false;
    Status status;
    for (;;) {
        const Nanos now = clock.now();
        if (stop.stopRequested() || now >= deadline || !guard()) break;
        flightTick tick = capture(captureContext{stop, deadline}, now);
        if (stopped()) break;
        if (cut && cut(tick)) break;

        if (tick.HUD) {
            Result<std::string> hud = hud::hudTickJson(*tick.HUD);
            if (!hud.ok()) {
                status = hud.error();
                break;
            }
            if (hudHeld || hudBytes + static_cast<std::int64_t>(hud->size()) > kFlightHUDLimit) {
                tick.HUD = hud::hudTickStatus(hud::kHUDHeldConflict);
                hudHeld = true;
            } else {
                hudBytes += static_cast<std::int64_t>(hud->size());
            }
        }
        Result<std::string> encoded = flightTickLine(tick);
        if (encoded.ok() && !journal.lineFits(*encoded) && tick.HUD) {
            tick.HUD = hud::hudTickStatus(hud::kHUDHeldConflict);
            hudHeld = true;
            encoded = flightTickLine(tick);
        }
        if (!encoded.ok()) {
            status = encoded.error();
            break;
        }
        // Flushed before the next tick: a crash leaves at most a torn last line.
        status = journal.append(std::move(*encoded));
        if (!status.ok()) break;
        if (v2) v2->append(tick);
        if (++ticks == limit) break;
        if (beat.wait(clock, stop)) break;
    }
    if (v2) v2->close();
    Status closed = journal.file.close();
    if (status.ok() && !closed.ok()) status = closed;
    return {path, status};
}

}  // namespace cv::flight
