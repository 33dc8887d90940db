// Flight tick journals: the capture loop that writes a version 1 journal and its version 2 twin
// tick by tick, and the readers that check them and cut them into flight segments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/flight/flight_tick.h"
#include "collector/flight/journal_lines.h"
#include "collector/platform/platform.h"

namespace cv::flight {

inline constexpr int kFlightTickLimit = 2000;              // ticks per journal, and lines a reader takes
inline constexpr std::size_t kFlightLineLimit = 8192;      // one line with its newline
inline constexpr std::int64_t kFlightV1FileLimit = 1048576;
inline constexpr std::int64_t kFlightHUDLimit = 131072;    // HUD records of one version 1 journal
inline constexpr std::int64_t kFlightV2FileLimit = 1245184;
inline constexpr std::int64_t kFlightV2CoreLimit = 1048576;
inline constexpr std::int64_t kFlightExpandedLimit = 65536;  // expanded records of one version 2 journal
// Two ticks at most this far apart belong to one stretch of capture.
inline constexpr Nanos kFlightCloseGap = seconds(3);

// later - earlier <= gap (gap >= 0), without the overflow that instants read from a file, centuries
// apart, would cause.
constexpr bool atMostApart(Nanos later, Nanos earlier, Nanos gap) {
    if (later <= earlier) return true;
    return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) <= static_cast<std::uint64_t>(gap);
}

// "flight-ticks-YYYYMMDD-HHMMSS.nnnnnnnnn.jsonl" for a journal created at `instant`, in local time.
std::string flightJournalName(Nanos instant);

// Writer state of one version 2 journal. Trouble never surfaces as an error: it abandons the
// journal (held), and an abandoned journal is renamed with ".held" when closed.
struct flightV2Journal {
    journalLineWriter lines;
    std::string path;
    std::int64_t coreWritten = 0;
    bool held = false;
    std::int64_t expandedBytes = 0;
    bool expandedHeld = false;

    void append(const flightTick& tick);
    void close();
};

// Nothing when `dir` is empty, cannot be created, or the file cannot be created exclusively.
std::optional<flightV2Journal> openFlightV2Journal(const std::string& dir, const std::string& name);

// What a capture is given: the journal's deadline and the recording's stop request.
struct captureContext {
    const StopSignal& stop;
    Nanos deadline;
};
using flightCapture = std::function<flightTick(const captureContext& ctx, Nanos at)>;
using flightCut = std::function<bool(const flightTick& tick)>;

// The version 1 journal's path (also after most errors, so the caller can deal with the file)
// and how the recording ended.
struct flightRecording {
    std::string path;
    Status status;
};

// Takes a tick every `interval` until `limit` ticks, `deadline`, `stop`, a false `guard`, or a
// true `cut` (the tick that cut is not written). Every version 1 line is flushed to stable
// storage before the next tick is taken.
flightRecording recordFlightTicksWithV2Until(Clock& clock, const StopSignal& stop, const std::string& dir,
                                             const std::string& v2dir, Nanos deadline,
                                             const std::function<bool()>& guard, const flightCapture& capture,
                                             Nanos interval, int limit, const flightCut& cut);

// One stretch of ticks of one battle, as read from a journal.
struct flightSegment {
    std::vector<flightTick> ticks;
    std::string digest;  // SHA-256 of the whole journal file
    bool closed = false;
    bool anchored = false;
    bool v2 = false;
    bool idleClosed = false;  // set by the rolling store's battle reader only
};

Result<std::vector<flightSegment>> readFlightSegmentsVersion(const std::string& path, bool v2);
// The same for a journal's bytes already read whole; `digest` is their SHA-256.
Result<std::vector<flightSegment>> flightSegmentsOf(std::string_view content, const std::string& digest, bool v2);

Status checkFlightV2Pair(const std::string& v1path, const std::string& v2path);
// The same, giving the version 2 journal's bytes that passed it, for a reader that goes on with
// exactly those bytes.
Result<std::string> checkedFlightV2Twin(const std::string& v1path, const std::string& v2path);
// A journal's lines, newline removed, as views into `content`, as the pair check takes them:
// "incomplete journal pair" without a final newline, "journal pair tick limit" over 2000 lines.
Result<std::vector<std::string_view>> flightPairLines(std::string_view content);
// Every pair of `dir`/"flight-ticks-v1" and `dir`/"flight-ticks-v2".
Status checkFlightV2Pairs(const std::string& dir);

// Reads a regular file (links refused) of at most `limit` bytes whole. `invalid` is the error for
// a path that is not a regular file or is too large when examined; `size` for a read error or
// a file that grew past the limit.
Result<std::string> readBoundedJournal(const std::string& path, std::int64_t limit, std::string_view invalid,
                                       std::string_view size);

}  // namespace cv::flight
