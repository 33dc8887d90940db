// When a battle's flight link is settled: its verdict is held and final, so the flight kinds
// can never become due for it without new input. The verdict is made from the battle's replay
// as the folder shows it, the replays that start near its window (a conflict, an ambiguous
// start, a later battle that bounds it) and the sealed chunks that overlap its window; their
// digest is kept with the settled battle, and any change to them brings it back. A verdict that
// looks at chunks is final only once no chunk that could overlap the window can still be sealed:
// the capture seals its chunks in time order, so a chunk sealed after the window's end means
// every earlier one is sealed, and a chunk ends at the latest a day after it began; with no
// unsealed chunk holding ticks (no capture, or the game's service silent), none holding a tick
// from before now can still be sealed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/replay/replay.h"

namespace cv::flight {

// What a held version 1 link keeps from coming, as the flight rows name it: the flight kind and
// the kinds chained to it, and the stored flight body's name prefix (a body once frozen is
// retried until its receipt comes, so a battle with one does not settle).
struct heldFlightChain {
    std::vector<std::string_view> kinds;
    std::string_view bodyPrefix;
};

// The inputs of one flight scan, indexed for the battles it links.
class linkInputs {
public:
    // `scan` and `seals` must outlive this; `replayWindow`: how long before a battle's start
    // another replay's start makes it ambiguous.
    linkInputs(const replay::DetailedScan& scan, const std::vector<rollingSeal>& seals, Nanos replayWindow);
    // The digest of the inputs of a battle's verdict; none when its replay's time does not parse.
    std::optional<std::uint64_t> of(std::string_view session, std::string_view results) const;
    // The end of the battle's window (its one replay's modification time), when it has one.
    std::optional<Nanos> windowEnd(std::string_view session, std::string_view results) const;
    // No chunk that could overlap a window ending at `end` can still be sealed at `now`.
    bool chunksFinal(Nanos end, Nanos now) const;

private:
    const replay::Evidence* own(std::string_view session, std::string_view results, int& matches,
                                std::uint64_t& sameSession) const;
    const replay::DetailedScan& scan_;
    const std::vector<rollingSeal>& seals_;
    std::vector<std::size_t> byBattle_;                   // records by session, then results digest
    std::vector<std::pair<Nanos, std::size_t>> byStart_;  // records by start
    std::vector<std::size_t> sealsByFirst_;
    Nanos replayWindow_ = 0;
    Nanos longestChunk_ = 0;
    Nanos lastFirst_ = 0;
    bool anySeal_ = false;
};

}  // namespace cv::flight
