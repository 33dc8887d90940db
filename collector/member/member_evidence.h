// The companion sender: on each pass of the worker loop it performs at most one due companion
// upload (lineup, flight, flight-v2, expanded HUD), remembering per item when it may be tried
// again.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/clock_steps.h"
#include "base/result.h"
#include "collector/member/attempt.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"

namespace cv::member {

inline constexpr std::size_t kFlightBodyLimit = 8192;
inline constexpr std::size_t kFlightV2BodyLimit = 32768;
inline constexpr std::size_t kExpandedHUDBodyLimit = 32768;
inline constexpr Nanos kFlightScanInterval = seconds(60);

// Posts one body of a companion kind; the worker supplies it on top of the site transport.
using kindSendFunction = std::function<Attempt(std::string_view kind, std::string_view body)>;

// The flight and expanded-HUD evidence of a scope, found by one flight scan. The flight
// subsystem implements it; without it the sender serves lineups only. Within one scan the three
// are asked in this order, each only when the kinds before it had no due item, so an
// implementation collects the version 1 links in flightPending and the version 2 links in
// flightV2Pending and may keep both for the later calls of the same scan.
class companionFlightEvidence {
public:
    virtual ~companionFlightEvidence() = default;
    // Version 1 links and their pending deliveries (kind "flight").
    virtual Result<std::vector<flightDelivery>> flightPending(const companionScope& scope,
                                                              const std::string& replayDir, Nanos now) = 0;
    // Version 2 links; deliveries from the version 1 and version 2 links (kind "flight-v2").
    virtual Result<std::vector<flightDelivery>> flightV2Pending(const companionScope& scope,
                                                                const std::string& replayDir, Nanos now) = 0;
    // Expanded HUD deliveries from both link lists (kind "hud-expanded").
    virtual Result<std::vector<flightDelivery>> expandedHUDPending(const companionScope& scope,
                                                                   const std::string& replayDir, Nanos now) = 0;
};

// The outcome of one pass: the attempt when something was posted.
struct senderTick {
    Attempt attempt;
    bool sent = false;
    std::optional<Error> error;
};

struct memberCompanionSender {
    std::map<std::string, Nanos> next;  // "kind:session" → earliest next attempt
    Nanos scanAfter = 0;
    bool disabled = false;
    companionFlightEvidence* flights = nullptr;

    senderTick tick(const companionScope& scope, const std::string& replayDir, Nanos now,
                    const std::function<bool()>& guard, const kindSendFunction& send);
    // The wall clock went back by `step`: every wait keeps the length it had.
    void clockSetBack(Nanos step) {
        pullIn(next, step);
        pullIn(scanAfter, step);
    }

private:
    bool due(std::string_view kind, std::string_view session, Nanos now) const;
    senderTick attempt(std::string_view kind, std::string_view session, const std::function<bool()>& guard,
                       const kindSendFunction& send, Nanos now,
                       const std::function<deliveryJournal::delivered(const sendFunction&)>& deliverer);
    std::optional<senderTick> firstDue(std::string_view kind, const std::vector<flightDelivery>& items,
                                       std::size_t limit, Nanos now, const std::function<bool()>& guard,
                                       const kindSendFunction& send);
};

std::string companionItemKey(std::string_view kind, std::string_view session);

}  // namespace cv::member
