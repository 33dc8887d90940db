#include "collector/history/member_history.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "collector/history/battle_history.h"
#include "collector/history/damaged_files.h"
#include "collector/history/scope_folders.h"
#include "collector/member/delivery.h"
#include "collector/platform/local_time.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::history {
namespace {

// Readers at most, and the fewest battles worth a reader of its own.
constexpr std::size_t kReaders = 8;
constexpr std::size_t kBattlesPerReader = 64;
constexpr std::string_view kScopeMisplaced = "scope folder not named by its scope";

std::string localDay(Nanos instant) {
    const platform::LocalTime t = platform::localTime(instant);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

// The battles of a scope's tracking files, read by a few threads at once: a long history is
// thousands of small files, and their reads wait on the system rather than on the processor.
std::vector<battleHistory> readBattles(const scopeContext& context, const member::trackLedger& ledger,
                                       const std::vector<std::string>& names, damagedList& damaged) {
    std::vector<battleHistory> battles(names.size());
    std::vector<char> whole(names.size(), 0);  // per battle, written by one reader only
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kReaders,
                                                     (names.size() + kBattlesPerReader - 1) / kBattlesPerReader}));
    std::vector<damagedList> faults;
    for (unsigned t = 0; t < std::max(1u, threads); ++t) faults.push_back(damaged.sibling());
    std::atomic<std::size_t> next{0};
    auto work = [&](damagedList& found) {
        for (std::size_t i = next++; i < names.size(); i = next++) {
            Result<member::trackRow> row = ledger.readRecordFile(names[i]);
            if (!row.ok()) {
                // A record is never removed; one missing now was never whole.
                found.add(platform::joinPath(ledger.dir, names[i]), row.error());
                continue;
            }
            row->State = std::string(member::trackStateAmong(names, row->Candidate.Payload.Session));
            battles[i] = readBattle(context, std::move(*row), found);
            whole[i] = 1;
        }
    };
    if (threads <= 1) {
        work(faults.front());
    } else {
        std::vector<std::thread> readers;
        for (unsigned t = 0; t < threads; ++t) readers.emplace_back(work, std::ref(faults[t]));
        for (std::thread& reader : readers) reader.join();
    }
    for (damagedList& found : faults) damaged.take(found);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < battles.size(); ++i) {
        if (!whole[i]) continue;
        if (kept != i) battles[kept] = std::move(battles[i]);
        ++kept;
    }
    battles.resize(kept);
    return battles;
}

// Every battle of one scope folder, newest first; nothing when its "scope.json" does not read.
std::optional<scopeHistory> readScope(const scopeFolder& folder, const historyOptions& options, damagedList& damaged) {
    scopeContext context;
    context.options = &options;
    context.dir = folder.path;
    const std::string scopeFile = platform::joinPath(folder.path, member::kScopeFile);
    Status scope = readRecord(scopeFile, context.scope, member::decodeScope);
    if (!scope.ok()) {
        // A scope folder being opened by its first run has no "scope.json" yet.
        if (!scope.error().notExist()) damaged.add(scopeFile, scope.error());
        return std::nullopt;
    }
    // The collector opens a scope only by the name its identity gives; another folder holding a
    // scope was never the ledger of that scope.
    if (platform::baseName(folder.path) != member::scopeFolderName(context.scope)) {
        damaged.add(scopeFile, kScopeMisplaced);
        return std::nullopt;
    }
    context.journal.dir =
        platform::joinPath(folder.path, member::kDeliveryFolder, folder.owner, member::kMemberPrivateUpload);
    context.journal.owner = folder.owner;
    context.journal.scope = std::string(member::kMemberPrivateUpload);
    context.journal.player = context.scope.Player;
    context.journal.verified = nullptr;
    context.telemetry = readTelemetry(folder.path, damaged);

    member::trackLedger ledger;
    ledger.dir = folder.path;
    ledger.scope = context.scope;
    ledger.verified = nullptr;  // each file is read once: nothing to remember
    Result<std::vector<std::string>> names = ledger.recordFiles();
    if (!names.ok()) {
        damaged.add(folder.path, names.error());
        names = std::vector<std::string>();
    }

    scopeHistory out;
    out.folder = folder.relative;
    out.player = context.scope.Player;
    out.build = context.scope.Build;
    out.cutoff = context.scope.Cutoff;
    out.battles = readBattles(context, ledger, *names, damaged);
    std::sort(out.battles.begin(), out.battles.end(), [](const battleHistory& a, const battleHistory& b) {
        if (a.start != b.start) return a.start > b.start;
        if (a.session != b.session) return a.session > b.session;
        return a.record > b.record;
    });
    return out;
}

std::vector<dayTotals> daysOf(const std::vector<scopeHistory>& scopes) {
    // A battle tracked again in a later build's scope is still one battle.
    std::unordered_set<std::string> counted;
    std::map<std::string, dayTotals> days;
    for (const scopeHistory& scope : scopes) {
        for (const battleHistory& battle : scope.battles) {
            if (!counted.insert(battle.session).second) continue;
            dayTotals& day = days[localDay(battle.start)];
            ++day.battles;
            day.kills += battle.kills;
            day.losses += battle.losses;
        }
    }
    std::vector<dayTotals> out;
    out.reserve(days.size());
    for (auto& [name, totals] : days) {
        totals.day = name;
        out.push_back(totals);
    }
    return out;
}

}  // namespace

Result<memberHistory> buildHistory(const std::string& stateFolder, const historyOptions& options) {
    damagedList damaged(stateFolder);
    Result<std::vector<scopeFolder>> folders = memberScopeFolders(stateFolder, damaged);
    if (!folders.ok()) return folders.error();
    memberHistory history;
    for (const member::evidenceKind& kind : options.kinds) {
        history.kinds.push_back(kind.kind);
        history.labels.push_back(kind.label);
    }
    for (const scopeFolder& folder : *folders) {
        if (std::optional<scopeHistory> scope = readScope(folder, options, damaged)) {
            history.scopes.push_back(std::move(*scope));
        }
    }
    history.days = daysOf(history.scopes);
    history.damaged = std::move(damaged).sorted();
    return history;
}

}  // namespace cv::history
