// Turns finished replays into tracked battles, once each replay has stayed unchanged for a
// settle interval.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/tracking.h"
#include "collector/replay/candidate.h"
#include "collector/replay/replay.h"

namespace cv::member {

// The worker's settle interval for replay files.
constexpr Nanos kReplaySettle = seconds(15);

// What tells one look at a replay file from another: its size, modification time and the
// digests of its header and results. Held as bytes: a long Replays folder costs 80 bytes a file.
struct trackedFingerprint {
    std::int64_t size = 0;
    std::uint64_t modified = 0;  // a hash of the modification time's text
    std::array<std::uint8_t, 32> header{};
    std::array<std::uint8_t, 32> results{};
    bool operator==(const trackedFingerprint&) const = default;
};

// What one tick saw of a replay file.
struct trackedSample {
    trackedFingerprint fingerprint;
    Nanos since = 0;  // when this fingerprint was first seen
    bool processed = false;
    std::uint64_t pass = 0;  // the tick that last listed the file
};

// The fingerprint of a scan's record of a replay.
trackedFingerprint fingerprintOf(const replay::Evidence& evidence);

struct trackScanner {
    std::map<std::string, trackedSample> seen;          // by replay file name; as the last tick listed them
    std::function<void(const replay::Payload&)> saved;  // told about every newly tracked battle
    replay::replayMemo replays;                         // the replays read by the last tick

    // One pass over the Replays folder. Gives the status lines in the order they arose; ledger
    // faults and an unavailable folder end the tick with an error.
    Result<std::vector<std::string>> tick(const trackLedger& ledger, const std::string& replayDir, Nanos now,
                                          Nanos settle);
    // The wall clock went back by `step`: settling goes on from where it was instead of
    // starting over once the clock has caught up.
    void clockSetBack(Nanos step) {
        for (auto& [name, sample] : seen) sample.since -= step;
    }

private:
    std::uint64_t passes_ = 0;
};

}  // namespace cv::member
