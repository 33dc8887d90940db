// The flight subsystem's rows of the evidence table: the version 1 and version 2 flight bodies
// and the expanded HUD body chained to them, with the checks that bind each accepted body to the
// telemetry chunk it is retired with.
#include "collector/flight/flight_evidence.h"
#include "collector/flight/flight_transport.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/lineup_transport.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::flight {

namespace {

bool sameBattle(std::string_view session, std::string_view base, std::string_view player, const replay::Payload& battle) {
    return session == battle.Session && base == battle.SHA && player == battle.Player;
}

std::string bodyPrefix(const member::companionScope& scope, std::string_view prefix, const replay::Payload& battle) {
    return platform::joinPath(scope.dir, std::string(prefix) + battle.Session + "-" + battle.SHA);
}

// The digest of `bytes` when the receipt beside the stored body accepts exactly them.
std::optional<std::string> acceptedDigest(const std::string& prefix, const replay::Payload& battle,
                                          const Result<std::string>& bytes) {
    if (!bytes.ok()) return std::nullopt;
    const member::receiptCheck receipt = member::receiptHash(prefix, battle.Session, *bytes);
    if (!receipt.delivered) return std::nullopt;
    return receipt.digest;
}

// The version 1 body: the battle's, a candidate of the chunk's version 1 journal, flown within
// the chunk and after the battle's start, with at least two valid samples.
std::optional<std::string> flightAccepted(const member::chainStep& step) {
    const replay::Payload& battle = step.battle;
    const std::string prefix = bodyPrefix(step.scope, kFlightUploadPrefix, battle);
    flightWire v1;
    if (!readRecord(prefix + ".json", v1, decodeFlightWire).ok()) return std::nullopt;
    const flightCandidateLink& link = v1.Link;
    if (!sameBattle(link.Session, link.BaseHash, v1.Player, battle)) return std::nullopt;
    if (link.CaptureHash != step.chunk.v1Capture || link.Official || link.Ranking || link.Status != kLinkCandidate) {
        return std::nullopt;
    }
    if (!link.Start || !link.End) return std::nullopt;
    if (*link.Start < step.chunk.first || *link.Start < step.start || *link.End > step.chunk.last ||
        *link.End < *link.Start) {
        return std::nullopt;
    }
    if (link.Valid < 2) return std::nullopt;
    return acceptedDigest(prefix, battle, flightWireJson(v1));
}

// The version 2 body: the battle's, of the chunk's version 2 journal, chained to the version 1 body.
std::optional<std::string> flightV2Accepted(const member::chainStep& step) {
    const replay::Payload& battle = step.battle;
    const std::string prefix = bodyPrefix(step.scope, kFlightV2UploadPrefix, battle);
    flightV2Wire v2;
    if (!readRecord(prefix + ".json", v2, decodeFlightV2Wire).ok()) return std::nullopt;
    if (!sameBattle(v2.Session, v2.BaseHash, v2.Player, battle)) return std::nullopt;
    if (v2.CaptureHash != step.chunk.v2Capture || v2.ParentHash != step.parentDigest || v2.Version != 2 ||
        v2.Official || v2.Ranking) {
        return std::nullopt;
    }
    return acceptedDigest(prefix, battle, flightV2WireJson(v2));
}

// The expanded HUD body: the battle's, of the chunk's version 2 journal, chained to the version 2
// body, a partial observation.
std::optional<std::string> expandedHUDAccepted(const member::chainStep& step) {
    const replay::Payload& battle = step.battle;
    const std::string prefix = bodyPrefix(step.scope, hud::kExpandedHUDUploadPrefix, battle);
    hud::expandedHUDWire expanded;
    if (!readRecord(prefix + ".json", expanded, hud::decodeExpandedHUDWire).ok()) return std::nullopt;
    if (!sameBattle(expanded.Session, expanded.BaseHash, expanded.Player, battle)) return std::nullopt;
    if (expanded.CaptureHash != step.chunk.v2Capture || expanded.ParentHash != step.parentDigest ||
        expanded.Version != 1 || expanded.Official || expanded.Ranking || expanded.HUD.Status != hud::kHUDPartial ||
        expanded.HUD.Complete) {
        return std::nullopt;
    }
    return acceptedDigest(prefix, battle, hud::expandedHUDWireJson(expanded));
}

using finder = Result<std::vector<member::flightDelivery>> (memberFlightEvidence::*)(const member::companionScope&,
                                                                                     const std::string&, Nanos);

// The deliveries of one kind, each posted with the bounded delivery step under its body limit.
member::pendingFinder bounded(memberFlightEvidence& flights, finder find, std::size_t limit) {
    return [&flights, find, limit](const member::companionScope& scope, const std::string& replayDir,
                                   Nanos now) -> Result<std::vector<member::dueUpload>> {
        Result<std::vector<member::flightDelivery>> found = (flights.*find)(scope, replayDir, now);
        if (!found.ok()) return found.error();
        std::vector<member::dueUpload> due;
        due.reserve(found->size());
        for (member::flightDelivery& item : *found) {
            std::string session = item.Session;
            due.push_back(member::dueUpload{std::move(session),
                                            [item = std::move(item), limit](const member::sendFunction& post) {
                                                return member::deliverFlightBound(item, post, limit);
                                            }});
        }
        return due;
    };
}

member::evidenceKind flightRow(std::string_view kind, std::string label, std::size_t limit, std::string_view parent,
                               member::pendingFinder pending, member::chainCheck retires) {
    member::evidenceKind row;
    row.kind = std::string(kind);
    row.label = std::move(label);
    row.route = member::companionRoute(kind);
    row.bodyLimit = limit;
    row.parent = std::string(parent);
    row.server = member::evidenceServer::flightScan;
    row.pending = std::move(pending);
    row.retires = std::move(retires);
    row.policy.disable = {401, 403};
    return row;
}

}  // namespace

member::evidenceTable memberFlightEvidence::kinds() {
    member::evidenceTable rows;
    rows.push_back(flightRow(kFlightKind, "Flight V1", kFlightBodyLimit, member::kLineupKind,
                             bounded(*this, &memberFlightEvidence::flightPending, kFlightBodyLimit), flightAccepted));
    rows.push_back(flightRow(kFlightV2Kind, "Flight V2", kFlightV2BodyLimit, kFlightKind,
                             bounded(*this, &memberFlightEvidence::flightV2Pending, kFlightV2BodyLimit),
                             flightV2Accepted));
    rows.push_back(flightRow(hud::kExpandedHUDKind, "HUD", hud::kExpandedHUDWireLimit, kFlightV2Kind,
                             bounded(*this, &memberFlightEvidence::expandedHUDPending, hud::kExpandedHUDWireLimit),
                             expandedHUDAccepted));
    return rows;
}

}  // namespace cv::flight
