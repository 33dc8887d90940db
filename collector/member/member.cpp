/*
 * Opens a member's queue on disk and lists what it still has to deliver. The folders nest as owner
 * number, hash of the nickname spelling, then one scope per tracking ledger, with the delivery
 * journal inside the scope. openMemberQueueBuild takes the owner from the key, lets
 * memberQueueAlias settle the spelling, and opens ledger and journal under it. From then on
 * pending compares ledger rows with journal reservations and receipts, and memberPriorCreditScopes
 * walks back up from the open ledger to find sibling scopes of other builds.
 */
#include "collector/member/member.h"

#include <algorithm>

#include "base/sha256.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "collector/member/battle_kind.h"
#include "collector/member/guard.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::member {

namespace {

// Space separators (Zs) are not listed, so a nickname may contain inner spaces; validMemberAlias
// tests both ends separately.
bool forbiddenCategory(char32_t c) {
    std::string_view category = generalCategory(c);
    return category == "Cc" || category == "Cf" || category == "Co" || category == "Cs" || category == "Zl" ||
           category == "Zp";
}

// True when the scope folder holds at least one file named like a tracking file.
Result<bool> holdsBattles(const std::string& scopeFolder) {
    // Walked, not listed: a long history's folder holds several names per battle.
    bool found = false;
    // The callback cannot stop the walk, but after the first match the name test is skipped.
    Status walked =
        platform::eachDirEntry(scopeFolder, [&](std::string_view name) { found = found || trackingFileName(name); });
    if (!walked.ok()) return walked.error();
    return found;
}

}  // namespace

bool validMemberAlias(std::string_view nickname) {
    // The limit counts bytes, not characters. Emptiness and encoding are tested first because the
    // lines below decode the text and read its first and last character.
    if (nickname.empty() || nickname.size() > 191 || !validUtf8(nickname)) return false;
    std::vector<char32_t> chars = decodeUtf8(nickname);
    if (isWhiteSpace(chars.front()) || isWhiteSpace(chars.back())) return false;
    return std::none_of(chars.begin(), chars.end(), forbiddenCategory);
}

// Folder names are hashes of the exact spelling, so "Ann" and "ann" hash to different folders and
// the typed name alone cannot find an older one. The scope records inside each alias folder are
// read instead, and their player names compared without regard to case. Without a match, the
// folder of the spelling as typed is returned, whether or not it exists yet.
Result<aliasChoice> memberQueueAlias(const std::string& ownerFolder, std::string_view nickname) {
    aliasChoice fallback{platform::joinPath(ownerFolder, sha256Hex(nickname)), std::string(nickname)};
    Result<platform::FileInfo> owner = platform::examine(ownerFolder);
    if (!owner.ok() && owner.error().notExist()) return fallback;
    if (!validDir(ownerFolder)) return Error("invalid member owner directory");
    Result<std::vector<std::string>> aliases = platform::listDir(ownerFolder);
    if (!aliases.ok()) return aliases.error();

    std::optional<aliasChoice> chosen;
    bool chosenHasBattles = false;
    for (const std::string& alias : *aliases) {
        const std::string aliasFolder = platform::joinPath(ownerFolder, alias);
        // A SHA-256 in hex has 64 characters; entries of another length, or that fail the folder
        // check, are passed over.
        if (alias.size() != 64 || !validDir(aliasFolder)) continue;
        Result<std::vector<std::string>> scopes = platform::listDir(aliasFolder);
        if (!scopes.ok()) return scopes.error();

        std::optional<std::string> spelling;
        bool hasBattles = false;
        for (const std::string& scopeName : *scopes) {
            const std::string scopeFolder = platform::joinPath(aliasFolder, scopeName);
            if (!scopeName.starts_with(kScopeFolderPrefix) || !validDir(scopeFolder)) continue;
            trackScope scope;
            Status read = readRecord(platform::joinPath(scopeFolder, kScopeFile), scope, decodeScope);
            if (!read.ok()) {
                if (read.error().notExist()) continue;
                return read.error();
            }
            if (!equalFold(scope.Player, nickname)) continue;
            // The folder must be the hash of the spelling recorded inside it. This also means that
            // matching scopes of one alias folder agree on a single spelling.
            if (alias != sha256Hex(scope.Player)) return Error("ambiguous member queue spelling");
            spelling = scope.Player;
            Result<bool> battles = holdsBattles(scopeFolder);
            if (!battles.ok()) return battles.error();
            hasBattles = hasBattles || *battles;
        }
        if (!spelling) continue;
        // A folder with battles wins over one without, whatever the listing order. If "Ann" has
        // battles and "ANN" has none, "Ann" is chosen; if both have some, the choice is refused,
        // since either would leave battles behind. Among folders without battles the first listed
        // stays.
        if (!chosen) {
            chosen = aliasChoice{aliasFolder, *spelling};
            chosenHasBattles = hasBattles;
        } else if (hasBattles) {
            if (chosenHasBattles) return Error("ambiguous member queue spelling");
            chosen = aliasChoice{aliasFolder, *spelling};
            chosenHasBattles = true;
        }
    }
    return chosen ? *chosen : fallback;
}

Result<memberQueue> openMemberQueueBuild(const std::string& stateDir, std::string_view key, std::string_view nickname,
                                         Nanos now, const Settings& settings, std::string_view build, Nanos cutoff,
                                         const std::vector<std::string>& closingKinds) {
    Result<std::string> owner = memberOwner(key);
    if (!owner.ok()) return owner.error();
    if (!validMemberAlias(nickname)) return Error("invalid exact game nickname");
    const std::string membersFolder = platform::joinPath(stateDir, kMemberFolder);
    const std::string ownerFolder = platform::joinPath(membersFolder, *owner);
    Result<aliasChoice> alias = memberQueueAlias(ownerFolder, nickname);
    if (!alias.ok()) return alias.error();
    CV_TRY(platform::createDirs(alias->folder));
    // Each level must be a real folder: a link above the alias folder would move the member's data.
    if (!validDir(membersFolder) || !validDir(ownerFolder) || !validDir(alias->folder)) {
        return Error("invalid member state directory");
    }
    // The spelling found on disk is used, not the typed one, so typing "ann" later carries on the
    // queue begun as "Ann".
    Result<trackLedger> ledger = openTrackingBuild(alias->folder, settings, now, alias->spelling, build, cutoff);
    if (!ledger.ok()) return ledger.error();
    // Nothing publishes in the scope yet: what an earlier run's publishes could not remove goes now.
    removePublishLeftovers(ledger->dir);
    Result<deliveryJournal> journal = openDeliveryFor(ledger->dir, *owner, kMemberPrivateUpload, alias->spelling);
    if (!journal.ok()) return journal.error();
    // The ledger is moved only now because its folder was needed to open the journal; the
    // closed-battle index needs the finished queue.
    memberQueue queue{std::move(*ledger), std::move(*journal)};
    openClosedBattles(queue, closingKinds);
    return queue;
}

// Despite being const, this writes to disk state: it reserves battles seen for the first time and
// marks those with a receipt as accepted. lineupPending depends on these reservations, as it
// passes over battles that have none.
Result<std::vector<deliveryEntry>> memberQueue::pending() const {
    Result<std::shared_ptr<const std::vector<trackRow>>> rows = ledger.openRowsShared();
    if (!rows.ok()) return rows.error();
    std::vector<deliveryEntry> out;
    for (const trackRow& row : **rows) {
        if (row.State != kAwaitingResults) continue;
        const std::string& session = row.Candidate.Payload.Session;
        Result<deliveryEntry> reserved = journal.load(session);
        if (!reserved.ok()) {
            if (!reserved.error().notExist()) return reserved.error();
            reserved = journal.reserve(row.Candidate);
            if (!reserved.ok()) return reserved.error();
        }
        // A candidate that no longer matches its reservation is not offered again; the first
        // reservation stays as it is.
        Result<deliveryEntry> now = journal.entry(row.Candidate);
        if (!now.ok() || now->Digest != reserved->Digest) continue;
        Result<std::optional<deliveryReceipt>> proof = journal.receipt(*reserved);
        if (!proof.ok()) return proof.error();
        if (proof->has_value()) {
            markAccepted(ledger, row, kBattleKind);
            continue;
        }
        out.push_back(std::move(*reserved));
    }
    // The session breaks ties, so battles with the same start time are delivered in the same order
    // on each call.
    std::stable_sort(out.begin(), out.end(), [](const deliveryEntry& a, const deliveryEntry& b) {
        const replay::Payload& x = a.Candidate.Payload;
        const replay::Payload& y = b.Candidate.Payload;
        if (x.Started != y.Started) return x.Started < y.Started;
        return x.Session < y.Session;
    });
    return out;
}

// An error with an empty list can mean that the current queue itself failed the checks or its
// folder could not be listed. An error can also accompany usable queues when some sibling scopes
// were held, so callers must look at both fields.
priorScopes memberPriorCreditScopes(const memberQueue& current, Nanos now) {
    priorScopes result;
    const deliveryJournal& journal = current.journal;
    if (current.ledger.dir.empty() || journal.dir.empty() || !deliveryOwnerRE().matches(journal.owner) ||
        journal.scope != kMemberPrivateUpload) {
        result.error = Error("invalid member scope");
        return result;
    }
    const std::string aliasFolder = platform::parentDir(current.ledger.dir);
    const std::string ownerFolder = platform::parentDir(aliasFolder);
    // The two parent folders must be named after this member's spelling hash and owner number.
    // Otherwise the listing below could pick up scopes of someone else.
    if (!validDir(aliasFolder) || platform::baseName(aliasFolder) != sha256Hex(current.ledger.scope.Player) ||
        platform::baseName(ownerFolder) != journal.owner) {
        result.error = Error("invalid member scope root");
        return result;
    }
    Result<std::vector<std::string>> names = platform::listDir(aliasFolder);
    if (!names.ok()) {
        result.error = names.error();
        return result;
    }

    // Cuts to the whole second and adds one: a time of 10.4 s gives a limit of 11 s. A cutoff
    // later than that lies in the future and holds its scope.
    const Nanos limit = (now / kNanosPerSecond) * kNanosPerSecond + seconds(1);
    const std::string currentName = platform::baseName(current.ledger.dir);
    const trackScope& mine = current.ledger.scope;
    bool held = false;
    for (const std::string& name : *names) {
        if (!name.starts_with(kScopeFolderPrefix) || name == currentName) continue;
        const std::string scopeFolder = platform::joinPath(aliasFolder, name);
        trackScope scope;
        // Without a readable record it cannot be told whose scope this is, so it counts as held
        // instead of being silently passed over.
        if (!validDir(scopeFolder) || !readRecord(platform::joinPath(scopeFolder, kScopeFile), scope, decodeScope).ok()) {
            held = true;
            continue;
        }
        // A readable scope with another player or other folders, a build that does not fit the
        // pattern, or the current build is simply not a prior scope and does not count as held.
        if (scope.Player != mine.Player || scope.ReplayDir != mine.ReplayDir || scope.GameDir != mine.GameDir ||
            !spectrePatchRE().matches(scope.Build) || scope.Build == mine.Build) {
            continue;
        }
        // The folder name is computed again from the record, so a scope that was renamed or whose
        // record was altered is held.
        if (name != scopeFolderName(scope) || scope.Cutoff == kZeroTime || scope.Cutoff > limit) {
            held = true;
            continue;
        }
        const std::string level1 = platform::joinPath(scopeFolder, kDeliveryFolder);
        const std::string level2 = platform::joinPath(level1, journal.owner);
        const std::string level3 = platform::joinPath(level2, kMemberPrivateUpload);
        Result<platform::FileInfo> journalInfo = platform::examine(level3);
        // A scope that has no journal folder has no deliveries to look at. This test must precede
        // the folder checks, which would otherwise count the missing folder as damage.
        if (!journalInfo.ok() && journalInfo.error().notExist()) continue;
        if (!validDir(level1) || !validDir(level2) || !validDir(level3)) {
            held = true;
            continue;
        }
        result.queues.push_back(
            memberQueue{trackLedger{scopeFolder, scope},
                        deliveryJournal{level3, journal.owner, std::string(kMemberPrivateUpload), scope.Player}});
    }
    // Equal cutoffs are ordered by build, compared as text, so the result does not depend on the
    // folder listing.
    std::stable_sort(result.queues.begin(), result.queues.end(), [](const memberQueue& a, const memberQueue& b) {
        if (a.ledger.scope.Cutoff != b.ledger.scope.Cutoff) return a.ledger.scope.Cutoff > b.ledger.scope.Cutoff;
        return a.ledger.scope.Build > b.ledger.scope.Build;
    });
    if (held) result.error = Error("one or more prior scopes held");
    return result;
}

}  // namespace cv::member
