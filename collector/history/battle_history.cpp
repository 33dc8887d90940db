/*
 * Reads one tracked battle back from its scope folder and gives each kind of its evidence a state:
 * held, pending, accepted, not produced or not applicable. readBattle runs one battleReader
 * through the kinds in the order the options list them, and the reader keeps the lineup and the
 * capture digest that decoded bodies leave behind. The credit check needs that lineup, so the
 * lineup kind must be listed before the credit kind, and the telemetry lookup needs the digest, so
 * it runs after the kinds. A last pass then turns missing kinds into not applicable where nothing
 * can follow. Unreadable files go to the damaged list and the battle is still returned.
 */
#include "collector/history/battle_history.h"

#include <functional>
#include <memory>
#include <optional>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/credit/credit_held.h"
#include "collector/credit/credit_sender.h"
#include "collector/credit/replay_credit.h"
#include "collector/flight/flight_transport.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/battle_kind.h"
#include "collector/member/held_lines.h"
#include "collector/member/lineup_transport.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::history {
namespace {

// A stored body that reads but that its sender would not post, and why.
constexpr std::string_view kReceiptRefuses = "receipt does not accept the stored body";
constexpr std::string_view kOtherBattle = "stored body of another battle";

// A file's time to the microsecond: systems keep file times to the nanosecond (Linux) or to
// 100 ns (Windows), and the same folder must give the same history on both.
std::optional<Nanos> modifiedAt(const std::string& path) {
    // A file that cannot be examined gives no time, and the record then keeps its state without
    // one.
    const Result<platform::FileInfo> look = platform::examine(path);
    if (!look.ok()) return std::nullopt;
    constexpr Nanos kMicro = 1000;
    // The remainder of a negative time is negative in C++, so the second modulo makes this round
    // down on both sides of zero: 1234567 becomes 1234000, and -1500 (remainder -500, then 500)
    // becomes -2000.
    return look->modified - ((look->modified % kMicro) + kMicro) % kMicro;
}

// Reads the kinds of a single battle. It holds references to the context, the row and the damaged
// list, so all three must outlive it, and the row's texts may be moved away only after the last
// kind is read. Members initialise in the order declared: `battle` needs `row`, and `stem` needs
// `battle`.
struct battleReader {
    battleReader(const scopeContext& c, const member::trackRow& r, damagedList& d) : context(c), row(r), damaged(d) {}

    const scopeContext& context;
    const member::trackRow& row;
    damagedList& damaged;
    const replay::Payload& battle = row.Candidate.Payload;
    // Session "ab12" with digest "ff" gives "ab12-ff", hence the files "ab12-ff.json" and
    // "ab12-ff.receipt.json", after a prefix for the kinds that have one.
    std::string stem = battle.Session + "-" + battle.SHA;  // the name companion files share

    // What the battle's lineup and version 1 body hold, for the kinds after them.
    std::optional<replay::lineupEvidence> lineup;
    // Stays empty when no version 1 body of this battle was decoded.
    std::string capture;  // the version 1 body's capture digest

    // Sets the state and the reason together, so a held record has a reason to show. Without a
    // wording callback the line itself serves as the English text and the Greek text is empty.
    // Copies of the record share the one constant reason.
    void hold(kindRecord& record, std::string status, std::string_view line) const {
        record.state = evidenceState::held;
        heldReason reason{std::move(status), std::string(line), std::string(line), ""};
        if (context.options->wording) {
            lineWording shown = context.options->wording(line);
            reason.English = std::move(shown.English);
            reason.Greek = std::move(shown.Greek);
        }
        record.held = std::make_shared<const heldReason>(std::move(reason));
    }

    // The battle record: its reservation in the delivery journal and its receipt.
    void battleRecord(kindRecord& record) const {
        // Checked before the journal is touched: a conflict is shown as such, whatever reservation
        // or receipt lies in the folder.
        if (row.State == member::kHeldConflict) {
            hold(record, std::string(member::kHeldConflict), member::kTrackingHeldLine);
            return;
        }
        // A copy, because the context is shared by battles that may be read at the same time;
        // setting `verified` on it would mix their memos.
        member::deliveryJournal journal = context.journal;
        // The reservation read once for both steps below, and forgotten with this battle.
        journal.verified = std::make_shared<member::deliveryJournal::memos>();
        // The entry as it would be reserved from the replay today. Its digest is compared below
        // with the reservation on disk.
        Result<member::deliveryEntry> made = journal.entry(row.Candidate);
        if (!made.ok()) {
            hold(record, made.error().text(), member::kDeliveryHeldLine);
            return;
        }
        const std::string pendingPath = journal.pendingPath(battle.Session);
        Result<member::deliveryEntry> loaded = journal.load(battle.Session);
        if (!loaded.ok()) {
            if (loaded.error().notExist()) {
                // Due: the worker reserves it on its next pass.
                record.state = evidenceState::pending;
                // No reservation file exists yet, so the waiting time is taken from the tracking
                // record's file instead.
                record.pendingSince = modifiedAt(platform::joinPath(context.dir, row.Record));
                return;
            }
            // Compared by text: if the journal words this error differently, such files start to
            // appear in the damaged list too. The battle is held either way.
            if (loaded.error().text() != "delivery record corrupted") damaged.add(pendingPath, loaded.error());
            hold(record, loaded.error().text(), member::kDeliveryHeldLine);
            return;
        }
        if (loaded->Digest != made->Digest) {
            // The queue passes such a battle over for good; the first reservation stays.
            hold(record, "delivery reservation mismatch", member::kDeliveryHeldLine);
            return;
        }
        // The digests are equal by now, so the receipt is looked up for the entry made here just
        // as well as for the loaded one.
        Result<std::optional<member::deliveryReceipt>> proof = journal.receipt(*made);
        if (!proof.ok()) {
            if (proof.error().text() != "delivery receipt corrupted") {
                damaged.add(journal.receiptPath(battle.Session), proof.error());
            }
            hold(record, proof.error().text(), member::kReceiptHeldLine);
            return;
        }
        // Reserved but without a receipt: pending since the reservation file was last written.
        if (!proof->has_value()) {
            record.state = evidenceState::pending;
            record.pendingSince = modifiedAt(pendingPath);
            return;
        }
        record.state = evidenceState::accepted;
        // A receipt time that does not parse leaves the time unset; the battle still counts as
        // accepted.
        if (Result<Nanos> at = parseRfc3339((*proof)->ReceivedUTC); at.ok()) record.receivedAt = *at;
        record.siteStatus = siteStatus((*proof)->Attempt);
    }

    // An accepted upload's outcome is always "accepted_private"; its disposition tells the rest.
    static std::string siteStatus(const Attempt& attempt) { return attempt.Disposition; }

    // The bytes a companion sender posts for a stored body, or why it would hold the body.
    struct posted {
        std::string bytes;
        // When set, `bytes` is empty and companion stops before it looks at the receipt.
        std::optional<std::string> held;
    };
    using bodyReader = std::function<Result<posted>(std::string_view stored)>;

    // A companion kind: its stored body, then the receipt of the bytes posted for it.
    void companion(kindRecord& record, const std::string& body, const std::string& receipt, const bodyReader& read,
                   std::string_view heldLine) const {
        // A missing body leaves the record untouched, and that is the state kind and readBattle
        // later test for when they decide on not applicable.
        Result<std::string> stored = readRecordBytes(body);
        if (!stored.ok()) {
            if (stored.error().notExist()) return;  // not produced
            damaged.add(body, stored.error());
            hold(record, stored.error().text(), heldLine);
            return;
        }
        // Two kinds of failure come back: an error means the bytes did not decode, so the file is
        // listed as damaged, while `held` means the body decoded but would not be posted, so the
        // kind is held and the file is not listed.
        Result<posted> sent = read(*stored);
        if (!sent.ok()) {
            damaged.add(body, sent.error());
            hold(record, sent.error().text(), heldLine);
            return;
        }
        if (sent->held) {
            hold(record, *sent->held, heldLine);
            return;
        }
        member::lineupReceipt proof;
        Status readProof = readRecord(receipt, proof, member::decodeLineupReceipt);
        if (!readProof.ok()) {
            // The body is ready and no receipt has come, so it has been pending since the body's
            // file was written.
            if (readProof.error().notExist()) {
                record.state = evidenceState::pending;
                record.pendingSince = modifiedAt(body);
                return;
            }
            damaged.add(receipt, readProof.error());
            hold(record, readProof.error().text(), heldLine);
            return;
        }
        // The digest is taken over the bytes made from the decoded record, not over the file as
        // stored, so the receipt has to match what would be posted now. It must also be a valid
        // acceptance for this session.
        if (proof.Digest != sha256Hex(sent->bytes) || !validAcceptance(proof.Attempt, battle.Session)) {
            hold(record, std::string(kReceiptRefuses), heldLine);
            return;
        }
        record.state = evidenceState::accepted;
        // The time comes from the receipt file's modification time, where the battle record uses
        // the time written inside its receipt.
        record.receivedAt = modifiedAt(receipt);
        record.siteStatus = siteStatus(proof.Attempt);
    }

    // The file name carries the session and the results digest but not the player, so the body's
    // own three fields are compared.
    bool sameBattle(std::string_view session, std::string_view base, std::string_view player) const {
        return session == battle.Session && base == battle.SHA && player == battle.Player;
    }

    // A failed decode returns its error and drops the partly filled value.
    template <class T, class Decode>
    static Result<T> decoded(std::string_view bytes, Decode decode) {
        T value;
        CV_TRY(decodeRecord(bytes, value, decode));
        return value;
    }

    Result<posted> lineupBody(std::string_view stored) {
        Result<replay::lineupEvidence> read = decoded<replay::lineupEvidence>(stored, replay::decodeLineup);
        if (!read.ok()) return read.error();
        if (!sameBattle(read->Session, read->BaseHash, read->Player)) {
            return posted{"", std::string("lineup sidecar mismatch")};
        }
        // Kept before the body is built: a lineup of this battle that the sender would hold still
        // serves the credit check and the battle's list of units.
        lineup = *read;
        Result<std::string> body = member::lineupBody(*read);
        if (!body.ok()) return posted{"", body.error().text()};
        return posted{std::move(*body), std::nullopt};
    }

    Result<posted> flightBody(std::string_view stored) {
        Result<flight::flightWire> read = decoded<flight::flightWire>(stored, flight::decodeFlightWire);
        if (!read.ok()) return read.error();
        if (!sameBattle(read->Link.Session, read->Link.BaseHash, read->Player)) {
            return posted{"", std::string(kOtherBattle)};
        }
        // Kept even if building the body fails below, since battleChunk uses it to find the
        // telemetry.
        capture = read->Link.CaptureHash;
        Result<std::string> body = flight::flightWireJson(*read);
        if (!body.ok()) return posted{"", body.error().text()};
        return posted{std::move(*body), std::nullopt};
    }

    // Takes the same steps as flightBody but keeps nothing for later kinds, so it can be const.
    Result<posted> flightV2Body(std::string_view stored) const {
        Result<flight::flightV2Wire> read = decoded<flight::flightV2Wire>(stored, flight::decodeFlightV2Wire);
        if (!read.ok()) return read.error();
        if (!sameBattle(read->Session, read->BaseHash, read->Player)) return posted{"", std::string(kOtherBattle)};
        Result<std::string> body = flight::flightV2WireJson(*read);
        if (!body.ok()) return posted{"", body.error().text()};
        return posted{std::move(*body), std::nullopt};
    }

    Result<posted> expandedHUDBody(std::string_view stored) const {
        Result<hud::expandedHUDWire> read = decoded<hud::expandedHUDWire>(stored, hud::decodeExpandedHUDWire);
        if (!read.ok()) return read.error();
        if (!sameBattle(read->Session, read->BaseHash, read->Player)) return posted{"", std::string(kOtherBattle)};
        Result<std::string> body = hud::expandedHUDWireJson(*read);
        if (!body.ok()) return posted{"", body.error().text()};
        return posted{std::move(*body), std::nullopt};
    }

    // Decodes first, so unreadable bytes are reported as damaged and not merely held. Without a
    // lineup from lineupBody in this same reader, a readable record is held however good it is.
    Result<posted> creditBody(std::string_view stored) const {
        Result<credit::replayCreditWire> read = decoded<credit::replayCreditWire>(stored, credit::decodeReplayCredit);
        if (!read.ok()) return read.error();
        // The sender holds a record that no longer proves the battle and its lineup.
        if (!lineup || !credit::replayCreditValid(*read, row.Candidate, *lineup)) {
            return posted{"", Error(credit::errReplayCreditHeld).text()};
        }
        return posted{credit::replayCreditJson(*read), std::nullopt};
    }

    // Picks the files and the body reader by the kind's name. The parameter `row` hides the member
    // of the same name here, while the functions called from here still use the member, the
    // tracked battle.
    kindRecord kind(const member::evidenceKind& row) {
        kindRecord record;
        record.kind = row.kind;
        record.label = row.label;
        // Kinds with a sender of their own bring their held line and the rest share one.
        // battleRecord takes no line from here, as it chooses among three by what went wrong.
        const std::string_view heldLine = row.server == member::evidenceServer::ownSender
                                              ? std::string_view(row.heldLine)
                                              : member::kOptionalEvidenceHeldLine;
        const std::string& dir = context.dir;
        // For kinds stored directly in the scope folder, where the prefix tells their files apart.
        // The lineup and credit kinds have folders of their own and use the bare stem.
        auto inScope = [&](std::string_view prefix) {
            return std::pair{platform::joinPath(dir, std::string(prefix) + stem + ".json"),
                             platform::joinPath(dir, std::string(prefix) + stem + ".receipt.json")};
        };
        if (row.kind == member::kBattleKind) {
            battleRecord(record);
        } else if (row.kind == member::kLineupKind) {
            const std::string folder = platform::joinPath(dir, replay::kLineupFolder);
            companion(
                record, platform::joinPath(folder, stem + ".json"), platform::joinPath(folder, stem + ".receipt.json"),
                [&](std::string_view s) { return lineupBody(s); }, heldLine);
        } else if (row.kind == flight::kFlightKind) {
            auto [body, receipt] = inScope(flight::kFlightUploadPrefix);
            companion(
                record, body, receipt, [&](std::string_view s) { return flightBody(s); }, heldLine);
        } else if (row.kind == flight::kFlightV2Kind) {
            auto [body, receipt] = inScope(flight::kFlightV2UploadPrefix);
            companion(
                record, body, receipt, [&](std::string_view s) { return flightV2Body(s); }, heldLine);
        } else if (row.kind == hud::kExpandedHUDKind) {
            auto [body, receipt] = inScope(hud::kExpandedHUDUploadPrefix);
            companion(
                record, body, receipt, [&](std::string_view s) { return expandedHUDBody(s); }, heldLine);
        } else if (row.kind == credit::kReplayCreditKind) {
            const std::string folder = platform::joinPath(dir, credit::kReplayCreditFolder);
            companion(
                record, platform::joinPath(folder, stem + ".json"), platform::joinPath(folder, stem + ".receipt.json"),
                [&](std::string_view s) { return creditBody(s); }, heldLine);
            // Looks at the option only when no body is stored, so a credit made earlier keeps its
            // state after the option is turned off.
            if (record.state == evidenceState::notProduced && !context.options->replayCredit) {
                record.state = evidenceState::notApplicable;
            }
        } else {
            // A kind whose files this history does not know.
            record.state = evidenceState::notApplicable;
        }
        return record;
    }
};

// The kinds that readBattle marks not applicable when the battle has no recorded telemetry. A
// missing lineup or credit is not affected by that.
bool telemetryKind(std::string_view kind) {
    return kind == flight::kFlightKind || kind == flight::kFlightV2Kind || kind == hud::kExpandedHUDKind;
}

}  // namespace

// "levels/norway/norway_dom.blk" gives "norway_dom". A mission without a slash is used whole, one
// ending in a slash gives an empty name, and the suffix is matched in lower case only.
std::string missionMap(std::string_view mission) {
    const std::size_t slash = mission.rfind('/');
    std::string_view name = slash == std::string_view::npos ? mission : mission.substr(slash + 1);
    if (name.ends_with(".blk")) name.remove_suffix(4);
    return std::string(name);
}

battleHistory readBattle(const scopeContext& context, member::trackRow&& row, damagedList& damaged) {
    replay::Payload& p = row.Candidate.Payload;
    battleHistory out;
    out.kills = p.Kills;
    out.losses = p.Losses;
    // A start that does not parse leaves `start` at its default, while the recorded text still
    // goes out in `startUTC`.
    if (Result<Nanos> start = parseRfc3339(p.Started); start.ok()) out.start = *start;
    out.map = missionMap(p.Mission);

    battleReader reader{context, row, damaged};
    out.kinds.reserve(context.options->kinds.size());
    // The options' order is both the order of the result and the order in which the reader gathers
    // what later kinds need.
    for (const member::evidenceKind& kind : context.options->kinds) out.kinds.push_back(reader.kind(kind));
    if (reader.lineup) {
        // One entry per slot in slot order, so a unit that fills two slots appears twice.
        for (const replay::aircraftSlot& slot : reader.lineup->Slots) out.lineup.push_back(slot.Unit);
    }

    // Has to stand between the kinds and the moves below: the capture digest is filled by the
    // flight kind, and `p.Session` is still needed here.
    battleTelemetry telemetry =
        battleChunk(context.telemetry, p.Session, out.start, reader.capture, context.options->flights, damaged);
    out.telemetry = telemetry.state;
    out.chunk = std::move(telemetry.chunk);
    out.flight = std::move(telemetry.flight);

    // The row's texts are not needed any more: moved, not copied, for a long history.
    out.session = std::move(p.Session);
    // Safe to give up only now, because battleRecord takes a pending time from the file this
    // names.
    out.record = std::move(row.Record);
    out.state = std::move(row.State);
    out.startUTC = std::move(p.Started);
    out.mode = std::move(p.Mode);
    out.mission = std::move(p.Mission);
    out.result = std::move(p.Result);

    for (kindRecord& kind : out.kinds) {
        // Only missing kinds change: with no telemetry, a flight body already accepted stays
        // accepted. The test reads `out.state` because the row's own state has been moved away.
        if (kind.state != evidenceState::notProduced) continue;
        // A battle held in conflict is never delivered, so nothing follows it; a battle without
        // recorded telemetry has no flight to send.
        if (out.state == member::kHeldConflict || (telemetryKind(kind.kind) && out.telemetry == chunkState::none)) {
            kind.state = evidenceState::notApplicable;
        }
    }
    return out;
}

}  // namespace cv::history
