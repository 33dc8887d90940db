/*
 * Builds the evidence-table row through which the companion sender finds and posts lineups. The
 * row's pending hook wraps the deliveries found by lineupPending as uploads, and its retires hook
 * goes back to the stored lineup and its receipt to tell whether the battle's lineup has been
 * accepted. The hooks share no memory and work from records on disk.
 */
#include "collector/member/lineup_transport.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::member {

namespace {

Result<std::vector<dueUpload>> lineupsDue(const companionScope& scope, const std::string&, Nanos now) {
    Result<std::vector<lineupDelivery>> lineups = lineupPending(scope, now);
    if (!lineups.ok()) return lineups.error();
    std::vector<dueUpload> due;
    due.reserve(lineups->size());
    for (lineupDelivery& lineup : *lineups) {
        // Copied before the next statement moves the whole delivery into the closure, after which
        // the session could no longer be read from it.
        std::string session = lineup.Detail.Session;
        due.push_back(dueUpload{std::move(session), [lineup = std::move(lineup)](const sendFunction& post) {
                                    return deliverLineup(post, lineup);
                                }});
    }
    return due;
}

// The stored lineup of the battle, and an accepted receipt of the body built from it.
std::optional<std::string> lineupAccepted(const chainStep& step) {
    const replay::Payload& battle = step.battle;
    const std::string prefix =
        platform::joinPath(step.scope.ledger.dir, replay::kLineupFolder, battle.Session + "-" + battle.SHA);
    replay::lineupEvidence lineup;
    if (!readRecord(prefix + ".json", lineup, replay::decodeLineup).ok()) return std::nullopt;
    // The record must name this very battle. As with an unreadable file or a missing receipt, a
    // mismatch reads as not accepted and raises no error.
    if (lineup.Session != battle.Session || lineup.BaseHash != battle.SHA || lineup.Player != battle.Player) {
        return std::nullopt;
    }
    Result<std::string> body = lineupBody(lineup);
    if (!body.ok()) return std::nullopt;
    const receiptCheck receipt = receiptHash(prefix, battle.Session, *body);
    if (!receipt.delivered) return std::nullopt;
    return receipt.digest;
}

}  // namespace

evidenceKind lineupKind() {
    evidenceKind row;
    row.kind = std::string(kLineupKind);
    row.label = "Lineup";
    row.route = companionRoute(kLineupKind);
    row.parent = std::string(kBattleKind);
    row.server = evidenceServer::everyPass;
    row.pending = lineupsDue;
    row.retires = lineupAccepted;
    // Either status makes the sender set its disabled flag, which stops uploads of every kind, not
    // just lineups.
    row.policy.disable = {401, 403};
    return row;
}

}  // namespace cv::member
