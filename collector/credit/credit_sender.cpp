/*
 * Delivers credit records for battles that await results, at most one per call and the latest
 * start first. For each ledger row it checks that the base record and the lineup were accepted,
 * reads the stored credit record or builds and publishes one with the probe, validates it, and
 * sends it unless a receipt already accepts its digest. A call ends at the first delivery or
 * reported error, and the other battles wait for another scan. Scan time, retries, holds and
 * closed battles live in the sender object, while records and receipts are on disk and outlast it.
 */
#include "collector/credit/credit_sender.h"

#include <algorithm>
#include <optional>

#include "base/sha256.h"
#include "collector/credit/credit_replay.h"
#include "collector/credit/replay_credit.h"
#include "collector/member/delivery.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/settings.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::credit {

namespace {

// Turns ab-cd.json into ab-cd.receipt.json; the last five characters are cut without a look at
// them, so the path must end in .json.
std::string receiptPathOf(const std::string& recordPath) {
    return recordPath.substr(0, recordPath.size() - std::string_view(".json").size()) + ".receipt.json";
}

// Joins one replayCreditSender, whose state must last from tick to tick, with the probe loader
// that each tick passes to it.
class scopeCreditSender final : public member::creditSender {
public:
    explicit scopeCreditSender(creditProbeLoader loadProbe) : loadProbe_(std::move(loadProbe)) {}
    member::senderTick tick(const member::companionScope& scope, const std::string& replayDir, Nanos now,
                            const std::function<bool()>& guard, const member::sendFunction& send) override {
        return state_.tickWithProbe(scope, replayDir, now, guard, send, loadProbe_);
    }

private:
    replayCreditSender state_;
    creditProbeLoader loadProbe_;
};

member::senderTick failed(Error error) {
    member::senderTick t;
    t.error = std::move(error);
    return t;
}

// The companion receipt at `path`: none yet (false), a valid acceptance of exactly `digest`
// (true), else an error; a receipt of other bytes or of no acceptance holds the battle.
Result<bool> acceptedReceipt(const std::string& path, const std::string& digest, const std::string& session) {
    member::lineupReceipt proof;
    Status read = readTrack(path, proof, member::decodeLineupReceipt);
    if (!read.ok()) {
        if (read.error().notExist()) return false;
        return read.error();
    }
    if (proof.Digest != digest || !validAcceptance(proof.Attempt, session)) return Error(errReplayCreditHeld);
    return true;
}

// The looks of the files, or none when one cannot be looked at (the first is the one most
// often missing).
std::optional<std::array<platform::FileInfo, 4>> looksOf(const std::array<const std::string*, 4>& paths) {
    std::array<platform::FileInfo, 4> looks;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Result<platform::FileInfo> look = platform::examine(*paths[i]);
        if (!look.ok()) return std::nullopt;
        looks[i] = *look;
    }
    return looks;
}

// The digest ties the entry to the journalled base record, and a change to one of the four files
// sends the battle through the full checks again.
bool stillClosed(const closedCredit& known, const std::string& digest, const std::array<platform::FileInfo, 4>& looks) {
    if (known.digest != digest) return false;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        if (!platform::same(known.looks[i], looks[i])) return false;
    }
    return true;
}

}  // namespace

bool replayCreditEnabled() {
    std::optional<std::string> value = platform::getEnv(std::string(kReplayCreditSwitch));
    // Only the exact value 1 turns sending on; an unset variable or a value such as true leaves it
    // off.
    return value && *value == "1";
}

member::senderTick replayCreditSender::tick(const member::companionScope& scope, const std::string& replayDir,
                                            Nanos now, const std::function<bool()>& guard,
                                            const member::sendFunction& send) {
    return tickWithProbe(scope, replayDir, now, guard, send, defaultCreditProbe);
}

member::senderTick replayCreditSender::tickWithProbe(const member::companionScope& scope, const std::string& replayDir,
                                                     Nanos now, const std::function<bool()>& guard,
                                                     const member::sendFunction& send,
                                                     const creditProbeLoader& loadProbe) {
    // Between the minute's scans the worker's ticks cost nothing: the game guard reads the
    // installation's files, so it is asked only when a scan is due.
    if (disabled || now < next) return {};
    if (!replayCreditEnabled() || !guard()) return {};
    // Set before the work, so a scan that fails also waits for the next interval. A refusal by the
    // guard above leaves it unchanged, and the following tick asks again.
    next = now + kReplayCreditScanInterval;

    Result<std::vector<member::trackRow>> rows = scope.ledger.readback();
    if (!rows.ok()) return failed(rows.error());
    std::stable_sort(rows->begin(), rows->end(), [](const member::trackRow& a, const member::trackRow& b) {
        return a.Candidate.Payload.Started > b.Candidate.Payload.Started;
    });

    const std::string lineupFolder = platform::joinPath(scope.ledger.dir, replay::kLineupFolder);
    const std::string creditFolder = platform::joinPath(scope.dir, kReplayCreditFolder);
    std::optional<std::map<std::string, std::vector<std::string>>> replays;  // listed at most once per call

    for (const member::trackRow& row : *rows) {
        const replay::Payload& battle = row.Candidate.Payload;
        const std::string& session = battle.Session;
        if (row.State != member::kAwaitingResults || held[session]) continue;
        auto retryAt = retry.find(session);
        if (retryAt != retry.end() && now < retryAt->second) continue;
        // A row that fails validation is passed over without an error, so it cannot stop the older
        // battles behind it.
        if (!scope.validate(row.Candidate, now).ok()) continue;

        // Ready only after the base record and the lineup have both been accepted.
        Result<member::deliveryEntry> reserved = scope.journal.load(session);
        if (!reserved.ok()) {
            if (reserved.error().notExist()) continue;
            return failed(reserved.error());
        }
        Result<member::deliveryEntry> entry = scope.journal.entry(row.Candidate);
        // The row's digest must equal the journalled one, or the accepted base record would not be
        // the one this row describes.
        if (!entry.ok() || entry->Digest != reserved->Digest) continue;
        Result<std::optional<member::deliveryReceipt>> baseReceipt = scope.journal.receipt(*reserved);
        if (!baseReceipt.ok()) return failed(baseReceipt.error());
        if (!baseReceipt->has_value()) continue;

        const std::string name = session + "-" + battle.SHA + ".json";
        const std::string lineupPath = platform::joinPath(lineupFolder, name);
        const std::string lineupReceiptPath = receiptPathOf(lineupPath);
        const std::string recordPath = platform::joinPath(creditFolder, name);
        const std::string receiptPath = receiptPathOf(recordPath);
        // Looked at before any of them is read: a file replaced meanwhile no longer matches.
        const std::optional<std::array<platform::FileInfo, 4>> looks =
            looksOf({&receiptPath, &recordPath, &lineupReceiptPath, &lineupPath});
        // When one of the four files is missing there are no looks, and the battle takes the full
        // path below.
        if (looks) {
            auto known = closed.find(recordPath);
            if (known != closed.end() && stillClosed(known->second, reserved->Digest, *looks) &&
                member::validDir(creditFolder)) {
                continue;
            }
        }

        replay::lineupEvidence lineup;
        Status lineupRead = readTrack(lineupPath, lineup, replay::decodeLineup);
        if (!lineupRead.ok()) {
            if (lineupRead.error().notExist()) continue;
            return failed(lineupRead.error());
        }
        Result<std::string> lineupBody = member::lineupBody(lineup);
        if (!lineupBody.ok()) return failed(lineupBody.error());
        // The body is rebuilt from the stored lineup, so the receipt counts only if it accepted
        // these very bytes.
        Result<bool> lineupAccepted = acceptedReceipt(lineupReceiptPath, sha256Hex(*lineupBody), session);
        if (!lineupAccepted.ok()) return failed(lineupAccepted.error());
        if (!*lineupAccepted) continue;

        Status made = platform::createDir(creditFolder);
        if (!made.ok() && !made.error().alreadyExists()) return failed(made.error());
        if (!member::validDir(creditFolder)) return failed(Error(errReplayCreditHeld));

        replayCreditWire record;
        // A record found here is used again without the probe; only a missing one is built, and
        // one that cannot be read ends the call.
        Status stored = readTrack(recordPath, record, decodeReplayCredit);
        if (!stored.ok()) {
            if (!stored.error().notExist()) return failed(stored.error());
            if (!replays) {
                Result<std::map<std::string, std::vector<std::string>>> listed = creditReplayPaths(replayDir);
                if (!listed.ok()) return failed(listed.error());
                replays = std::move(*listed);
            }
            auto found = replays->find(session);
            // With no replay or several for the session, no choice is made; the battle waits and
            // the scan goes on to the next row.
            if (found == replays->end() || found->second.size() != 1) {
                retry[session] = now + kReplayCreditRetry;
                continue;
            }
            Result<creditProbe> probe = loadProbe();
            if (!probe.ok()) return failed(probe.error());
            Result<replayCreditWire> built =
                buildReplayCredit(found->second.front(), row.Candidate, lineup, scope.ledger.scope.Cutoff, now, *probe);
            if (!built.ok()) {
                // Until this time scans pass over the battle and can reach older ones, although
                // the present call ends with an error.
                retry[session] = now + kReplayCreditRetry;
                return failed(Error(errReplayCreditHeld));
            }
            const std::string bytes = replayCreditJson(*built);
            if (bytes.size() > kReplayCreditBodyLimit) return failed(Error(errReplayCreditHeld));
            Status published = publishTrack(creditFolder, name, bytes);
            // A name already taken is no failure yet: the read-back below decides whether the file
            // holds the record just built.
            if (!published.ok() && !published.error().alreadyExists()) return failed(published.error());
            Status readBack = readTrack(recordPath, record, decodeReplayCredit);
            if (!readBack.ok() || !(record == *built)) return failed(Error(errReplayCreditHeld));
        }

        // A stored record is sent unchanged, even when this build would compute other bytes.
        if (!replayCreditValid(record, row.Candidate, lineup)) return failed(Error(errReplayCreditHeld));
        const std::string body = replayCreditJson(record);
        if (body.size() > kReplayCreditBodyLimit) return failed(Error(errReplayCreditHeld));
        const std::string digest = sha256Hex(body);

        Result<bool> accepted = acceptedReceipt(receiptPath, digest, session);
        if (!accepted.ok()) return failed(accepted.error());
        if (*accepted) {
            // Without looks there would be nothing to compare later, so the next scan repeats the
            // full checks instead.
            if (looks) closed.insert_or_assign(recordPath, closedCredit{reserved->Digest, *looks});
            continue;
        }
        // Asked again because building the record may have taken as long as a whole probe run. On
        // a refusal the record stays on disk, and a later scan can send it without running the
        // probe again.
        if (!guard()) return {};

        member::deliveryJournal::delivered delivered = member::deliverFlightBound(
            member::flightDelivery{body, session, digest, receiptPath}, send, kReplayCreditBodyLimit);
        const member::retryDecision decision = member::memberRetry(delivered.attempt, now);
        // A stop only clears the retry time; a receipt, a hold or the disabled flag is what keeps
        // the battle from being sent again.
        if (decision.stop) {
            retry.erase(session);
        } else {
            retry[session] = decision.next;
        }
        const int status = delivered.attempt.Status;
        // These three answers end all sending by this object, since nothing here clears the flag,
        // while 400 and 409 hold only the one battle.
        if (status == 401 || status == 403 || status == 404) disabled = true;
        if (status == 400 || status == 409) held[session] = true;
        member::senderTick sent;
        sent.attempt = delivered.attempt;
        sent.sent = true;
        sent.error = delivered.error;
        return sent;
    }
    return {};
}

// Each call of the factory makes a sender with fresh state, so the disabled flag, holds and
// retries do not carry over. The loader is copied into each sender rather than moved, because the
// factory may be called again.
member::creditSenderFactory replayCreditSenders(creditProbeLoader loadProbe) {
    return [loadProbe = std::move(loadProbe)]() -> std::unique_ptr<member::creditSender> {
        return std::make_unique<scopeCreditSender>(loadProbe);
    };
}

}  // namespace cv::credit
