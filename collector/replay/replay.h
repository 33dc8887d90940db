// Reading finished replays from the Replays folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_memo.h"
#include "collector/replay/header.h"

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
};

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
};
DetailedScan scanDetailed(const std::string& folder, Nanos cutoff, Nanos now);

// The replays a scan read, kept for the next one: a replay that still looks the same (identity,
// size, modification time) is not opened, read and digested again. Only the files of the last
// scan are kept.
struct replayMemo {
    Nanos cutoff = 0;
    recordMemo<Evidence> files;
};
DetailedScan scanDetailed(const std::string& folder, Nanos cutoff, Nanos now, replayMemo& memo);

}  // namespace cv::replay
