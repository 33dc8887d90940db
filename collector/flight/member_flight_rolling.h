// The rolling capture store: telemetry recorded continuously in chunks (journal pairs of at most
// 2000 ticks) cut at battle boundaries, sealed with their endpoints and digests, and bounded in
// total size. rolling_read.h finds the sealed chunks of one battle; member_rolling_task.h runs
// the recording on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/flight/flight_v2.h"

namespace cv::flight {

inline constexpr Nanos kRollingInterval = milliseconds(1500);
inline constexpr int kRollingChunkTicks = 2000;
inline constexpr std::int64_t kRollingMaxBytes = 536870912;
inline constexpr std::int64_t kRollingMaxFiles = 2048;
// A chunk starts only with room for one full journal of each version and a seal.
inline constexpr std::int64_t kRollingRoomBytes = 2359295;  // more than this must be left
inline constexpr std::int64_t kRollingRoomFiles = 2;        // more than this must be left
inline constexpr Nanos kRollingChunkDeadline = seconds(24 * 60 * 60);
inline constexpr Nanos kRollingFullWait = seconds(60);
inline constexpr std::size_t kRollingSealLimit = 2048;
inline constexpr std::size_t kRollingChunksPerBattle = 32;
// A flight counts as closed by the game when three "map_inactive" ticks follow it, the first at
// most kRollingIdleStart after its last tick, spanning at least kRollingIdleSpan.
inline constexpr Nanos kRollingIdleStart = seconds(15);
inline constexpr Nanos kRollingIdleSpan = seconds(2);

inline constexpr std::string_view kRollingFullLine =
    "Optional telemetry storage full; retrying after retirement. Base sync continues.";
inline constexpr std::string_view kRollingPausedLine =
    "Optional telemetry paused; local evidence retained. Check collector diagnostics. Base sync continues.";

inline constexpr ErrorTag errRollingFull{"rolling evidence storage full"};

struct rollingDirPair {
    std::string v1;  // "flight-rolling-v1": version 1 journals and their seals
    std::string v2;  // "flight-rolling-v2": version 2 journals
};
rollingDirPair rollingDirs(const std::string& root);

struct rollingBoundary {
    Nanos At = 0;
    std::optional<std::int64_t> Generation;
    bool operator==(const rollingBoundary&) const = default;
};

struct rollingSeal {
    std::string Name;
    rollingBoundary First;
    rollingBoundary Last;
    std::optional<rollingBoundary> Before;
    std::optional<rollingBoundary> After;
    std::string V1;
    std::string V2;  // empty when the twin did not pass the pair check
    bool operator==(const rollingSeal&) const = default;
};

// The stored form of a seal; rolling_read.h reads it back.
Result<std::string> rollingSealJson(const rollingSeal& seal);

// errRollingFull when the chunk files of both folders leave no room for one more chunk.
Status rollingRoom(const std::string& root, std::int64_t maxBytes, std::int64_t maxFiles);
Result<std::string> rollingHash(const std::string& path, std::int64_t limit);
// Fills Name, V1 and V2 of `seal` and publishes it beside the journal.
Status sealRollingChunk(const std::string& root, const std::string& path, rollingSeal seal);

// The chunk loop: journal pair after journal pair until `stop`, a false guard, or an error.
Status recordMemberRolling(Clock& clock, const StopSignal& stop, const std::string& root,
                           const std::function<bool()>& guard, const flightCapture& capture, Nanos interval,
                           int limit, std::int64_t maxBytes, std::int64_t maxFiles);

}  // namespace cv::flight
