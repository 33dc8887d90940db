/*
 * Collects the links between captured flights and replays once per scan and serves three kinds of
 * pending deliveries from them. The instant `now` identifies a scan: the ensure methods reuse
 * links stamped with the same instant and collect again otherwise. flightPending starts a scan by
 * clearing the stamps, flightV2Pending adds the version 2 links, and expandedHUDPending uses both
 * lists and then frees them. Both versions link against one folder scan, obtained through scanFor.
 */
#include "collector/flight/flight_evidence.h"

#include "collector/flight/flight_transport.h"
#include "collector/flight/hud_expanded_pending.h"
#include "collector/hud/hud_expanded_transport.h"

namespace cv::flight {

const heldFlightChain& memberHeldFlightChain() {
    // Built on the first call and kept for the program's life, so the address that ensureV1 passes
    // on stays valid.
    static const heldFlightChain chain{{kFlightKind, kFlightV2Kind, hud::kExpandedHUDKind}, kFlightUploadPrefix};
    return chain;
}

const replay::DetailedScan& memberFlightEvidence::scanFor(const member::companionScope& scope,
                                                          const std::string& replayDir, Nanos now) {
    // The cached scan is matched by instant alone, so calls sharing a `now` must also share scope
    // and folder.
    if (!scanAt_ || *scanAt_ != now) {
        const Nanos cutoff = scope.ledger.scope.Cutoff;
        const auto* tick = scope.ledger.shared && scope.ledger.shared->replays ? &*scope.ledger.shared->replays
                                                                               : nullptr;
        // The shared scan is taken only if folder, cutoff and instant all match; otherwise the
        // folder is scanned here.
        if (tick != nullptr && tick->folder == replayDir && tick->cutoff == cutoff && tick->now == now) {
            // The tick's tracking scan has just looked at the folder.
            scan_ = tick->memo != nullptr ? replay::wholeScan(tick->scan, tick->folder, *tick->memo) : tick->scan;
        } else {
            scan_ = replay::scanDetailed(replayDir, cutoff, now);
        }
        scanAt_ = now;
    }
    return scan_;
}

Status memberFlightEvidence::ensureV1(const member::companionScope& scope, const std::string& replayDir, Nanos now) {
    if (v1At_ && *v1At_ == now) return okStatus();
    // Cleared before collecting, so a failure leaves no stamp and links from an older scan cannot
    // pass as current.
    v1At_.reset();
    Result<std::vector<flightCandidateLink>> links = collectFlightLinks(
        scope, replayDir, now, false, linkCollection{&scanFor(scope, replayDir, now), &memberHeldFlightChain(), true});
    if (!links.ok()) return links.error();
    v1_ = std::move(*links);
    v1At_ = now;
    return okStatus();
}

Status memberFlightEvidence::ensureV2(const member::companionScope& scope, const std::string& replayDir, Nanos now) {
    if (v2At_ && *v2At_ == now) return okStatus();
    v2At_.reset();
    Result<std::vector<flightCandidateLink>> links =
        collectFlightLinks(scope, replayDir, now, true, linkCollection{&scanFor(scope, replayDir, now), nullptr, true});
    if (!links.ok()) return links.error();
    v2_ = std::move(*links);
    v2At_ = now;
    // Dropped only after a successful collection; after a failure, a retry at the same instant can
    // still use the scan.
    scan_ = replay::DetailedScan{};  // both versions have it now; not kept until the next scan
    scanAt_.reset();
    return okStatus();
}

Result<std::vector<member::flightDelivery>> memberFlightEvidence::flightPending(const member::companionScope& scope,
                                                                                const std::string& replayDir, Nanos now) {
    // Needed even if `now` equals the previous scan's instant, when the stamps would otherwise
    // match.
    v1At_.reset();  // a new scan always reads afresh
    v2At_.reset();
    scanAt_.reset();
    CV_TRY(ensureV1(scope, replayDir, now));
    return flight::flightPending(scope, v1_, now);
}

Result<std::vector<member::flightDelivery>> memberFlightEvidence::flightV2Pending(const member::companionScope& scope,
                                                                                  const std::string& replayDir,
                                                                                  Nanos now) {
    // Normally returns at once with the links flightPending collected; it collects them itself if
    // they were released or belong to another instant.
    CV_TRY(ensureV1(scope, replayDir, now));
    CV_TRY(ensureV2(scope, replayDir, now));
    return flight::flightV2Pending(scope, v1_, v2_, now);
}

Result<std::vector<member::flightDelivery>> memberFlightEvidence::expandedHUDPending(const member::companionScope& scope,
                                                                                     const std::string& replayDir,
                                                                                     Nanos now) {
    CV_TRY(ensureV1(scope, replayDir, now));
    CV_TRY(ensureV2(scope, replayDir, now));
    Result<std::vector<member::flightDelivery>> due = flight::expandedHUDPending(scope, v1_, v2_, now);
    // Runs even when finding the deliveries failed, but not when an ensure step returned early.
    release();  // the last kind of the scan that uses them
    return due;
}

void memberFlightEvidence::release() {
    // A later call of the same scan collects them again. Not kept until the next scan: at the
    // first start every battle has links, a long history's worth.
    v1_ = std::vector<flightCandidateLink>();
    // Assigning an empty vector gives the storage back, whereas clear() would keep the capacity.
    v2_ = std::vector<flightCandidateLink>();
    v1At_.reset();
    v2At_.reset();
}

}  // namespace cv::flight
