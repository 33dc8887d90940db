/*
 * Goes through the eligible battles and queues an expanded HUD body for each one whose whole chain
 * holds: matching v1 and v2 links, a consistent partial summary, then an accepted v1 body and an
 * accepted v2 body that still agree with those links. The v1 digest goes into the expected v2 body
 * and the v2 digest into the new body, so the order of the checks is fixed. An unmet condition
 * skips the battle, while an error ends the call and drops what was already due.
 */
#include "collector/flight/hud_expanded_pending.h"

#include "collector/flight/flight_transport.h"

namespace cv::flight {

using namespace transport_detail;

namespace {

// Compares the frozen body with the fresh one by their JSON, after giving the stored copy the
// fresh capture hash and stripping its hints, so a difference in those alone still matches.
// `posted` is the stored body, decoded and encoded again.
Result<bool> storedMatches(const std::string& bytes, const hud::expandedHUDWire& fresh, std::string& posted) {
    Result<std::string> want = hud::expandedHUDWireJson(fresh);
    if (!want.ok()) return want.error();
    Result<FirstJsonValue> parsed = parseFirstJsonValue(bytes);
    if (!parsed.ok()) return parsed.error();
    hud::expandedHUDWire stored;
    CV_TRY(hud::decodeExpandedHUDWire(parsed->value, stored));
    Result<std::string> asRead = hud::expandedHUDWireJson(stored);
    if (!asRead.ok()) return asRead.error();
    // Taken before the two changes below, so what is sent keeps the stored capture hash and hints.
    posted = std::move(*asRead);
    stored.CaptureHash = fresh.CaptureHash;
    hud::stripExpandedHUDHints(stored);
    Result<std::string> adjusted = hud::expandedHUDWireJson(stored);
    if (!adjusted.ok()) return adjusted.error();
    return *adjusted == *want;
}

}  // namespace

Result<std::vector<member::flightDelivery>> expandedHUDPending(const member::companionScope& scope,
                                                               const std::vector<flightCandidateLink>& v1,
                                                               const std::vector<flightCandidateLink>& v2, Nanos now) {
    std::vector<member::flightDelivery> due;
    Result<eligibleBattles> rows = eligibleRows(scope, now);
    if (!rows.ok()) return rows.error();
    const linkIndex v1Index(v1), v2Index(v2);
    for (const member::trackRow& row : rows->rows) {
        const replay::Payload& battle = row.Candidate.Payload;
        bool duplicate = false;
        const flightCandidateLink* first = v1Index.find(battle.Session, duplicate);
        if (duplicate) return Error("duplicate v1 link");
        const flightCandidateLink* second = v2Index.find(battle.Session, duplicate);
        if (duplicate) return Error("duplicate v2 link");
        Result<bool> done = alreadyAccepted(scope, row, hud::kExpandedHUDUploadPrefix, hud::kExpandedHUDKind);
        if (!done.ok()) return done.error();
        // An accepted battle is left here, before its flight bodies are looked up.
        if (*done) continue;
        if (first == nullptr || second == nullptr || !sameFlightSegment(*first, *second) ||
            first->BaseHash != battle.SHA || second->player != battle.Player || !second->hudExpanded) {
            continue;
        }
        const hud::expandedHUDLink& summary = *second->hudExpanded;
        // Each v2 tick must be accounted for as polled or missing: 120 ticks fit 118 polls and 2
        // missing, but not 118 and 1.
        if (summary.Status != hud::kHUDPartial || summary.Complete || summary.Polls + summary.Missing != second->Ticks) {
            continue;
        }

        Result<std::optional<storedBody>> v1Body =
            acceptedBody(scope.dir, kFlightUploadPrefix, battle, "expanded HUD v1 receipt mismatch");
        if (!v1Body.ok()) return v1Body.error();
        if (!v1Body->has_value()) continue;
        Result<bool> sameV1 = storedV1Matches((*v1Body)->bytes, *first, battle.Player);
        if (!sameV1.ok()) return sameV1.error();
        if (!*sameV1) continue;

        Result<std::optional<storedBody>> v2Body =
            acceptedBody(scope.dir, kFlightV2UploadPrefix, battle, "expanded HUD v2 receipt mismatch");
        if (!v2Body.ok()) return v2Body.error();
        if (!v2Body->has_value()) continue;
        Result<bool> sameV2 = storedV2Matches((*v2Body)->bytes, freshV2Body(*second, battle.Player, (*v1Body)->digest));
        if (!sameV2.ok()) return sameV2.error();
        if (!*sameV2) continue;

        hud::expandedHUDWire fresh;
        fresh.Session = battle.Session;
        fresh.Player = battle.Player;
        fresh.BaseHash = battle.SHA;
        fresh.ParentHash = (*v2Body)->digest;
        fresh.CaptureHash = second->CaptureHash;
        fresh.HUD = summary;
        Result<std::string> body = hud::expandedHUDWireJson(fresh);
        if (!body.ok()) return body.error();
        // Checked before freezing, so an oversized body is never stored.
        if (body->size() > hud::kExpandedHUDWireLimit) continue;
        Result<storedBody> stored =
            freezeBody(scope.dir, flightBodyName(hud::kExpandedHUDUploadPrefix, battle.Session, battle.SHA), *body);
        if (!stored.ok()) return stored.error();
        std::string posted;
        Result<bool> same = storedMatches(stored->bytes, fresh, posted);
        if (!same.ok()) return same.error();
        // The stored text can differ from the fresh one in hints and capture hash, so its own size
        // is checked as well.
        if (!*same || posted.size() > hud::kExpandedHUDWireLimit) continue;
        CV_TRY(queueUnlessAccepted(due, scope.dir, hud::kExpandedHUDUploadPrefix, battle, std::move(posted),
                                   "expanded HUD receipt mismatch"));
    }
    return due;
}

}  // namespace cv::flight
