// A tracked replay re-read for the probe, and the Replays folder's replays by session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/credit/credit_held.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"

namespace cv::credit {

inline constexpr std::int64_t kCreditReplayLimit = 67108864;    // 64 MiB

// A tracked replay re-read and proven to be the one the stored battle was taken from.
struct creditReplay {
    std::vector<std::uint8_t> bytes;
    replay::lineupEvidence lineup;
};
Result<creditReplay> readCreditReplay(const std::string& path, Nanos cutoff, Nanos now,
                                      const replay::Candidate& stored);

// First-part replays of the Replays folder by session identifier.
Result<std::map<std::string, std::vector<std::string>>> creditReplayPaths(const std::string& replayDir);

}  // namespace cv::credit
