// Recording side of the rolling capture store: room checks, digests, seals and the chunk loop.
#include "collector/flight/member_flight_rolling.h"

#include <array>
#include <span>
#include <utility>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/settings.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::flight {

rollingDirPair rollingDirs(const std::string& root) {
    return {platform::joinPath(root, "flight-rolling-v1"), platform::joinPath(root, "flight-rolling-v2")};
}

namespace {

void writeBoundary(JsonWriter& w, std::string_view key, const rollingBoundary& b) {
    w.key(key).beginObject().member("at", formatRfc3339(b.At));
    if (b.Generation) w.member("generation", *b.Generation);
    w.endObject();
}

}  // namespace

// Optional parts are left out and members come in a fixed order, so equal seals give equal text;
// retirement relies on this when it compares a stored seal with its marker's.
Result<std::string> rollingSealJson(const rollingSeal& seal) {
    JsonWriter w;
    w.beginObject().member("name", seal.Name);
    writeBoundary(w, "first", seal.First);
    writeBoundary(w, "last", seal.Last);
    if (seal.Before) writeBoundary(w, "before", *seal.Before);
    if (seal.After) writeBoundary(w, "after", *seal.After);
    w.member("v1_sha256", seal.V1);
    if (!seal.V2.empty()) w.member("v2_sha256", seal.V2);
    w.endObject();
    return w.result();
}

// Adds up the files named flight-ticks- in both folders, seals included, creating the folders if
// needed. Stops at the first file that passes a bound.
Status rollingRoom(const std::string& root, std::int64_t maxBytes, std::int64_t maxFiles) {
    const rollingDirPair dirs = rollingDirs(root);
    std::int64_t total = 0;
    std::int64_t count = 0;
    for (const std::string& dir : {dirs.v1, dirs.v2}) {
        if (!platform::createDirs(dir).ok() || !member::validDir(dir)) return Error("invalid rolling directory");
        Result<std::vector<std::string>> names = platform::listDir(dir);
        if (!names.ok()) return names.error();
        for (const std::string& name : *names) {
            if (!name.starts_with("flight-ticks-")) continue;
            Result<platform::FileInfo> info = platform::examine(platform::joinPath(dir, name));
            if (!info.ok() && info.error().notExist()) continue;  // retired meanwhile
            if (!info.ok() || info->type != platform::FileType::regular) return Error("invalid rolling file");
            total += info->size;
            ++count;
            if (total > maxBytes || count > maxFiles) return Error(errRollingFull);
        }
    }
    // What is left must exceed the reserve: with 2048 files allowed, 2045 leave 3 and pass, enough
    // for one chunk's two journals and seal, while 2046 leave 2 and count as full.
    if (maxBytes - total <= kRollingRoomBytes || maxFiles - count <= kRollingRoomFiles) return Error(errRollingFull);
    return okStatus();
}

Result<std::string> rollingHash(const std::string& path, std::int64_t limit) {
    platform::checkedRead digest = platform::digestChecked(path, platform::readBounds{.limit = limit});
    switch (digest.fault) {
        case platform::readFault::none: return std::move(digest.bytes);
        case platform::readFault::read: return digest.error;
        case platform::readFault::resized: return Error("rolling file changed");
        default: return Error("invalid rolling file");
    }
}

// A v1 digest that fails stops the seal, but a twin that fails its pair check or its digest only
// leaves V2 empty, and the chunk is still sealed. Retirement never takes a seal with an empty V2.
Status sealRollingChunk(const std::string& root, const std::string& path, rollingSeal seal) {
    seal.Name = platform::baseName(path);
    Result<std::string> v1 = rollingHash(path, kFlightV1FileLimit);
    if (!v1.ok()) return v1.error();
    seal.V1 = std::move(*v1);
    seal.V2.clear();
    const std::string twin = platform::joinPath(rollingDirs(root).v2, seal.Name);
    if (checkFlightV2Pair(path, twin).ok()) {
        Result<std::string> v2 = rollingHash(twin, kFlightV2FileLimit);
        if (v2.ok()) seal.V2 = std::move(*v2);
    }
    Result<std::string> bytes = rollingSealJson(seal);
    if (!bytes.ok()) return bytes.error();
    return publishTrack(platform::parentDir(path), seal.Name + ".seal", *bytes);
}

namespace {

rollingBoundary boundaryOf(const flightTick& t) { return {t.At, t.Generation}; }

// One chunk's bookkeeping while its journal is written.
struct chunkState {
    rollingSeal seal;
    bool hasFirst = false;
    // Generation of the latest kept tick that had one; ticks without a generation leave it as it
    // is.
    std::optional<std::int64_t> lastGeneration;
    int idle = 0;
    // Points to the recording loop's variable, so the tick that ended this chunk outlives it.
    std::optional<flightTick>* carried = nullptr;

    // Decides whether `t` ends the chunk before it is written.
    bool cut(const flightTick& t) {
        // Generation 7, three inactive ticks, then another tick without a generation: the three
        // stay in this chunk and the fourth opens the next. After stays unset on this path.
        if (lastGeneration && idle >= 3 && !t.Generation) {
            *carried = t;
            return true;
        }
        // Only an unbroken run counts, so idle ticks before a flight are forgotten at its first
        // generation.
        idle = (t.Status == kTickMapInactive && !t.Generation) ? idle + 1 : 0;
        // Going from generation 7 to 8 ends the chunk: the tick with 8 becomes After, and Last
        // stays at the tick before it.
        if (hasFirst && lastGeneration && t.Generation && *t.Generation != *lastGeneration) {
            seal.After = boundaryOf(t);
            *carried = t;
            return true;
        }
        if (!hasFirst) {
            seal.First = boundaryOf(t);
            hasFirst = true;
        }
        seal.Last = boundaryOf(t);
        if (t.Generation) lastGeneration = t.Generation;
        return false;
    }
};

}  // namespace

// Each pass checks the room, records one journal pair and seals it. Two values cross from chunk to
// chunk: the tick that ended the last one, and its last boundary, which becomes the next seal's
// Before.
Status recordMemberRolling(Clock& clock, const StopSignal& stop, const std::string& root,
                           const std::function<bool()>& guard, const flightCapture& capture, Nanos interval,
                           int limit, std::int64_t maxBytes, std::int64_t maxFiles) {
    if (limit < 1 || limit > kFlightTickLimit || interval <= 0) return Error("invalid rolling limits");
    const rollingDirPair dirs = rollingDirs(root);
    std::optional<flightTick> carried;
    std::optional<rollingBoundary> previousLast;
    for (;;) {
        if (stop.stopRequested() || !guard()) return okStatus();
        CV_TRY(rollingRoom(root, maxBytes, maxFiles));

        chunkState chunk;
        chunk.seal.Before = previousLast;
        chunk.carried = &carried;
        const flightCapture handOut = [&](const captureContext& ctx, Nanos at) -> flightTick {
            if (carried) {
                flightTick t = std::move(*carried);
                // A moved-from optional still holds a value, so without the reset the same tick
                // would be handed out again.
                carried.reset();
                return t;
            }
            return capture(ctx, at);
        };
        const flightRecording r =
            recordFlightTicksWithV2Until(clock, stop, dirs.v1, dirs.v2, clock.now() + kRollingChunkDeadline, guard,
                                         handOut, interval, limit, [&](const flightTick& t) { return chunk.cut(t); });
        if (!r.status.ok()) return r.status.error();
        // No tick, no seal: previousLast then keeps the boundary of the last sealed chunk.
        if (chunk.hasFirst) {
            CV_TRY(sealRollingChunk(root, r.path, chunk.seal));
            previousLast = chunk.seal.Last;
        }
        if (stop.stopRequested() || !guard()) return okStatus();
        // A carried tick is already captured, so the next chunk starts at once; otherwise one
        // interval passes first.
        if (!carried && clock.waitUntil(clock.now() + interval, stop)) return okStatus();
    }
}

}  // namespace cv::flight
