/*
 * Turns a candidate into a pending record on disk, posts the stored battle and closes it with a
 * receipt file. An entry is computed first, published once, then read back and verified, and later
 * steps trust what the files hold rather than what the caller passes. A receipt counts only beside
 * its verified pending record, so reserving must come before delivering. Copies of a journal share
 * memos that spare repeated reads of files whose look is unchanged. Companion uploads take a
 * shorter path with no pending record: a digest check, the post, then a receipt.
 */
#include "collector/member/delivery.h"

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/settings.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::member {

// One to 19 digits without a leading zero: "7" passes, "0" and "07" do not. The owner becomes a
// folder name, so this also keeps separators and dots out of the path.
const WholeTextPattern& deliveryOwnerRE() {
    static const WholeTextPattern pattern("^[1-9][0-9]{0,18}$");
    return pattern;
}

// Lowercase only, so a digest written in uppercase hex is refused.
const WholeTextPattern& deliveryHashRE() {
    static const WholeTextPattern pattern("^[0-9a-f]{64}$");
    return pattern;
}

// --- records ---------------------------------------------------------------------------------

std::string deliveryEntryJson(const deliveryEntry& entry) {
    JsonWriter out;
    out.beginObject();
    out.member("owner", entry.Owner);
    out.member("scope", entry.Scope);
    out.key("candidate");
    replay::writeCandidate(out, entry.Candidate);
    out.member("digest", entry.Digest);
    out.endObject();
    return out.text();
}

std::string deliveryReceiptJson(const deliveryReceipt& receipt) {
    JsonWriter out;
    out.beginObject();
    out.member("owner", receipt.Owner);
    out.member("scope", receipt.Scope);
    out.member("digest", receipt.Digest);
    out.key("attempt");
    writeAttempt(out, receipt.Attempt);
    out.member("received_utc", receipt.ReceivedUTC);
    out.endObject();
    return out.text();
}

std::string lineupReceiptJson(const lineupReceipt& receipt) {
    // No owner, scope or session is stored here, so a reader has to supply the digest and session
    // to check against.
    JsonWriter out;
    out.beginObject();
    out.member("digest", receipt.Digest);
    out.key("attempt");
    writeAttempt(out, receipt.Attempt);
    out.endObject();
    return out.text();
}

Status decodeDeliveryEntry(const Json& value, deliveryEntry& out) {
    // The reads below return plain values, so finish() is where their failures surface, and the
    // nested object is decoded only after it passes. `out` is assigned last, which leaves the
    // caller's value untouched on an error.
    StrictObject object(value);
    deliveryEntry decoded;
    decoded.Owner = object.text("owner");
    decoded.Scope = object.text("scope");
    const Json& candidate = object.object("candidate");
    decoded.Digest = object.text("digest");
    CV_TRY(object.finish());
    CV_TRY(replay::decodeCandidate(candidate, decoded.Candidate));
    out = std::move(decoded);
    return okStatus();
}

Status decodeDeliveryReceipt(const Json& value, deliveryReceipt& out) {
    StrictObject object(value);
    deliveryReceipt decoded;
    decoded.Owner = object.text("owner");
    decoded.Scope = object.text("scope");
    decoded.Digest = object.text("digest");
    const Json& attempt = object.object("attempt");
    decoded.ReceivedUTC = object.text("received_utc");
    CV_TRY(object.finish());
    CV_TRY(decodeAttempt(attempt, decoded.Attempt));
    out = std::move(decoded);
    return okStatus();
}

Status decodeLineupReceipt(const Json& value, lineupReceipt& out) {
    StrictObject object(value);
    lineupReceipt decoded;
    decoded.Digest = object.text("digest");
    const Json& attempt = object.object("attempt");
    CV_TRY(object.finish());
    CV_TRY(decodeAttempt(attempt, decoded.Attempt));
    out = std::move(decoded);
    return okStatus();
}

// --- journal ---------------------------------------------------------------------------------

Result<deliveryJournal> openDeliveryFor(const std::string& parent, std::string_view owner, std::string_view scope,
                                        std::string_view player) {
    // Both values become folder names below, so they are checked before anything is created.
    if (!deliveryOwnerRE().matches(owner) || scope != kMemberPrivateUpload) {
        return Error("invalid delivery scope");
    }
    const std::string top = platform::joinPath(parent, kDeliveryFolder);
    const std::string mine = platform::joinPath(top, owner);
    std::string dir = platform::joinPath(mine, scope);
    CV_TRY(platform::createDirs(dir));
    // A link at any level would put the journal somewhere else.
    if (!validDir(top) || !validDir(mine) || !validDir(dir)) return Error("invalid delivery directory");
    // `verified` is left to its default, so each opened journal starts with empty memos and only
    // copies of it share them.
    return deliveryJournal{dir, std::string(owner), std::string(scope), std::string(player)};
}

std::string deliveryJournal::pendingPath(std::string_view session) const {
    return platform::joinPath(dir, std::string(session) + ".pending.json");
}

std::string deliveryJournal::receiptPath(std::string_view session) const {
    return platform::joinPath(dir, std::string(session) + ".receipt.json");
}

Result<deliveryEntry> deliveryJournal::entry(const replay::Candidate& candidate) const {
    // An entry depends on the candidate alone (owner, scope and player are the journal's own), so
    // one made for an equal candidate, after the same checks, is given again.
    if (verified) {
        // The session finds the memo but the whole candidate must match: a changed candidate under
        // the same session goes through the checks again and replaces the old entry.
        auto known = verified->entries.find(candidate.Payload.Session);
        if (known != verified->entries.end() && known->second.Candidate == candidate) return known->second;
    }
    // Only the success of this call matters; the bytes are not used. The parsed start time below
    // is likewise dropped after serving as a check.
    Result<trackBytes> tracked = trackBytesFor(player, candidate);
    if (!tracked.ok()) return tracked.error();
    if (!deliveryHashRE().matches(candidate.Payload.SHA)) return Error("invalid replay digest");
    Result<Nanos> started = parseRfc3339(candidate.Payload.Started);
    if (!started.ok()) return started.error();
    // The digest covers the whole candidate, not just the payload that deliver() posts, so it is
    // not the hash of the body sent.
    deliveryEntry made{owner, scope, candidate, sha256Hex(replay::candidateJson(candidate))};
    if (verified) verified->entries.insert_or_assign(candidate.Payload.Session, made);
    return made;
}

Result<deliveryEntry> deliveryJournal::load(std::string_view session) const {
    if (!trackingSID().matches(session)) return Error("invalid session");
    const std::string path = pendingPath(session);
    // A record that looks as it did when it was last verified is not read again.
    const Result<platform::FileInfo> look = platform::examine(path);
    // The look was taken before the read. If the file is replaced in between, the record is kept
    // under the older look, and a later call that sees a different look reads it again.
    if (look.ok() && verified) {
        if (const deliveryEntry* known = verified->pending.find(path, *look)) return *known;
    }
    deliveryEntry stored;
    CV_TRY(readRecord(path, stored, decodeDeliveryEntry));
    // The digest is proved by building the entry anew from the stored candidate. Owner and scope
    // catch a record from another journal, and the session test catches a file stored under
    // another session's name.
    Result<deliveryEntry> recomputed = entry(stored.Candidate);
    if (!recomputed.ok() || stored.Owner != recomputed->Owner || stored.Scope != recomputed->Scope ||
        stored.Digest != recomputed->Digest || stored.Candidate.Payload.Session != session) {
        return Error("delivery record corrupted");
    }
    if (look.ok() && verified) verified->pending.keep(path, *look, stored);
    return stored;
}

Result<deliveryEntry> deliveryJournal::reserve(const replay::Candidate& candidate) const {
    Result<deliveryEntry> computed = entry(candidate);
    if (!computed.ok()) return computed.error();
    const std::string bytes = deliveryEntryJson(*computed);
    const std::string& session = candidate.Payload.Session;
    Status published = publishRecord(dir, session + ".pending.json", bytes);
    // An existing file is no failure here: reserving the same battle again, for instance after a
    // restart, goes on to compare what is stored.
    if (!published.ok() && !published.error().alreadyExists()) return published.error();
    Result<deliveryEntry> loaded = load(session);
    if (!loaded.ok()) return loaded.error();
    // Both sides are encoded by the same function, so the stored file's own layout plays no part.
    // If a session was reserved with one candidate and comes back with another, the digests differ
    // and this reports the conflict.
    if (deliveryEntryJson(*loaded) != bytes) {
        return Error("delivery conflict; original pending record retained");
    }
    return loaded;
}

Result<std::optional<deliveryReceipt>> deliveryJournal::receipt(const deliveryEntry& e) const {
    const std::string& session = e.Candidate.Payload.Session;
    // A missing pending record is therefore an error, not an empty result, even if a receipt file
    // exists.
    Result<deliveryEntry> loaded = load(session);
    if (!loaded.ok()) return loaded.error();
    if (loaded->Digest != e.Digest || e.Owner != owner || e.Scope != scope) {
        return Error("delivery reservation mismatch");
    }
    const std::string path = receiptPath(session);
    const Result<platform::FileInfo> look = platform::examine(path);
    deliveryReceipt stored;
    const deliveryReceipt* known = look.ok() && verified ? verified->receipts.find(path, *look) : nullptr;
    if (known != nullptr) {
        stored = *known;
    } else {
        Status read = readRecord(path, stored, decodeDeliveryReceipt);
        if (!read.ok()) {
            // Only a missing file means "not delivered yet". Any other read failure is returned,
            // so that deliver() stops instead of posting again over an unreadable receipt.
            if (read.error().notExist()) return std::optional<deliveryReceipt>();
            return read.error();
        }
        // Kept before the checks below have run, so a remembered receipt is only known to decode.
        // Those checks must stay outside the memo branch, since they also depend on the entry
        // asked about.
        if (look.ok() && verified) verified->receipts.keep(path, *look, stored);
    }
    if (!parseRfc3339(stored.ReceivedUTC).ok() || stored.Owner != owner || stored.Scope != scope ||
        stored.Digest != e.Digest || !validAcceptance(stored.Attempt, session)) {
        return Error("delivery receipt corrupted");
    }
    return std::optional<deliveryReceipt>(std::move(stored));
}

// An empty error does not mean success: a refused attempt comes back without one, so callers must
// judge the attempt too. An error after the post still carries the attempt that was made.
deliveryJournal::delivered deliveryJournal::deliver(const deliveryEntry& e, const sendFunction& send, Nanos now) const {
    Result<std::optional<deliveryReceipt>> existing = receipt(e);
    if (!existing.ok()) return {Attempt{}, existing.error()};
    if (existing->has_value()) return {(*existing)->Attempt, std::nullopt};

    const std::string& session = e.Candidate.Payload.Session;
    // The body is built from the record on disk, not from the caller's entry.
    Result<deliveryEntry> loaded = load(session);
    if (!loaded.ok()) return {Attempt{}, loaded.error()};

    // Only the battle record travels; the replay's AI-kill figures stay local.
    const std::string body = replay::payloadJson(loaded->Candidate.Payload);
    Attempt attempt = send(body);
    // Without a valid acceptance nothing is written, so the pending record stays and a later call
    // posts it again.
    if (!validAcceptance(attempt, session)) return {attempt, std::nullopt};

    deliveryReceipt proof{owner, scope, loaded->Digest, attempt, formatRfc3339(now)};
    Status published = publishRecord(dir, session + ".receipt.json", deliveryReceiptJson(proof));
    if (!published.ok() && !published.error().alreadyExists()) return {attempt, published.error()};
    // If a receipt already existed, the new one was not written. Reading back returns the attempt
    // on disk, which may differ from the one just made.
    Result<std::optional<deliveryReceipt>> written = receipt(*loaded);
    if (!written.ok()) return {attempt, written.error()};
    if (!written->has_value()) return {attempt, Error("receipt unavailable")};
    return {(*written)->Attempt, std::nullopt};
}

// --- companion evidence ----------------------------------------------------------------------

receiptCheck receiptHash(const std::string& receiptPrefix, std::string_view session, std::string_view body) {
    receiptCheck check{sha256Hex(body), false};
    lineupReceipt stored;
    // Any read failure, whether the file is missing or damaged, leaves `delivered` false, unlike
    // receipt(), which reports damage as an error. The digest is filled in either way.
    if (readRecord(receiptPrefix + ".receipt.json", stored, decodeLineupReceipt).ok()) {
        check.delivered = stored.Digest == check.digest && validAcceptance(stored.Attempt, session);
    }
    return check;
}

Status publishCompanionReceipt(const std::string& path, const std::string& digest, const Attempt& attempt,
                               std::string_view session, std::string_view mismatch) {
    // The attempt is written as given, so callers should test the acceptance first, as
    // deliverFlightBound does.
    Status published = publishRecord(platform::parentDir(path), platform::baseName(path),
                                     lineupReceiptJson(lineupReceipt{digest, attempt}));
    if (!published.ok() && !published.error().alreadyExists()) return published.error();
    lineupReceipt stored;
    Status read = readRecord(path, stored, decodeLineupReceipt);
    // This decides when a receipt was already there: if the file holds digest A and this call
    // brings B, the file stays as it is and the caller gets `mismatch`.
    if (!read.ok() || stored.Digest != digest || !validAcceptance(stored.Attempt, session)) {
        return Error(std::string(mismatch));
    }
    return okStatus();
}

deliveryJournal::delivered deliverFlightBound(const flightDelivery& d, const sendFunction& send, std::size_t limit) {
    // A body of exactly `limit` bytes passes. The size is tested first, so an oversized body is
    // never hashed, and both cases give the same error.
    if (d.Body.size() > limit || sha256Hex(d.Body) != d.Digest) {
        return {Attempt{}, Error("flight body digest mismatch")};
    }
    // No earlier receipt is looked for here, so each call with a matching body posts it;
    // receiptHash can tell a caller beforehand whether that is needed.
    Attempt attempt = send(d.Body);
    if (!validAcceptance(attempt, d.Session)) return {attempt, std::nullopt};

    Status receipt = publishCompanionReceipt(d.Receipt, d.Digest, attempt, d.Session, "flight receipt mismatch");
    if (!receipt.ok()) return {attempt, receipt.error()};
    return {attempt, std::nullopt};
}

}  // namespace cv::member
