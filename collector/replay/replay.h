// Reading finished replays from the Replays folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_memo.h"
#include "collector/replay/header.h"
#include "collector/replay/stale_replays.h"

namespace cv::replay {

constexpr std::int64_t kSmallestReplay = 912;
constexpr std::int64_t kLargestReplay = 536870912;
constexpr std::int64_t kLargestResults = 2097152;

// One finished replay read into memory.
struct Evidence {
    std::string File;       // base name
    std::int64_t Size = 0;  // from the first look
    std::string Modified;   // RFC 3339, UTC, from the first look
    cv::replay::Header Header;
    std::vector<std::uint8_t> HeaderBytes;  // the first 912 bytes
    std::vector<std::uint8_t> Results;      // results BLK
    std::string ResultsSHA;
    std::string HeaderSHA;  // SHA-256 of the header bytes, lowercase hex; kept when the bytes are not
};

// Whether a record still holds the bytes it was read from (a scan's record of a replay that was
// already decoded holds only what tells it apart: size, time, digests, and of its header the
// version, session, part and start).
inline bool holdsBytes(const Evidence& e) { return !e.HeaderBytes.empty(); }

// Whether two looks at a file saw the same unchanged regular file.
using cv::platform::same;

// The freshness window is the closed interval [cutoff, now].
Result<Evidence> readCandidate(const std::string& path, Nanos cutoff, Nanos now);

// Lists the finished, fresh replays of a folder. Only an unreadable folder is an error; then
// the diagnostic is "Replay directory unavailable" and there are no records.
struct DetailedScan {
    std::vector<Evidence> records;  // in name order
    std::string diagnostic;
    std::optional<Error> error;
    // A scan with a memo only: decoded replays taken as the memo holds them, by name in name
    // order, not in `records` (`wholeScan` adds them).
    std::vector<std::string> unchanged;
};
DetailedScan scanDetailed(const std::string& folder, Nanos cutoff, Nanos now);

// A replay already decoded, or one that predates the cutoff, is looked at again this often
// rather than on every scan: enough to notice it rewritten, at a twelfth of the looks of a long
// folder.
constexpr Nanos kSettledRecheck = seconds(60);

// The replays a scan read, kept for the next one: a replay that still looks the same (identity,
// size, modification time) is not opened, read and digested again. Only the files of the last
// scan are kept. Once its reader has decoded a replay (`decoded`), its bytes are dropped and the
// path is looked at only every `kSettledRecheck`; the scan's record of it then holds no bytes.
// Replays that predate the cutoff are remembered by a digest of their name alone and looked at
// as seldom.
struct replayMemo {
    // What tells a decoded replay apart: its record in a scan, without bytes.
    struct decodedReplay {
        std::string modified;
        std::string session;
        std::int64_t size = 0;
        std::array<std::uint8_t, 32> headerSHA{};
        std::array<std::uint8_t, 32> resultsSHA{};
        std::uint32_t version = 0;
        std::uint32_t sessionType = 0;
        std::uint32_t startTime = 0;
        std::uint8_t part = 0;
        std::uint8_t difficulty = 0;
    };
    struct entry {
        std::unique_ptr<Evidence> whole;  // as read, until the replay is decoded
        decodedReplay settled;            // once it is
        Nanos lookedAt = 0;               // the scan that last looked at the path, once decoded
        std::uint64_t pass = 0;

        bool decoded() const { return whole == nullptr; }
        std::uint32_t startTime() const { return whole ? whole->Header.StartTime : settled.startTime; }
        // The scan's record of the file named `file`.
        Evidence record(std::string_view file) const;
    };
    Nanos cutoff = 0;
    std::uint64_t passes = 0;  // scans made with this memo
    recordMemo<entry> files;
    staleReplays stale;  // the listed replays that predate the cutoff

    // The replay at `path` (as the scan joined it) has been decoded at `now`.
    void decoded(const std::string& path, Nanos now);
};
DetailedScan scanDetailed(const std::string& folder, Nanos cutoff, Nanos now, replayMemo& memo);
// The same scan with a record for each of its unchanged replays too, in name order.
DetailedScan wholeScan(const DetailedScan& scan, const std::string& folder, const replayMemo& memo);

}  // namespace cv::replay
