/*
 * Finds stored lineups that may be sent and posts them one at a time. lineupPending walks the
 * ledger rows, requires a reserved battle with a receipt, then checks the lineup file and looks
 * for the lineup's own receipt. deliverLineup later rebuilds the body, compares it with the digest
 * taken at listing time, sends it and publishes the receipt that makes the next listing pass over
 * it. Both build the body with lineupBody, so the digests can be compared.
 */
#include "collector/member/lineup_transport.h"

#include "base/json_writer.h"
#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::member {

namespace {

// Cuts five characters without looking at them, so the name must end in ".json", as the one built
// in lineupPending does.
std::string receiptPathFor(const std::string& lineupFolder, const std::string& lineupFile) {
    // session-digest.json → session-digest.receipt.json
    const std::string stem = lineupFile.substr(0, lineupFile.size() - std::string_view(".json").size());
    return platform::joinPath(lineupFolder, stem + ".receipt.json");
}

// Slots must rise strictly but may leave gaps: 0, 2, 5 passes, while 2, 2 and 3, 1 fail. An empty
// list passes here, so lineupPending refuses it beforehand.
bool slotsWellFormed(const std::vector<replay::aircraftSlot>& slots) {
    std::int64_t previous = -1;
    for (const replay::aircraftSlot& slot : slots) {
        if (slot.Slot <= previous || slot.Slot < 0 || slot.Slot > replay::kMaxLineupSlot ||
            !replay::unitIDPattern().matches(slot.Unit)) {
            return false;
        }
        previous = slot.Slot;
    }
    return true;
}

}  // namespace

Result<std::string> lineupBody(const replay::lineupEvidence& lineup) {
    return replay::lineupJson(lineup, JsonEscaping::plain);
}

Result<std::vector<lineupDelivery>> lineupPending(const companionScope& scope, Nanos now) {
    std::vector<lineupDelivery> due;
    // An inactive scope gives an empty list, not an error, and the ledger is not opened.
    if (!scope.active || !scope.active(now)) return due;
    Result<std::shared_ptr<const std::vector<trackRow>>> rows = scope.ledger.openRowsShared();
    if (!rows.ok()) return rows.error();
    const std::string folder = platform::joinPath(scope.ledger.dir, replay::kLineupFolder);

    for (const trackRow& row : **rows) {
        if (row.State != kAwaitingResults || !scope.validate(row.Candidate, now).ok()) continue;
        const replay::Payload& battle = row.Candidate.Payload;
        // memberQueue::pending makes the reservation. Until it exists the row is passed over,
        // while any other read error ends the whole listing.
        Result<deliveryEntry> reserved = scope.journal.load(battle.Session);
        if (!reserved.ok()) {
            if (reserved.error().notExist()) continue;
            return reserved.error();
        }
        Result<deliveryEntry> entry = scope.journal.entry(row.Candidate);
        // If the candidate has changed since it was reserved, the receipt belongs to the earlier
        // record, so its lineup is not offered.
        if (!entry.ok() || entry->Digest != reserved->Digest) continue;
        Result<std::optional<deliveryReceipt>> battleReceipt = scope.journal.receipt(*reserved);
        if (!battleReceipt.ok()) return battleReceipt.error();
        if (!battleReceipt->has_value()) continue;  // the lineup waits for its battle

        const std::string fileName = battle.Session + "-" + battle.SHA + ".json";
        const std::string lineupPath = platform::joinPath(folder, fileName);
        const std::string receiptPath = receiptPathFor(folder, fileName);
        // A lineup found delivered is skipped while its file and its receipt look unchanged.
        const Result<platform::FileInfo> lineupLook = platform::examine(lineupPath);
        const Result<platform::FileInfo> receiptLook = platform::examine(receiptPath);
        const bool looked = lineupLook.ok() && receiptLook.ok() && scope.journal.verified;
        if (looked) {
            // The lookup uses the receipt's path and present file info and yields the lineup's
            // info from the last full check. Both must match to skip reading and hashing the two
            // files.
            const platform::FileInfo* seen = scope.journal.verified->lineups.find(receiptPath, *receiptLook);
            if (seen != nullptr && platform::same(*seen, *lineupLook)) {
                markAccepted(scope.ledger, row, kLineupKind);
                continue;
            }
        }
        replay::lineupEvidence lineup;
        Status read = readRecord(lineupPath, lineup, replay::decodeLineup);
        if (!read.ok()) {
            if (read.error().notExist()) continue;
            return read.error();
        }
        // One bad lineup fails the whole call, and the deliveries already collected are dropped
        // with it.
        if (lineup.Session != battle.Session || lineup.Player != battle.Player || lineup.BaseHash != battle.SHA ||
            !replay::treePattern().matches(lineup.Country) || lineup.Slots.empty() ||
            lineup.Slots.size() > replay::kMaxLineupSlots) {
            return Error("lineup sidecar mismatch");
        }
        if (!slotsWellFormed(lineup.Slots)) return Error("invalid lineup slot");

        Result<std::string> body = lineupBody(lineup);
        if (!body.ok()) return body.error();
        const std::string digest = sha256Hex(*body);
        lineupReceipt stored;
        Status receipt = readRecord(receiptPath, stored, decodeLineupReceipt);
        if (!receipt.ok()) {
            if (!receipt.error().notExist()) return receipt.error();
            due.push_back(lineupDelivery{std::move(lineup), digest, receiptPath});
            continue;
        }
        // A receipt for another body or session is an error and not a reason to send again.
        if (stored.Digest != digest || !validAcceptance(stored.Attempt, battle.Session)) {
            return Error("lineup receipt mismatch");
        }
        // The infos kept were taken before the files were read, so a change made in between shows
        // up as a difference on a later pass.
        if (looked) scope.journal.verified->lineups.keep(receiptPath, *receiptLook, *lineupLook);
        markAccepted(scope.ledger, row, kLineupKind);
    }
    return due;
}

deliveryJournal::delivered deliverLineup(const sendFunction& send, const lineupDelivery& x) {
    Result<std::string> body = lineupBody(x.Detail);
    if (!body.ok()) return {Attempt{}, body.error()};
    // Checked before sending, so the digest written into the receipt is that of the body that went
    // out.
    if (sha256Hex(*body) != x.Digest) return {Attempt{}, Error("lineup digest mismatch")};

    Attempt attempt = send(*body);
    // An attempt without a valid acceptance is no error here: no receipt is written, the lineup
    // stays pending, and the sender decides from the attempt when to try again.
    if (!validAcceptance(attempt, x.Detail.Session)) return {attempt, std::nullopt};

    // The upload has already happened, so the attempt is returned even when the receipt cannot be
    // published.
    Status receipt = publishCompanionReceipt(x.Path, x.Digest, attempt, x.Detail.Session, "lineup receipt mismatch");
    if (!receipt.ok()) return {attempt, receipt.error()};
    return {attempt, std::nullopt};
}

}  // namespace cv::member
