#include "collector/flight/hud_expanded_pending.h"

#include "base/sha256.h"
#include "collector/flight/flight_transport.h"
#include "collector/platform/platform.h"

namespace cv::flight {

using namespace transport_detail;

namespace {

Result<bool> storedMatches(const std::string& bytes, const hud::expandedHUDWire& fresh, std::string& posted) {
    Result<std::string> want = hud::expandedHUDWireJson(fresh);
    if (!want.ok()) return want.error();
    Result<FirstJsonValue> parsed = parseFirstJsonValue(bytes);
    if (!parsed.ok()) return parsed.error();
    hud::expandedHUDWire stored;
    CV_TRY(hud::decodeExpandedHUDWire(parsed->value, stored));
    Result<std::string> asRead = hud::expandedHUDWireJson(stored);
    if (!asRead.ok()) return asRead.error();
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
    Result<std::vector<eligibleRow>> rows = eligibleRows(scope, now);
    if (!rows.ok()) return rows.error();
    for (const eligibleRow& row : *rows) {
        const replay::Payload& battle = row.battle;
        bool duplicate = false;
        const flightCandidateLink* first = findLink(v1, battle.Session, duplicate);
        if (duplicate) return Error("duplicate v1 link");
        const flightCandidateLink* second = findLink(v2, battle.Session, duplicate);
        if (duplicate) return Error("duplicate v2 link");
        if (first == nullptr || second == nullptr || !sameFlightSegment(*first, *second) ||
            first->BaseHash != battle.SHA || second->player != battle.Player || !second->hudExpanded) {
            continue;
        }
        const hud::expandedHUDLink& summary = *second->hudExpanded;
        if (summary.Status != hud::kHUDPartial || summary.Complete || summary.Polls + summary.Missing != second->Ticks) {
            continue;
        }

        Result<storedBody> v1Body =
            readStoredBody(platform::joinPath(scope.dir, flightBodyName(kFlightUploadPrefix, battle.Session, battle.SHA)));
        if (!v1Body.ok()) return v1Body.error();
        if (!v1Body->exists) continue;
        Result<std::optional<bool>> v1Receipt = receiptAccepts(
            platform::joinPath(scope.dir, flightReceiptName(kFlightUploadPrefix, battle.Session, battle.SHA)),
            battle.Session, v1Body->digest);
        if (!v1Receipt.ok()) return v1Receipt.error();
        if (!v1Receipt->has_value()) continue;
        if (!**v1Receipt) return Error("expanded HUD v1 receipt mismatch");
        Result<bool> sameV1 = storedV1Matches(v1Body->bytes, *first, battle.Player);
        if (!sameV1.ok()) return sameV1.error();
        if (!*sameV1) continue;

        Result<storedBody> v2Body = readStoredBody(
            platform::joinPath(scope.dir, flightBodyName(kFlightV2UploadPrefix, battle.Session, battle.SHA)));
        if (!v2Body.ok()) return v2Body.error();
        if (!v2Body->exists) continue;
        Result<std::optional<bool>> v2Receipt = receiptAccepts(
            platform::joinPath(scope.dir, flightReceiptName(kFlightV2UploadPrefix, battle.Session, battle.SHA)),
            battle.Session, v2Body->digest);
        if (!v2Receipt.ok()) return v2Receipt.error();
        if (!v2Receipt->has_value()) continue;
        if (!**v2Receipt) return Error("expanded HUD v2 receipt mismatch");
        Result<bool> sameV2 = storedV2Matches(v2Body->bytes, freshV2Body(*second, battle.Player, v1Body->digest));
        if (!sameV2.ok()) return sameV2.error();
        if (!*sameV2) continue;

        hud::expandedHUDWire fresh;
        fresh.Session = battle.Session;
        fresh.Player = battle.Player;
        fresh.BaseHash = battle.SHA;
        fresh.ParentHash = v2Body->digest;
        fresh.CaptureHash = second->CaptureHash;
        fresh.HUD = summary;
        Result<std::string> body = hud::expandedHUDWireJson(fresh);
        if (!body.ok()) return body.error();
        if (body->size() > hud::kExpandedHUDWireLimit) continue;
        const std::string name =
            std::string(hud::kExpandedHUDUploadPrefix) + battle.Session + "-" + battle.SHA + ".json";
        Result<storedBody> stored = freezeBody(scope.dir, name, *body);
        if (!stored.ok()) return stored.error();
        std::string posted;
        Result<bool> same = storedMatches(stored->bytes, fresh, posted);
        if (!same.ok()) return same.error();
        if (!*same || posted.size() > hud::kExpandedHUDWireLimit) continue;

        const std::string digest = sha256Hex(posted);
        const std::string receiptPath = platform::joinPath(
            scope.dir, std::string(hud::kExpandedHUDUploadPrefix) + battle.Session + "-" + battle.SHA + ".receipt.json");
        Result<std::optional<bool>> receipt = receiptAccepts(receiptPath, battle.Session, digest);
        if (!receipt.ok()) return receipt.error();
        if (!receipt->has_value()) {
            due.push_back(member::flightDelivery{std::move(posted), battle.Session, digest, receiptPath});
        } else if (!**receipt) {
            return Error("expanded HUD receipt mismatch");
        }
    }
    return due;
}

}  // namespace cv::flight
