/*
 * Chooses and performs one companion upload per tick. For each kind in the table, serve asks the
 * pending hook for items and passes the first one not under a wait to attempt, which sends it and
 * notes in the next map when it may be tried again. The first kind to give a result, even an
 * error, ends the tick. Once the disabled flag is set, later ticks return at once.
 */
#include "collector/member/member_evidence.h"

#include "collector/member/transport.h"

namespace cv::member {

std::string companionItemKey(std::string_view kind, std::string_view session) {
    std::string key(kind);
    key += ':';
    key += session;
    return key;
}

bool memberCompanionSender::due(std::string_view kind, std::string_view session, Nanos now) const {
    auto found = next.find(companionItemKey(kind, session));
    return found == next.end() || now >= found->second;
}

senderTick memberCompanionSender::attempt(const evidenceKind& kind, const dueUpload& item,
                                          const std::function<bool()>& guard, const kindSendFunction& send, Nanos now) {
    // Asked again although tick has asked already, because listing the items may have taken time
    // in which the answer changed.
    if (!guard()) return {};
    bool used = false;
    // The wrapper notes whether the item really sent something. deliverLineup, for one, can fail
    // on its digest before sending, and such a failure records no wait.
    sendFunction tracked = [&](std::string_view body) {
        used = true;
        return send(kind.kind, body);
    };
    deliveryJournal::delivered result = item.deliver(tracked);
    senderTick out{result.attempt, used, result.error};
    if (used) {
        retryDecision retry = memberRetry(result.attempt, now);
        if (!retry.stop) next[companionItemKey(kind.kind, item.session)] = retry.next;
        if (kind.policy.disables(result.attempt.Status)) disabled = true;
    }
    return out;
}

std::optional<senderTick> memberCompanionSender::serve(const evidenceKind& kind, const companionScope& scope,
                                                       const std::string& replayDir, Nanos now,
                                                       const std::function<bool()>& guard, const kindSendFunction& send) {
    Result<std::vector<dueUpload>> items = kind.pending(scope, replayDir, now);
    // A listing error counts as a result, so kinds further down the table are not reached in this
    // tick.
    if (!items.ok()) return senderTick{Attempt{}, false, items.error()};
    for (const dueUpload& item : *items) {
        if (!due(kind.kind, item.session, now)) continue;
        return attempt(kind, item, guard, send, now);
    }
    return std::nullopt;
}

senderTick memberCompanionSender::tick(const companionScope& scope, const std::string& replayDir, Nanos now,
                                       const std::function<bool()>& guard, const kindSendFunction& send) {
    if (disabled || !guard()) return {};
    if (kinds == nullptr) return {};
    // A wait that has passed is the same as none: it is not kept for every item ever sent.
    std::erase_if(next, [now](const auto& wait) { return now >= wait.second; });

    for (const evidenceKind& kind : *kinds) {
        if (kind.server != evidenceServer::everyPass || !kind.pending) continue;
        if (std::optional<senderTick> done = serve(kind, scope, replayDir, now, guard, send)) return *done;
    }

    // The flight scan reads the Replays folder, journals and seals: at most once a minute, but
    // on every tick that reads a batch of a long history's first pass, which it closes or settles.
    if (now < scanAfter && !readsOpenBatch(scope.ledger)) return {};
    // Set before the scan starts, so a scan that ends early with an upload or an error also waits
    // the full interval.
    scanAfter = now + kFlightScanInterval;
    for (const evidenceKind& kind : *kinds) {
        if (kind.server != evidenceServer::flightScan || !kind.pending) continue;
        if (std::optional<senderTick> done = serve(kind, scope, replayDir, now, guard, send)) return *done;
    }
    // Reached only when no flight-scan kind returned a result, that is, when the scan went through
    // the whole table.
    flightScanRan(scope.ledger);
    return {};
}

}  // namespace cv::member
