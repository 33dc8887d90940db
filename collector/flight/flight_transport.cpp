/*
 * Works out which flight bodies are due for sending, for battles that still await results. For
 * each eligible ledger row it finds the candidate link, passes over a battle already accepted,
 * checks that the records it builds on were accepted, and freezes the body in a file. It then
 * compares the frozen body with a fresh one and queues it unless a receipt exists. The version 2
 * body also carries the digest of the accepted version 1 body, so version 1 must be accepted
 * first. Bodies and receipts share names made from the session and the battle's hash, and nothing
 * is posted here.
 */
#include "collector/flight/flight_transport.h"

#include <set>

#include "base/sha256.h"
#include "collector/member/lineup_transport.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::flight {

using member::flightDelivery;

// The result is compared as text and hashed, so a change in member order or number format here
// changes digests that stored receipts refer to.
Result<std::string> flightWireJson(const flightWire& wire) {
    JsonWriter out;
    out.beginObject();
    writeFlightLinkMembers(out, wire.Link);
    out.member("player", wire.Player);
    out.endObject();
    return out.result();
}

Status decodeFlightWire(const Json& value, flightWire& out) {
    StrictObject object(value);
    flightWire decoded;
    std::optional<Error> fault;
    readFlightLinkMembers(object, decoded.Link, fault);
    decoded.Player = object.text("player");
    CV_TRY(object.finish());
    // A fault inside the link members is held back until finish() has passed, so an error in the
    // object's shape is reported first.
    if (fault) return *fault;
    out = std::move(decoded);
    return okStatus();
}

// storedV1Matches applies this to the stored copy only, so a body whose HUD units carry a unit
// candidate can still equal a fresh link that has none.
void stripLegacyHUDHints(flightWire& wire) {
    if (!wire.Link.HUD) return;
    for (hud::hudUnitObservation& unit : wire.Link.HUD->Units) unit.UnitCandidate.clear();
}

Result<std::string> flightV2WireJson(const flightV2Wire& wire) {
    JsonWriter out;
    out.beginObject().member("session_id", wire.Session).member("player", wire.Player);
    out.member("base_results_sha256", wire.BaseHash).member("v1_evidence_sha256", wire.ParentHash);
    out.member("capture_sha256", wire.CaptureHash).member("telemetry_version", wire.Version);
    out.key("aircraft").beginArray();
    for (const flightV2Unit& unit : wire.Units) writeFlightV2Unit(out, unit);
    out.endArray();
    out.member("official_verified", wire.Official).member("ranking_eligible", wire.Ranking).endObject();
    return out.result();
}

Status decodeFlightV2Wire(const Json& value, flightV2Wire& out) {
    StrictObject object(value);
    flightV2Wire decoded;
    decoded.Session = object.text("session_id");
    decoded.Player = object.text("player");
    decoded.BaseHash = object.text("base_results_sha256");
    decoded.ParentHash = object.text("v1_evidence_sha256");
    decoded.CaptureHash = object.text("capture_sha256");
    decoded.Version = object.integer("telemetry_version");
    const Json& units = object.array("aircraft");
    decoded.Official = object.boolean("official_verified");
    decoded.Ranking = object.boolean("ranking_eligible");
    CV_TRY(object.finish());
    // The units are decoded after finish(), so a malformed outer object is reported before any
    // fault in a unit.
    for (const Json& element : units) {
        flightV2Unit unit;
        CV_TRY(decodeFlightV2Unit(element, unit));
        decoded.Units.push_back(std::move(unit));
    }
    out = std::move(decoded);
    return okStatus();
}

// The digest passed by the callers here is the battle's SHA, not the hash of the body. With prefix
// "p-", session "s1" and digest "d" the name is "p-s1-d.json", and the receipt beside it is
// "p-s1-d.receipt.json".
std::string flightBodyName(std::string_view prefix, std::string_view session, std::string_view digest) {
    return std::string(prefix) + std::string(session) + "-" + std::string(digest) + ".json";
}

std::string flightReceiptName(std::string_view prefix, std::string_view session, std::string_view digest) {
    return std::string(prefix) + std::string(session) + "-" + std::string(digest) + ".receipt.json";
}

// Tells whether two links describe the same flight apart from capture hash and HUD. Both must be
// closed candidates with neither flag set. The comparison is made on the encoded text of copies
// with those two fields emptied, so what flightLinkJson writes decides what counts as a
// difference. A link that cannot be encoded equals nothing.
bool sameFlightSegment(const flightCandidateLink& a, const flightCandidateLink& b) {
    if (!a.closed || !b.closed || a.Status != kLinkCandidate || b.Status != a.Status) return false;
    if (a.Official || a.Ranking || b.Official || b.Ranking) return false;
    flightCandidateLink x = a, y = b;
    x.CaptureHash.clear();
    y.CaptureHash.clear();
    x.HUD.reset();
    y.HUD.reset();
    Result<std::string> left = flightLinkJson(x), right = flightLinkJson(y);
    return left.ok() && right.ok() && *left == *right;
}

namespace transport_detail {

Result<eligibleBattles> eligibleRows(const member::companionScope& scope, Nanos now) {
    eligibleBattles out;
    // An absent or inactive scope is no error: the result is empty and `all` stays null.
    if (!scope.active || !scope.active(now)) return out;
    Result<std::shared_ptr<const std::vector<member::trackRow>>> rows = scope.ledger.openRowsShared();
    if (!rows.ok()) return rows.error();
    // The result holds the shared rows for as long as it lives, so the snapshot cannot be freed
    // while a caller goes through them.
    out.all = std::move(*rows);
    for (const member::trackRow& row : *out.all) {
        // A row whose candidate fails validation is dropped without an error, and with no validate
        // function no row is eligible.
        if (row.State == member::kAwaitingResults && scope.validate && scope.validate(row.Candidate, now).ok())
            out.rows.push_back(row);
    }
    return out;
}

// Maps each session to its first link and the number of links seen. The index keeps pointers into
// `links`, so that vector must outlive it and must not be changed meanwhile.
linkIndex::linkIndex(const std::vector<flightCandidateLink>& links) {
    bySession_.reserve(links.size());
    for (const flightCandidateLink& link : links) {
        // try_emplace leaves an existing entry alone, so the first link stays while the count
        // below rises in either case. Two links for one session give a count of 2, and find() then
        // reports a duplicate.
        auto [at, added] = bySession_.try_emplace(link.Session, &link, 0);
        ++at->second.second;
        (void)added;
    }
}

// `duplicate` is set on every call, also when nothing is found, so a caller may reuse one variable
// for several lookups.
const flightCandidateLink* linkIndex::find(std::string_view session, bool& duplicate) const {
    auto at = bySession_.find(session);
    duplicate = at != bySession_.end() && at->second.second > 1;
    return at == bySession_.end() ? nullptr : at->second.first;
}

Result<storedBody> readStoredBody(const std::string& path) {
    Result<std::string> bytes = readRecordBytes(path);
    if (!bytes.ok()) {
        // A missing file is an ordinary answer with `exists` false; any other read failure is an
        // error.
        if (bytes.error().notExist()) return storedBody{};
        return bytes.error();
    }
    storedBody body{true, std::move(*bytes), ""};
    body.digest = sha256Hex(body.bytes);
    return body;
}

// The first body published under a name stays. The result is what the file holds, which may differ
// from `bytes`, so the callers must compare it before they send anything.
Result<storedBody> freezeBody(const std::string& folder, const std::string& name, std::string_view bytes) {
    const std::string path = platform::joinPath(folder, name);
    Result<storedBody> existing = readStoredBody(path);
    if (!existing.ok()) return existing.error();
    if (existing->exists) return existing;
    Status published = publishRecord(folder, name, bytes);
    // The file may have appeared since the read above. That is not a failure, because the read
    // below then returns the body that got there first.
    if (!published.ok() && !published.error().alreadyExists()) return published.error();
    Result<storedBody> back = readStoredBody(path);
    if (!back.ok()) return back.error();
    if (!back->exists) return Error("file does not exist");
    return back;
}

// Has four outcomes: an error when the receipt cannot be read, no value when there is none, true
// when it accepts this digest and session, and false when it is for something else. Callers must
// test has_value() before the flag.
Result<std::optional<bool>> receiptAccepts(const std::string& path, std::string_view session, std::string_view digest) {
    member::lineupReceipt stored;
    Status read = readRecord(path, stored, member::decodeLineupReceipt);
    if (!read.ok()) {
        if (read.error().notExist()) return std::optional<bool>{};
        return read.error();
    }
    return std::optional<bool>{stored.Digest == digest && validAcceptance(stored.Attempt, session)};
}

// Gives the stored body only together with a matching receipt. A missing body or receipt gives no
// value, meaning not yet, while a receipt for other bytes is an error with the text of `mismatch`.
Result<std::optional<storedBody>> acceptedBody(const std::string& dir, std::string_view prefix,
                                               const replay::Payload& battle, std::string_view mismatch) {
    Result<storedBody> body =
        readStoredBody(platform::joinPath(dir, flightBodyName(prefix, battle.Session, battle.SHA)));
    if (!body.ok()) return body.error();
    if (!body->exists) return std::optional<storedBody>{};
    Result<std::optional<bool>> receipt = receiptAccepts(
        platform::joinPath(dir, flightReceiptName(prefix, battle.Session, battle.SHA)), battle.Session, body->digest);
    if (!receipt.ok()) return receipt.error();
    if (!receipt->has_value()) return std::optional<storedBody>{};
    if (!**receipt) return Error(std::string(mismatch));
    return std::optional<storedBody>{std::move(*body)};
}

Result<bool> alreadyAccepted(const member::companionScope& scope, const member::trackRow& row, std::string_view prefix,
                             std::string_view kind) {
    // Anything short of an accepted receipt of the stored bytes, faults included, is left to the
    // full check that follows.
    const replay::Payload& battle = row.Candidate.Payload;
    // The digest is taken from the bytes on disk, so no link is needed to recognise a battle that
    // is already done.
    Result<storedBody> body =
        readStoredBody(platform::joinPath(scope.dir, flightBodyName(prefix, battle.Session, battle.SHA)));
    if (!body.ok() || !body->exists) return false;
    Result<std::optional<bool>> receipt =
        receiptAccepts(platform::joinPath(scope.dir, flightReceiptName(prefix, battle.Session, battle.SHA)),
                       battle.Session, body->digest);
    if (!receipt.ok() || !receipt->has_value() || !**receipt) return false;
    // The ledger is marked only after the receipt has matched; `kind` tells which of the two
    // uploads was accepted.
    member::markAccepted(scope.ledger, row, kind);
    return true;
}

Status queueUnlessAccepted(std::vector<flightDelivery>& due, const std::string& dir, std::string_view prefix,
                           const replay::Payload& battle, std::string posted, std::string_view mismatch) {
    // The digest must be taken before `posted` is moved into the delivery below.
    std::string digest = sha256Hex(posted);
    std::string receiptPath = platform::joinPath(dir, flightReceiptName(prefix, battle.Session, battle.SHA));
    Result<std::optional<bool>> receipt = receiptAccepts(receiptPath, battle.Session, digest);
    if (!receipt.ok()) return receipt.error();
    if (!receipt->has_value()) {
        // The delivery carries the receipt path along with the digest, the same pair that
        // receiptAccepts looks up and compares on a later call.
        due.push_back(flightDelivery{std::move(posted), battle.Session, std::move(digest), std::move(receiptPath)});
    } else if (!**receipt) {
        return Error(std::string(mismatch));
    }
    return okStatus();
}

// Compares by decoding the stored body and encoding it again, so spacing and member order in the
// file do not matter. The capture hash is left out of the comparison: if the stored body has hash
// A, the link has B and the rest agrees, the answer is true and `posted` still carries A. An
// unreadable stored body is an error, not a mismatch.
Result<bool> storedV1Matches(const std::string& storedBytes, const flightCandidateLink& link, std::string_view player,
                             std::string* posted) {
    Result<std::string> fresh = flightWireJson(flightWire{link, std::string(player)});
    if (!fresh.ok()) return fresh.error();
    Result<FirstJsonValue> parsed = parseFirstJsonValue(storedBytes);
    if (!parsed.ok()) return parsed.error();
    flightWire stored;
    CV_TRY(decodeFlightWire(parsed->value, stored));
    // This has to come before the two adjustments below, which serve the comparison only; the body
    // to send keeps its stored capture hash and hints.
    if (posted != nullptr) {
        Result<std::string> asRead = flightWireJson(stored);
        if (!asRead.ok()) return asRead.error();
        *posted = std::move(*asRead);
    }
    stored.Link.CaptureHash = link.CaptureHash;
    stripLegacyHUDHints(stored);
    Result<std::string> adjusted = flightWireJson(stored);
    if (!adjusted.ok()) return adjusted.error();
    return *adjusted == *fresh;
}

// `parent` is the digest of the stored version 1 body. The members not set here keep the defaults
// of the wire type.
flightV2Wire freshV2Body(const flightCandidateLink& v2, std::string_view player, std::string_view parent) {
    flightV2Wire wire;
    wire.Session = v2.Session;
    wire.Player = std::string(player);
    wire.BaseHash = v2.BaseHash;
    wire.ParentHash = std::string(parent);
    wire.CaptureHash = v2.CaptureHash;
    wire.Units = v2.v2;
    return wire;
}

// Works like storedV1Matches, with only the capture hash set aside. The parent hash is compared,
// so a body frozen against a different version 1 body does not match.
Result<bool> storedV2Matches(const std::string& storedBytes, const flightV2Wire& fresh, std::string* posted) {
    Result<std::string> want = flightV2WireJson(fresh);
    if (!want.ok()) return want.error();
    Result<FirstJsonValue> parsed = parseFirstJsonValue(storedBytes);
    if (!parsed.ok()) return parsed.error();
    flightV2Wire stored;
    CV_TRY(decodeFlightV2Wire(parsed->value, stored));
    if (posted != nullptr) {
        Result<std::string> asRead = flightV2WireJson(stored);
        if (!asRead.ok()) return asRead.error();
        *posted = std::move(*asRead);
    }
    stored.CaptureHash = fresh.CaptureHash;
    Result<std::string> adjusted = flightV2WireJson(stored);
    if (!adjusted.ok()) return adjusted.error();
    return *adjusted == *want;
}

}  // namespace transport_detail

namespace {

using namespace transport_detail;

// The battle record has a receipt and the lineup an accepted one for the very body it sends.
// Gives false when something is not there yet.
Result<bool> parentsAccepted(const member::companionScope& scope, const member::trackRow& row) {
    // Looks at the battle record alone; acceptedLineup does the same for the lineup.
    const replay::Payload& battle = row.Candidate.Payload;
    Result<member::deliveryEntry> reserved = scope.journal.load(battle.Session);
    if (!reserved.ok()) {
        if (reserved.error().notExist()) return false;
        return reserved.error();
    }
    Result<member::deliveryEntry> entry = scope.journal.entry(row.Candidate);
    // The entry reserved in the journal must have the digest of the row's present candidate. If
    // not, its receipt would speak for other content, so the battle waits and no error is raised.
    if (!entry.ok() || entry->Digest != reserved->Digest) return false;
    Result<std::optional<member::deliveryReceipt>> receipt = scope.journal.receipt(*reserved);
    if (!receipt.ok()) return receipt.error();
    return receipt->has_value();
}

// When `present` is false the lineup or its receipt does not exist yet and `units` says nothing.
// The transparent comparator allows lookups without building a std::string.
struct lineupCheck {
    bool present = false;
    std::set<std::string, std::less<>> units;
};

Result<lineupCheck> acceptedLineup(const member::companionScope& scope, const replay::Payload& battle) {
    const std::string folder = platform::joinPath(scope.ledger.dir, replay::kLineupFolder);
    const std::string stem = battle.Session + "-" + battle.SHA;
    replay::lineupEvidence lineup;
    Status read = readRecord(platform::joinPath(folder, stem + ".json"), lineup, replay::decodeLineup);
    if (!read.ok()) {
        if (read.error().notExist()) return lineupCheck{};
        return read.error();
    }
    member::lineupReceipt receipt;
    Status receiptRead =
        readRecord(platform::joinPath(folder, stem + ".receipt.json"), receipt, member::decodeLineupReceipt);
    if (!receiptRead.ok()) {
        if (receiptRead.error().notExist()) return lineupCheck{};
        return receiptRead.error();
    }
    // The receipt is checked against the body rebuilt from the decoded lineup, not against the
    // bytes of the file.
    Result<std::string> body = member::lineupBody(lineup);
    // body.ok() must be tested first, since a later condition dereferences the body.
    if (!body.ok() || lineup.Session != battle.Session || lineup.BaseHash != battle.SHA ||
        lineup.Player != battle.Player || receipt.Digest != sha256Hex(*body) ||
        !validAcceptance(receipt.Attempt, battle.Session)) {
        return Error("flight lineup receipt mismatch");
    }
    lineupCheck out{true, {}};
    for (const replay::aircraftSlot& slot : lineup.Slots) out.units.insert(slot.Unit);
    return out;
}

}  // namespace

// A condition not yet met skips one battle, which gets another chance on the next call. A returned
// error ends the whole pass, and the deliveries gathered so far are not handed out.
Result<std::vector<flightDelivery>> flightPending(const member::companionScope& scope,
                                                  const std::vector<flightCandidateLink>& links, Nanos now) {
    std::vector<flightDelivery> due;
    Result<eligibleBattles> rows = eligibleRows(scope, now);
    if (!rows.ok()) return rows.error();
    const linkIndex index(links);
    for (const member::trackRow& row : rows->rows) {
        const replay::Payload& battle = row.Candidate.Payload;
        bool duplicate = false;
        const flightCandidateLink* link = index.find(battle.Session, duplicate);
        if (duplicate) return Error("duplicate flight candidate");
        // This comes before the link is examined, so an accepted battle is marked even when its
        // link is gone or no longer fits.
        Result<bool> done = alreadyAccepted(scope, row, kFlightUploadPrefix, kFlightKind);
        if (!done.ok()) return done.error();
        if (*done) continue;
        // The null test must stay first. The base hash ties the link to this very battle record,
        // so a link made from other results is passed over.
        if (link == nullptr || !link->closed || link->Status != kLinkCandidate || link->BaseHash != battle.SHA ||
            link->Official || link->Ranking) {
            continue;
        }
        Result<bool> parents = parentsAccepted(scope, row);
        if (!parents.ok()) return parents.error();
        if (!*parents) continue;
        Result<lineupCheck> lineup = acceptedLineup(scope, battle);
        if (!lineup.ok()) return lineup.error();
        if (!lineup->present) continue;
        bool inLineup = true;
        // Every unit of the link must appear in the accepted lineup; a link without units passes.
        for (const flightLinkUnit& unit : link->Units) inLineup = inLineup && lineup->units.contains(unit.Unit);
        if (!inLineup) continue;

        Result<std::string> body = flightWireJson(flightWire{*link, battle.Player});
        if (!body.ok()) return body.error();
        // The size is checked before freezing, because a body once stored under this name is not
        // replaced.
        if (body->size() > kFlightBodyLimit) continue;
        Result<storedBody> stored =
            freezeBody(scope.dir, flightBodyName(kFlightUploadPrefix, battle.Session, battle.SHA), *body);
        if (!stored.ok()) return stored.error();
        std::string posted;
        Result<bool> same = storedV1Matches(stored->bytes, *link, battle.Player, &posted);
        if (!same.ok()) return same.error();
        // The size is tested again because the posted text comes from the stored body, which need
        // not be the one just built.
        if (!*same || posted.size() > kFlightBodyLimit) continue;  // never sent with other content
        CV_TRY(queueUnlessAccepted(due, scope.dir, kFlightUploadPrefix, battle, std::move(posted),
                                   "flight receipt mismatch"));
    }
    return due;
}

Result<std::vector<flightDelivery>> flightV2Pending(const member::companionScope& scope,
                                                    const std::vector<flightCandidateLink>& v1,
                                                    const std::vector<flightCandidateLink>& v2, Nanos now) {
    std::vector<flightDelivery> due;
    Result<eligibleBattles> rows = eligibleRows(scope, now);
    if (!rows.ok()) return rows.error();
    const linkIndex v1Index(v1), v2Index(v2);
    for (const member::trackRow& row : rows->rows) {
        const replay::Payload& battle = row.Candidate.Payload;
        bool duplicate = false;
        // Both lookups share one flag, so it has to be read after each of them.
        const flightCandidateLink* first = v1Index.find(battle.Session, duplicate);
        if (duplicate) return Error("duplicate v1 candidate");
        const flightCandidateLink* second = v2Index.find(battle.Session, duplicate);
        if (duplicate) return Error("duplicate v2 candidate");
        Result<bool> done = alreadyAccepted(scope, row, kFlightV2UploadPrefix, kFlightV2Kind);
        if (!done.ok()) return done.error();
        if (*done) continue;
        // The two links must describe the same segment, after which testing the base hash of the
        // first is enough to tie both to the battle. An empty unit list leaves nothing to send.
        if (first == nullptr || second == nullptr || !sameFlightSegment(*first, *second) ||
            first->BaseHash != battle.SHA || second->player != battle.Player || second->v2.empty()) {
            continue;
        }
        // Version 2 waits until the version 1 body on disk has its receipt. A receipt that does
        // not fit that body ends the pass with an error.
        Result<std::optional<storedBody>> parent =
            acceptedBody(scope.dir, kFlightUploadPrefix, battle, "v2 parent receipt mismatch");
        if (!parent.ok()) return parent.error();
        if (!parent->has_value()) continue;
        // The accepted body must still agree with the present version 1 link. Otherwise the new
        // body would name as its parent a record with other content.
        Result<bool> same = storedV1Matches((*parent)->bytes, *first, battle.Player);
        if (!same.ok()) return same.error();
        if (!*same) continue;

        // The parent hash comes from the accepted bytes on disk and not from a fresh encoding,
        // whose capture hash may differ.
        const flightV2Wire fresh = freshV2Body(*second, battle.Player, (*parent)->digest);
        Result<std::string> body = flightV2WireJson(fresh);
        if (!body.ok()) return body.error();
        if (body->size() > kFlightV2BodyLimit) continue;
        Result<storedBody> stored =
            freezeBody(scope.dir, flightBodyName(kFlightV2UploadPrefix, battle.Session, battle.SHA), *body);
        if (!stored.ok()) return stored.error();
        std::string posted;
        Result<bool> sameV2 = storedV2Matches(stored->bytes, fresh, &posted);
        if (!sameV2.ok()) return sameV2.error();
        if (!*sameV2 || posted.size() > kFlightV2BodyLimit) continue;
        CV_TRY(queueUnlessAccepted(due, scope.dir, kFlightV2UploadPrefix, battle, std::move(posted),
                                   "v2 receipt mismatch"));
    }
    return due;
}

}  // namespace cv::flight
