/*
 * Looks up, checks and exports the table of evidence kinds, keeping no state and changing no row.
 * The check walks the table once from the top and lets a row refer only to rows above it, so row
 * order is part of what it accepts. The lookups scan the same vector and take the first match,
 * which is the only one once a table has passed the check. The JSON export writes rows as they
 * stand, without checking them.
 */
#include "collector/member/evidence_kind.h"

#include <algorithm>
#include <set>

#include "base/json_writer.h"
#include "collector/member/site_routes.h"

namespace cv::member {

namespace {

bool contains(const std::vector<int>& statuses, int status) {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

std::string_view serverName(evidenceServer server) {
    switch (server) {
        case evidenceServer::battle: return "battle";
        case evidenceServer::everyPass: return "every_pass";
        case evidenceServer::flightScan: return "flight_scan";
        case evidenceServer::ownSender: return "own_sender";
    }
    // Reached only by a value outside the enumerators; a new server without its own case would be
    // exported with an empty name.
    return "";
}

void writeStatuses(JsonWriter& out, std::string_view name, const std::vector<int>& statuses) {
    out.key(name).beginArray();
    for (int status : statuses) out.integer(status);
    out.endArray();
}

}  // namespace

bool statusPolicy::disables(int status) const { return contains(disable, status); }
bool statusPolicy::holds(int status) const { return contains(hold, status); }

std::string companionRoute(std::string_view kind) { return std::string(kEvidencePathPrefix) + std::string(kind); }

std::vector<std::string> closingKinds(const evidenceTable& table) {
    std::vector<std::string> kinds;
    for (const evidenceKind& row : table) {
        if (row.server != evidenceServer::ownSender) kinds.push_back(row.kind);
    }
    return kinds;
}

const evidenceKind* findKind(const evidenceTable& table, std::string_view kind) {
    for (const evidenceKind& row : table) {
        // The pointer leads into the caller's vector and is good only until that table is
        // destroyed or reallocates.
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

std::string kindLabel(const evidenceTable& table, std::string_view kind) {
    const evidenceKind* row = findKind(table, kind);
    return row != nullptr ? row->label : std::string(kind);
}

Status checkEvidenceTable(const evidenceTable& table) {
    std::set<std::string, std::less<>> kinds, routes, labels, retiring;
    int roots = 0;
    for (const evidenceKind& row : table) {
        if (row.kind.empty() || row.label.empty() || row.route.empty()) {
            return Error("evidence kind without name, label or route: " + row.kind);
        }
        // The kind enters the set before its parent is looked up, so a row naming itself as parent
        // would be found there; that is why the parent test below also compares the two names.
        if (!kinds.insert(row.kind).second) return Error("evidence kind twice: " + row.kind);
        if (!routes.insert(row.route).second) return Error("evidence route twice: " + row.route);
        if (!labels.insert(row.label).second) return Error("evidence label twice: " + row.label);
        if (row.server == evidenceServer::battle) {
            if (!row.parent.empty() || row.kind != kBattleKind)
                return Error("battle record row out of place: " + row.kind);
            ++roots;
            retiring.insert(row.kind);
            continue;
        }
        if (row.route != companionRoute(row.kind)) return Error("companion route not of its kind: " + row.kind);
        // Parents come first: the table's order is the order in which kinds are served.
        if (row.parent.empty() || !kinds.contains(row.parent) || row.parent == row.kind) {
            return Error("evidence parent missing or later: " + row.kind);
        }
        // Only the function that fits the row's server counts: a `pending` finder on an ownSender
        // row does not make it served.
        const bool found = row.server == evidenceServer::ownSender ? static_cast<bool>(row.newSender)
                                                                   : static_cast<bool>(row.pending);
        if (!found) return Error("evidence kind served by nobody: " + row.kind);
        if (row.server == evidenceServer::ownSender && row.heldLine.empty()) {
            return Error("own sender without its held line: " + row.kind);
        }
        if (row.retires) {
            // The parent is an earlier row, so whether it retires is already settled. With battle
            // > A > B, B may retire only if A does too; otherwise the chain would have a gap at A.
            if (!retiring.contains(row.parent))
                return Error("retiring kind under a kind that does not retire: " + row.kind);
            retiring.insert(row.kind);
        }
    }
    // In effect this catches the empty table: a first row that is not the battle record fails the
    // parent test, and a second battle row fails as a duplicate kind.
    if (roots != 1) return Error("evidence table needs one battle record row");
    return okStatus();
}

std::string evidenceKindsJson(const evidenceTable& table) {
    JsonWriter out;
    out.beginObject().key("kinds").beginArray();
    for (const evidenceKind& row : table) {
        out.beginObject();
        out.member("kind", row.kind).member("label", row.label).member("route", row.route);
        out.member("body_limit", static_cast<std::int64_t>(row.bodyLimit));
        out.member("parent", row.parent).member("server", serverName(row.server));
        // The battle row counts as retiring by its server alone, as in checkEvidenceTable, since
        // it needs no `retires` function.
        out.member("retires_with_chunk", static_cast<bool>(row.retires) || row.server == evidenceServer::battle);
        writeStatuses(out, "disable_statuses", row.policy.disable);
        writeStatuses(out, "hold_statuses", row.policy.hold);
        out.endObject();
    }
    out.endArray().endObject();
    Result<std::string> text = out.result();
    // A writer error is not passed on; the caller sees it as an empty string.
    return text.ok() ? *text : std::string();
}

}  // namespace cv::member
