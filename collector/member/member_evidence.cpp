/*
 * Makes at most one companion upload per pass and remembers for each item when it may be tried
 * again. tick asks for due lineups first and turns to the flight kinds, in table order, only when
 * no lineup is due. The chosen item goes through attempt, which hands the deliverer a wrapped send
 * function and turns the outcome into a retry time. The retry map, the scan time and the disabled
 * flag live in the sender, so the same object must serve successive passes.
 */
#include "collector/member/member_evidence.h"

#include "collector/member/lineup_transport.h"
#include "collector/member/transport.h"

namespace cv::member {

namespace {

using findFunction = Result<std::vector<flightDelivery>> (companionFlightEvidence::*)(
    const companionScope&, const std::string&, Nanos);

// The member pointer lets tick call the three finders in one loop; the limit is the largest body
// passed on for that kind.
struct flightKind {
    std::string_view kind;
    std::size_t limit;
    findFunction find;
};

// Served in this order after the lineups, one upload per pass.
constexpr flightKind kFlightKinds[] = {
    {"flight", kFlightBodyLimit, &companionFlightEvidence::flightPending},
    {"flight-v2", kFlightV2BodyLimit, &companionFlightEvidence::flightV2Pending},
    {"hud-expanded", kExpandedHUDBodyLimit, &companionFlightEvidence::expandedHUDPending},
};

}  // namespace

// The kind is part of the key, so "flight:abc" and "flight-v2:abc" wait independently for the same
// session.
std::string companionItemKey(std::string_view kind, std::string_view session) {
    std::string key(kind);
    key += ':';
    key += session;
    return key;
}

// An item without a stored time is due at once, and one with a time is due from that very moment
// on.
bool memberCompanionSender::due(std::string_view kind, std::string_view session, Nanos now) const {
    auto found = next.find(companionItemKey(kind, session));
    return found == next.end() || now >= found->second;
}

senderTick memberCompanionSender::attempt(std::string_view kind, std::string_view session,
                                          const std::function<bool()>& guard, const kindSendFunction& send,
                                          Nanos now,
                                          const std::function<deliveryJournal::delivered(const sendFunction&)>& deliverer) {
    // Asked again although tick has asked already, because finding the item read files in between
    // and the answer may have changed.
    if (!guard()) return {};
    bool used = false;
    // Records whether the deliverer really posted. One that gives up earlier, as on a digest
    // mismatch, leaves the retry times alone and reports sent as false.
    sendFunction tracked = [&](std::string_view body) {
        used = true;
        return send(kind, body);
    };
    deliveryJournal::delivered result = deliverer(tracked);
    senderTick out{result.attempt, used, result.error};
    if (used) {
        retryDecision retry = memberRetry(result.attempt, now);
        if (!retry.stop) next[companionItemKey(kind, session)] = retry.next;
        // These two answers reject the caller, not the item, so the whole sender stops; nothing
        // here clears the flag.
        if (result.attempt.Status == 401 || result.attempt.Status == 403) disabled = true;
    }
    return out;
}

std::optional<senderTick> memberCompanionSender::firstDue(std::string_view kind,
                                                          const std::vector<flightDelivery>& items,
                                                          std::size_t limit, Nanos now,
                                                          const std::function<bool()>& guard,
                                                          const kindSendFunction& send) {
    // The first due item ends the search even if its upload fails. An empty result means that none
    // was due, which lets tick go on to the next kind.
    for (const flightDelivery& item : items) {
        if (!due(kind, item.Session, now)) continue;
        return attempt(kind, item.Session, guard, send, now, [&](const sendFunction& post) {
            return deliverFlightBound(item, post, limit);
        });
    }
    return std::nullopt;
}

senderTick memberCompanionSender::tick(const companionScope& scope, const std::string& replayDir, Nanos now,
                                       const std::function<bool()>& guard, const kindSendFunction& send) {
    if (disabled || !guard()) return {};

    Result<std::vector<lineupDelivery>> lineups = lineupPending(scope, now);
    if (!lineups.ok()) return senderTick{Attempt{}, false, lineups.error()};
    for (const lineupDelivery& lineup : *lineups) {
        if (!due(kLineupKind, lineup.Detail.Session, now)) continue;
        return attempt(kLineupKind, lineup.Detail.Session, guard, send, now,
                       [&](const sendFunction& post) { return deliverLineup(post, lineup); });
    }

    // The flight scan reads the Replays folder, journals and seals: at most once a minute.
    if (now < scanAfter) return {};
    // Set before the scan, so a failed or empty one also waits the full interval: a scan at 100 s
    // allows the next at 160 s.
    scanAfter = now + kFlightScanInterval;
    if (flights == nullptr) return {};
    for (const flightKind& kind : kFlightKinds) {
        Result<std::vector<flightDelivery>> items = (flights->*kind.find)(scope, replayDir, now);
        if (!items.ok()) return senderTick{Attempt{}, false, items.error()};
        if (std::optional<senderTick> done = firstDue(kind.kind, *items, kind.limit, now, guard, send)) return *done;
    }
    return {};
}

}  // namespace cv::member
