// The replay-credit record: built from a proven replay and a clean probe trace, checked against
// the stored battle and lineup, and kept and sent as fixed bytes.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/result.h"
#include "collector/credit/credit_policy.h"
#include "collector/credit/credit_probe.h"
#include "collector/credit/credit_replay.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"

namespace cv::credit {

inline constexpr std::string_view kReplayCreditSchema = "replay-credit-candidate-v1";

// The record sent to the site.
struct replayCreditWire {
    std::string Schema;    // "schema"
    std::string Session;   // "session_id"
    std::string Player;    // "player"
    std::string BaseHash;  // "base_results_sha256"
    std::string ReplayHash;  // "replay_sha256"
    std::uint32_t Version = 0;  // "format_version"
    std::string Mode;      // "mode"
    std::int64_t Kills = 0;   // "kills"
    std::int64_t Losses = 0;  // "losses"
    std::vector<creditEvent> Events;  // "events", never null
    bool operator==(const replayCreditWire&) const = default;
};

// Compact JSON, members in declared order; these bytes are stored and sent.
std::string replayCreditJson(const replayCreditWire& record);
// Strict reading of a stored record.
Status decodeReplayCredit(const Json& value, replayCreditWire& out);

bool replayCreditValid(const replayCreditWire& record, const replay::Candidate& stored,
                       const replay::lineupEvidence& lineup);

// Re-reads and proves the replay, runs the probe, applies the policy and checks the record.
Result<replayCreditWire> buildReplayCredit(const std::string& replayPath, const replay::Candidate& stored,
                                           const replay::lineupEvidence& lineup, Nanos cutoff, Nanos now,
                                           const creditProbe& probe);

}  // namespace cv::credit
