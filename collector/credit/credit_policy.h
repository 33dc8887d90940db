// The credit policy: which message of the probe's trace explains each step of the member's kill
// and death counters, and so which aircraft is credited with each kill and loss. A result is
// given only for a clean trace whose every step has exactly one nearby explanation that stays
// the same when the time windows change, and whose totals equal the battle's official score.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "collector/credit/credit_trace.h"

namespace cv::credit {

inline constexpr std::uint32_t kTraceVersionLegacy = 101421;
inline constexpr std::uint32_t kTraceVersionSlots = 101431;
inline constexpr std::uint32_t kStatsField = 39;
inline constexpr std::int64_t kMaxCreditScore = 512;

// One credited kill or loss.
struct creditEvent {
    std::string Kind;             // "kind": "kill" or "death"
    std::string Unit;             // "unit_id"
    std::string Method;           // "method": "direct", "slot", "severe" or "death"
    std::uint64_t Seq = 0;        // "seq": the message that explains the step
    std::uint64_t StatSeq = 0;    // "stat_seq": the stats update whose step it explains
    std::uint32_t DeltaTime = 0;  // "dt": stats update time minus message time
    bool operator==(const creditEvent&) const = default;
};

// One correlation run with the given windows (in the trace's time units).
Result<std::vector<creditEvent>> correlateReplayCreditPolicy(const creditTrace& trace, std::uint32_t window,
                                                             std::uint32_t closeWindow, bool grouped);

// Sequence numbers of the sentinel kill messages, which the correlation ignores.
std::set<std::uint64_t> pairedCreditSentinels(const std::vector<creditTraceEvent>& events,
                                              const std::vector<creditSlot>& slots, std::uint32_t version);

// The single-step run, confirmed by the wider and narrower windows.
Result<std::vector<creditEvent>> stableReplayCreditsLegacy(const creditTrace& trace);
// The single-step result, else the confirmed grouped one, else the last-resort run.
Result<std::vector<creditEvent>> stableReplayCredits(const creditTrace& trace);

}  // namespace cv::credit
