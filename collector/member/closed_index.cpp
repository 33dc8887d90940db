// The closed-battle index of the member queue's scope: read at the start of a run, written after
// a tick that closed battles.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/hex.h"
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
constexpr std::string_view kSettledTempPrefix = ".settled-battles-v1.";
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
    closedBattle key;
    if (!bytesFromHex(session, key.session) || !bytesFromHex(results, key.results)) return;
    auto at = std::lower_bound(all.begin(), all.end(), key,
                               [](const closedBattle& a, const closedBattle& b) { return a.session < b.session; });
    for (; at != all.end() && at->session == key.session; ++at) {
        if (at->results == key.results) visit(static_cast<std::size_t>(at - all.begin()));
    }
}

// The stem of a receipt name ending in "session-digest.receipt.json", or empty.
std::string_view receiptStem(std::string_view name) {
    if (!name.ends_with(kReceiptSuffix) || name.size() < kStem + kReceiptSuffix.size()) return {};
    std::string_view stem = name.substr(name.size() - kReceiptSuffix.size() - kStem, kStem);
    return stem[16] == '-' ? stem : std::string_view{};
}

// The battle with this record, or null.
template <class T, class Key>
const T* findRecord(const std::vector<T>& all, const closedBattle& key, Key keyOf) {
    auto at = std::lower_bound(all.begin(), all.end(), key,
                               [&](const T& a, const closedBattle& b) { return recordBefore(keyOf(a), b); });
    return at != all.end() && sameRecord(keyOf(*at), key) ? &*at : nullptr;
}

// What the folders show of the battles of both indexes, walked once.
struct indexCheck {
    const std::vector<closedBattle>& closed;
    std::vector<closedBattle> settled;  // the settled index's battles, without their inputs
    std::vector<presence> closedSeen, settledSeen;
    std::vector<std::uint8_t> bodies;  // per settled battle: a companion body is stored
    bool walked = false;
};

// Walks the scope's folders once for both indexes.
void checkFolders(const memberQueue& queue, indexCheck& check, std::vector<std::string>& stale) {
    check.closedSeen.assign(check.closed.size(), presence{});
    check.settledSeen.assign(check.settled.size(), presence{});
    check.bodies.assign(check.settled.size(), 0);
    auto each = [&](std::string_view session, std::string_view results, auto visit) {
        eachWith(check.closed, session, results, [&](std::size_t i) { visit(check.closedSeen[i]); });
        eachWith(check.settled, session, results, [&](std::size_t i) { visit(check.settledSeen[i]); });
    };
    const auto self = [](const closedBattle& b) -> const closedBattle& { return b; };
    Status ledger = platform::eachDirEntry(queue.ledger.dir, [&](std::string_view name) {
        if (name.starts_with(kTempPrefix) || name.starts_with(kSettledTempPrefix)) {
            stale.emplace_back(name);
        } else if (trackingFileName(name)) {
            std::optional<closedBattle> key = closedRecordOf(name);
            if (!key) return;
            if (const closedBattle* at = findRecord(check.closed, *key, self))
                check.closedSeen[static_cast<std::size_t>(at - check.closed.data())].record = true;
            if (const closedBattle* at = findRecord(check.settled, *key, self))
                check.settledSeen[static_cast<std::size_t>(at - check.settled.data())].record = true;
        } else if (std::string_view stem = receiptStem(name); !stem.empty()) {
            each(stem.substr(0, 16), stem.substr(17), [](presence& p) {
                if (p.companions < 255) ++p.companions;
            });
        } else if (name.ends_with(".json") && name.size() > kStem + 5 && name[name.size() - 5 - kStem + 16] == '-') {
            // A companion body "<kind prefix><stem>.json": a settled battle has none.
            const std::string_view stem = name.substr(name.size() - 5 - kStem, kStem);
            eachWith(check.settled, stem.substr(0, 16), stem.substr(17), [&](std::size_t i) { check.bodies[i] = 1; });
        }
    });
    if (!ledger.ok()) return;
    const std::string lineups = platform::joinPath(queue.ledger.dir, replay::kLineupFolder);
    Status lineup = platform::eachDirEntry(lineups, [&](std::string_view name) {
        std::string_view stem = receiptStem(name);
        if (stem.size() == name.size() - kReceiptSuffix.size()) {
            each(stem.substr(0, 16), stem.substr(17), [](presence& p) { p.lineup = true; });
        }
    });
    if (!lineup.ok()) return;
    // Battle receipts are named by session alone; every battle of that session is matched.
    std::vector<std::uint64_t> sessions;
    Status journal = platform::eachDirEntry(queue.journal.dir, [&](std::string_view name) {
        if (name.size() != 16 + kReceiptSuffix.size() || !name.ends_with(kReceiptSuffix)) return;
        if (std::optional<std::uint64_t> session = sessionNumber(name.substr(0, 16))) sessions.push_back(*session);
    });
    if (!journal.ok()) return;
    std::sort(sessions.begin(), sessions.end());
    auto battle = [&](const closedBattle& b) {
        return std::binary_search(sessions.begin(), sessions.end(), sessionNumberOf(b));
    };
    for (std::size_t i = 0; i < check.closed.size(); ++i) check.closedSeen[i].record &= battle(check.closed[i]);
    for (std::size_t i = 0; i < check.settled.size(); ++i) check.settledSeen[i].record &= battle(check.settled[i]);
    check.walked = true;
}

// Every closed battle still has its record and its receipts: the index is not older than the
// folders (a restored or edited scope is checked again in full).
bool closedHold(const indexCheck& check, const std::vector<std::string>& closingKinds) {
    if (!check.walked) return false;
    // Beside the battle and its lineup, whose receipts live elsewhere. An index written while the
    // table had fewer closing kinds lacks the new kinds' receipts and is checked again in full.
    const auto companionKinds = static_cast<std::size_t>(
        std::count_if(closingKinds.begin(), closingKinds.end(),
                      [](const std::string& kind) { return kind != kBattleKind && kind != kLineupKind; }));
    for (const presence& p : check.closedSeen) {
        if (!p.record || !p.lineup || p.companions < companionKinds) return false;
    }
    return true;
}

// Every settled battle still has its record, its battle and lineup receipts, and no companion
// body or receipt: nothing it had waited for came meanwhile.
bool settledHold(const indexCheck& check) {
    if (!check.walked) return false;
    for (std::size_t i = 0; i < check.settled.size(); ++i) {
        const presence& p = check.settledSeen[i];
        if (!p.record || !p.lineup || p.companions > 0 || check.bodies[i] != 0) return false;
    }
    return true;
}

// An index file's battles, read in pieces; none when it is missing, torn or not of its form.
template <class Decoder, class Battle>
std::optional<std::vector<Battle>> readIndex(const std::string& path, Decoder decoder) {
    Result<platform::FileInfo> look = platform::examine(path);
    if (!look.ok() || look->type != platform::FileType::regular ||
        static_cast<std::uint64_t>(look->size) > kClosedBattlesLimit) {
        return std::nullopt;
    }
    const platform::checkedRead read =
        platform::eachPieceChecked(path, platform::readBounds{.limit = static_cast<std::int64_t>(kClosedBattlesLimit)},
                                   [&](std::string_view piece) { decoder.feed(piece); });
    if (!read.ok()) return std::nullopt;
    Result<std::vector<Battle>> battles = decoder.finish();
    if (!battles.ok()) return std::nullopt;
    return std::move(*battles);
}

std::uint64_t sizeOf(const std::string& path) {
    Result<platform::FileInfo> look = platform::examine(path);
    return look.ok() && look->size > 0 ? static_cast<std::uint64_t>(look->size) : 0;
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
    // A torn, foreign or outdated index is passed over; the first tick checks every battle.
    const std::string closedPath = platform::joinPath(queue.ledger.dir, kClosedBattlesFile);
    const std::string settledPath = platform::joinPath(queue.ledger.dir, kSettledBattlesFile);
    std::optional<std::vector<closedBattle>> closed =
        readIndex<closedIndexDecoder, closedBattle>(closedPath, closedIndexDecoder(sizeOf(closedPath)));
    std::optional<std::vector<settledBattle>> settled;
    if (!shared.closed.settledHead().empty()) {
        settled = readIndex<settledIndexDecoder, settledBattle>(
            settledPath, settledIndexDecoder(shared.closed.settledHead(), sizeOf(settledPath)));
    }
    const std::vector<closedBattle> none;
    indexCheck check{closed ? *closed : none, {}, {}, {}, {}, false};
    if (settled) {
        check.settled.reserve(settled->size());
        for (const settledBattle& battle : *settled) check.settled.push_back(battle.battle);
    }
    std::vector<std::string> stale;
    if (closed || settled) {
        checkFolders(queue, check, stale);
    } else {
        (void)platform::eachDirEntry(queue.ledger.dir, [&](std::string_view name) {
            if (name.starts_with(kTempPrefix) || name.starts_with(kSettledTempPrefix)) stale.emplace_back(name);
        });
    }
    const bool settledHolds = settled && settledHold(check);
    check.settled = std::vector<closedBattle>();
    const bool closedAdopted = closed && closedHold(check, closingKinds);
    if (closedAdopted) (void)shared.closed.adopt(std::move(*closed));
    // A battle in both indexes is not of either's writing.
    if (settledHolds) {
        const bool apart = std::none_of(settled->begin(), settled->end(), [&](const settledBattle& battle) {
            return shared.closed.closed(closedRecordName(battle.battle));
        });
        if (apart) (void)shared.closed.settled().adopt(std::move(*settled));
    }
    for (const std::string& name : stale) (void)platform::removeFile(platform::joinPath(queue.ledger.dir, name));
}

Status saveClosedBattles(const memberQueue& queue) {
    ledgerShared& shared = *queue.ledger.shared;
    shared.batches.endTick();
    if (!shared.indexed || (!shared.closed.changed() && !shared.closed.settled().changed())) return okStatus();

    // Their files are not read again in this run: what the memos hold of them goes.
    const std::string lineups = platform::joinPath(queue.ledger.dir, replay::kLineupFolder);
    // The last walk of the scope folder named them as open: its names are kept without them, so
    // that a long history's names are not held for the rest of the run.
    if (shared.walk) {
        std::erase_if(shared.walk->open, [&](const std::string& name) { return shared.closed.closed(name); });
        shared.walk->open.shrink_to_fit();
    }
    std::vector<closedBattle> passed = shared.closed.takeNew();
    for (const closedBattle& battle : shared.closed.settled().takeNew()) passed.push_back(battle);
    for (const closedBattle& battle : passed) {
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
    if (shared.closed.changed()) {
        CV_TRY(platform::replaceWholeWith(
            queue.ledger.dir, kClosedBattlesFile, kTempPrefix, ".tmp",
            [&](const std::function<Status(std::string_view)>& write) { return shared.closed.eachJsonPiece(write); }));
    }
    settledBattles& settled = shared.closed.settled();
    if (settled.changed()) {
        CV_TRY(platform::replaceWholeWith(queue.ledger.dir, kSettledBattlesFile, kSettledTempPrefix, ".tmp",
                                          [&](const std::function<Status(std::string_view)>& write) {
                                              return settled.eachJsonPiece(shared.closed.settledHead(), write);
                                          }));
    }
    CV_TRY(platform::syncDir(queue.ledger.dir));
    shared.closed.saved();
    settled.saved();
    return okStatus();
}

bool settlesBattles(const trackLedger& ledger) {
    return ledger.shared && ledger.shared->indexed && !ledger.shared->closed.settledHead().empty();
}

bool settleBattle(const trackLedger& ledger, const trackRow& row, std::uint64_t inputs,
                  const std::vector<std::string_view>& waiting) {
    if (!settlesBattles(ledger)) return false;
    return ledger.shared->closed.settle(row.Record, row.Candidate.Payload.SHA, inputs, waiting);
}

void commitSettled(const trackLedger& ledger) {
    if (!settlesBattles(ledger)) return;
    ledger.shared->closed.settled().commit();
}

void reviewSettled(const trackLedger& ledger, const std::function<bool(const settledBattle&)>& keep) {
    if (!settlesBattles(ledger) || ledger.shared->closed.settled().size() == 0) return;
    if (ledger.shared->closed.settled().review(keep) == 0) return;
    // The tick's read-back and the last walk of the folder left them out.
    ledger.shared->openRows.reset();
    ledger.shared->walk.reset();
}

bool readsOpenBatch(const trackLedger& ledger) { return ledger.shared && ledger.shared->batches.scanning(); }

void flightScanRan(const trackLedger& ledger) {
    if (ledger.shared) ledger.shared->batches.flightScanned();
}

void markAccepted(const trackLedger& ledger, const trackRow& row, std::string_view kind) {
    if (!ledger.shared || !ledger.shared->indexed) return;
    (void)ledger.shared->closed.mark(row.Record, row.Candidate.Payload.SHA, kind);
}

}  // namespace cv::member
