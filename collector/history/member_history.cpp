#include "collector/history/member_history.h"

#include <algorithm>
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

std::string localDay(Nanos instant) {
    const platform::LocalTime t = platform::localTime(instant);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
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
    Result<std::vector<member::trackRow>> rows = ledger.readbackAll(
        [&](std::string_view name, const Error& error) { damaged.add(platform::joinPath(folder.path, name), error); });
    if (!rows.ok()) {
        damaged.add(folder.path, rows.error());
        rows = std::vector<member::trackRow>();
    }

    scopeHistory out;
    out.folder = folder.relative;
    out.player = context.scope.Player;
    out.build = context.scope.Build;
    out.cutoff = context.scope.Cutoff;
    out.battles.reserve(rows->size());
    for (const member::trackRow& row : *rows) out.battles.push_back(readBattle(context, row, damaged));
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

std::string_view evidenceStateName(evidenceState state) {
    switch (state) {
        case evidenceState::accepted: return "accepted";
        case evidenceState::pending: return "pending";
        case evidenceState::held: return "held";
        case evidenceState::notProduced: return "not_produced";
        case evidenceState::notApplicable: return "not_applicable";
    }
    return "not_produced";
}

std::string_view chunkStateName(chunkState state) {
    switch (state) {
        case chunkState::none: return "none";
        case chunkState::present: return "present";
        case chunkState::retired: return "retired";
    }
    return "none";
}

bool battleHistory::complete() const {
    return std::all_of(kinds.begin(), kinds.end(), [](const kindRecord& k) {
        return k.state == evidenceState::accepted || k.state == evidenceState::notApplicable;
    });
}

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
