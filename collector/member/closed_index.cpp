// The closed-battle index of the member queue's scope: read at the start of a run, written after
// a tick that closed battles.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "collector/member/evidence_kind.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/session_number.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::member {

namespace {

constexpr std::string_view kReceiptSuffix = ".receipt.json";
constexpr std::string_view kTempPrefix = ".closed-battles-v1.";
constexpr std::size_t kStem = 16 + 1 + 64;  // session-digest

// What the folders show of each indexed battle, two bytes a battle.
struct presence {
    std::uint8_t record : 1 = 0;
    std::uint8_t lineup : 1 = 0;
    std::uint8_t companions = 0;  // receipts "<kind prefix><stem>.receipt.json" in the scope folder, up to 255
};

std::uint64_t sessionNumberOf(const closedBattle& battle) {
    std::uint64_t n = 0;
    for (std::uint8_t b : battle.session) n = n << 8 | b;
    return n;
}

// The battles with this session and results digest (normally one).
template <class Visit>
void eachWith(const std::vector<closedBattle>& all, std::string_view session, std::string_view results, Visit visit) {
    std::optional<closedBattle> key =
        closedBattleOf(std::string(session) + "-" + std::string(64, '0') + ".json", results);
    if (!key) return;
    auto at = std::lower_bound(all.begin(), all.end(), *key,
                               [](const closedBattle& a, const closedBattle& b) { return a.session < b.session; });
    for (; at != all.end() && at->session == key->session; ++at) {
        if (at->results == key->results) visit(static_cast<std::size_t>(at - all.begin()));
    }
}

// The stem of a receipt name ending in "session-digest.receipt.json", or empty.
std::string_view receiptStem(std::string_view name) {
    if (!name.ends_with(kReceiptSuffix) || name.size() < kStem + kReceiptSuffix.size()) return {};
    std::string_view stem = name.substr(name.size() - kReceiptSuffix.size() - kStem, kStem);
    return stem[16] == '-' ? stem : std::string_view{};
}

// Every indexed battle still has its record and its receipts: the index is not older than the
// folders (a restored or edited scope is checked again in full).
bool indexHolds(const memberQueue& queue, const std::vector<std::string>& closingKinds,
                const std::vector<closedBattle>& all, std::vector<std::string>& stale) {
    std::vector<presence> seen(all.size());
    // Beside the battle and its lineup, whose receipts live elsewhere. An index written while the
    // table had fewer closing kinds lacks the new kinds' receipts and is checked again in full.
    const auto companionKinds = static_cast<std::size_t>(
        std::count_if(closingKinds.begin(), closingKinds.end(),
                      [](const std::string& kind) { return kind != kBattleKind && kind != kLineupKind; }));
    Status ledger = platform::eachDirEntry(queue.ledger.dir, [&](std::string_view name) {
        if (name.starts_with(kTempPrefix)) {
            stale.emplace_back(name);
        } else if (trackingFileName(name)) {
            std::optional<closedBattle> key = closedBattleOf(name, std::string(64, '0'));
            if (!key) return;
            auto at = std::lower_bound(all.begin(), all.end(), *key, [](const closedBattle& a, const closedBattle& b) {
                return a.session != b.session ? a.session < b.session : a.record < b.record;
            });
            if (at != all.end() && at->session == key->session && at->record == key->record) {
                seen[static_cast<std::size_t>(at - all.begin())].record = true;
            }
        } else if (std::string_view stem = receiptStem(name); !stem.empty()) {
            eachWith(all, stem.substr(0, 16), stem.substr(17), [&](std::size_t i) {
                if (seen[i].companions < 255) ++seen[i].companions;
            });
        }
    });
    if (!ledger.ok()) return false;
    const std::string lineups = platform::joinPath(queue.ledger.dir, replay::kLineupFolder);
    Status lineup = platform::eachDirEntry(lineups, [&](std::string_view name) {
        std::string_view stem = receiptStem(name);
        if (stem.size() == name.size() - kReceiptSuffix.size()) {
            eachWith(all, stem.substr(0, 16), stem.substr(17), [&](std::size_t i) { seen[i].lineup = true; });
        }
    });
    if (!lineup.ok()) return false;
    // Battle receipts are named by session alone; every battle of that session is matched.
    std::vector<std::uint64_t> sessions;
    Status journal = platform::eachDirEntry(queue.journal.dir, [&](std::string_view name) {
        if (name.size() != 16 + kReceiptSuffix.size() || !name.ends_with(kReceiptSuffix)) return;
        if (std::optional<std::uint64_t> session = sessionNumber(name.substr(0, 16))) sessions.push_back(*session);
    });
    if (!journal.ok()) return false;
    std::sort(sessions.begin(), sessions.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool battle = std::binary_search(sessions.begin(), sessions.end(), sessionNumberOf(all[i]));
        const presence& p = seen[i];
        if (!p.record || !battle || !p.lineup || p.companions < companionKinds) return false;
    }
    return true;
}

}  // namespace

void openClosedBattles(const memberQueue& queue, const std::vector<std::string>& closingKinds) {
    ledgerShared& shared = *queue.ledger.shared;
    shared.indexed = true;
    shared.journalDir = queue.journal.dir;
    shared.closed = closedBattles{closingKinds};
    // Without a valid list of closing kinds nothing may be passed over as closed.
    if (shared.closed.closingKinds().empty()) {
        shared.indexed = false;
        return;
    }
    const std::string path = platform::joinPath(queue.ledger.dir, kClosedBattlesFile);
    Result<platform::FileInfo> look = platform::examine(path);
    std::vector<std::string> stale;
    bool walked = false;
    if (look.ok() && look->type == platform::FileType::regular &&
        static_cast<std::uint64_t>(look->size) <= kClosedBattlesLimit) {
        // Read in pieces: a long history's index is not held whole.
        closedIndexDecoder decoder(static_cast<std::uint64_t>(look->size));
        const platform::checkedRead read = platform::eachPieceChecked(
            path, platform::readBounds{.limit = static_cast<std::int64_t>(kClosedBattlesLimit)},
            [&](std::string_view piece) { decoder.feed(piece); });
        Result<std::vector<closedBattle>> battles = read.ok() ? decoder.finish()
                                                              : Result<std::vector<closedBattle>>(read.error);
        // A torn, foreign or outdated index is passed over; the first tick checks every battle.
        if (battles.ok()) {
            walked = true;
            if (indexHolds(queue, closingKinds, *battles, stale)) (void)shared.closed.adopt(std::move(*battles));
        }
    }
    if (!walked) {
        (void)platform::eachDirEntry(queue.ledger.dir, [&](std::string_view name) {
            if (name.starts_with(kTempPrefix)) stale.emplace_back(name);
        });
    }
    for (const std::string& name : stale) (void)platform::removeFile(platform::joinPath(queue.ledger.dir, name));
}

Status saveClosedBattles(const memberQueue& queue) {
    ledgerShared& shared = *queue.ledger.shared;
    if (!shared.indexed || !shared.closed.changed()) return okStatus();

    // Their files are not read again in this run: what the memos hold of them goes.
    const std::string lineups = platform::joinPath(queue.ledger.dir, replay::kLineupFolder);
    for (const closedBattle& battle : shared.closed.takeNew()) {
        const std::string session = closedSession(battle);
        if (queue.ledger.verified)
            queue.ledger.verified->forget(platform::joinPath(queue.ledger.dir, closedRecordName(battle)));
        if (queue.journal.verified) {
            deliveryJournal::memos& memos = *queue.journal.verified;
            memos.pending.forget(queue.journal.pendingPath(session));
            memos.receipts.forget(queue.journal.receiptPath(session));
            memos.entries.erase(session);
            memos.lineups.forget(platform::joinPath(lineups, session + "-" + closedResults(battle) + ".receipt.json"));
        }
    }

    // The receipts it names were flushed when written; their folders' entries are flushed again
    // here, since a run that was stopped may not have got that far.
    for (const std::string& dir : {queue.journal.dir, lineups, queue.ledger.dir}) CV_TRY(platform::syncDir(dir));

    // Written in pieces: a long history's index is not held whole.
    CV_TRY(platform::replaceWholeWith(
        queue.ledger.dir, kClosedBattlesFile, kTempPrefix, ".tmp",
        [&](const std::function<Status(std::string_view)>& write) { return shared.closed.eachJsonPiece(write); }));
    CV_TRY(platform::syncDir(queue.ledger.dir));
    shared.closed.saved();
    return okStatus();
}

void markAccepted(const trackLedger& ledger, const trackRow& row, std::string_view kind) {
    if (!ledger.shared || !ledger.shared->indexed) return;
    (void)ledger.shared->closed.mark(row.Record, row.Candidate.Payload.SHA, kind);
}

}  // namespace cv::member
