/*
 * Turns the history model into compact JSON objects, one per line, and hands each finished line to
 * a callback. Scope and battle lines are built by their own functions, day and damaged lines in
 * the loop that walks the model, and historyJsonLines is the same walk with a callback that joins
 * the lines. Missing values are written as null rather than left out, so each sort of line keeps
 * the same members for the scripts that read it.
 */
#include "collector/history/history_json.h"

#include <algorithm>

#include "base/json_writer.h"
#include "base/rfc3339.h"

namespace cv::history {
namespace {

// The key is written before the value is looked at, so an unset time gives null and not a missing
// member.
void optionalTime(JsonWriter& out, std::string_view name, const std::optional<Nanos>& at) {
    out.key(name);
    if (at) {
        out.string(formatRfc3339(*at));
    } else {
        out.null();
    }
}

// Empty text becomes null, so a reader of the line cannot tell an empty value from an absent one.
void optionalText(JsonWriter& out, std::string_view name, std::string_view text) {
    out.key(name);
    if (text.empty()) {
        out.null();
    } else {
        out.string(text);
    }
}

void writeKind(JsonWriter& out, const kindRecord& kind) {
    out.beginObject();
    out.member("kind", kind.kind);
    out.member("label", kind.label);
    out.member("state", evidenceStateName(kind.state));
    optionalTime(out, "received_utc", kind.receivedAt);
    optionalText(out, "site_status", kind.siteStatus);
    optionalTime(out, "pending_since_utc", kind.pendingSince);
    out.member("attempts", kind.attempts);
    optionalTime(out, "next_retry_utc", kind.nextRetry);
    out.key("held");
    // The reason is one object or null as a whole; inside it an empty Greek text stays an empty
    // string.
    if (kind.held) {
        out.beginObject();
        out.member("status", kind.held->status);
        out.member("line", kind.held->line);
        out.member("english", kind.held->English);
        out.member("greek", kind.held->Greek);
        out.endObject();
    } else {
        out.null();
    }
    out.endObject();
}

void writeFlight(JsonWriter& out, const flightTrace& flight) {
    out.beginObject();
    out.member("first_utc", formatRfc3339(flight.first));
    out.member("last_utc", formatRfc3339(flight.last));
    // Only the number of samples goes out, not the samples themselves, which keeps a battle's line
    // short; the marks are written in full.
    out.member("samples", static_cast<std::int64_t>(flight.samples.size()));
    out.key("marks").beginArray();
    for (const hudMark& mark : flight.marks) {
        out.beginObject();
        out.member("at_utc", formatRfc3339(mark.at));
        out.member("role", mark.role);
        out.member("own", mark.own);
        optionalText(out, "target", mark.target);
        out.endObject();
    }
    out.endArray();
    out.endObject();
}

std::string scopeLine(const scopeHistory& scope) {
    JsonWriter out;
    out.beginObject();
    out.member("line", "scope");
    out.member("folder", scope.folder);
    out.member("player", scope.player);
    out.member("build", scope.build);
    out.member("cutoff_utc", formatRfc3339(scope.cutoff));
    out.member("battles", static_cast<std::int64_t>(scope.battles.size()));
    // Counted with the same test that fills "complete" on each battle line, so the two agree.
    out.member("complete",
               static_cast<std::int64_t>(std::count_if(scope.battles.begin(), scope.battles.end(),
                                                       [](const battleHistory& battle) { return battle.complete(); })));
    out.endObject();
    return out.text();
}

// Repeats the scope's folder, so a battle line can be understood without the scope line before it.
std::string battleLine(const scopeHistory& scope, const battleHistory& battle) {
    JsonWriter out;
    out.beginObject();
    out.member("line", "battle");
    out.member("scope", scope.folder);
    out.member("session", battle.session);
    out.member("record", battle.record);
    out.member("state", battle.state);
    // The recorded text, not a formatted time, so a start that did not parse still shows as it was
    // stored.
    out.member("started_utc", battle.startUTC);
    out.member("mode", battle.mode);
    out.member("mission", battle.mission);
    out.member("map", battle.map);
    out.member("result", battle.result);
    out.member("kills", battle.kills);
    out.member("losses", battle.losses);
    out.key("lineup").beginArray();
    for (const std::string& unit : battle.lineup) out.string(unit);
    out.endArray();
    out.member("complete", battle.complete());
    out.key("kinds").beginArray();
    for (const kindRecord& kind : battle.kinds) writeKind(out, kind);
    out.endArray();
    out.member("telemetry", chunkStateName(battle.telemetry));
    optionalText(out, "chunk", battle.chunk);
    out.key("flight");
    if (battle.flight) {
        writeFlight(out, *battle.flight);
    } else {
        out.null();
    }
    out.endObject();
    return out.text();
}

}  // namespace

// The text passed to `line` lives only for the duration of that call, so a callback that keeps it
// must copy it. A history with one scope of two battles, one day and no damaged files gives four
// calls.
void writeHistoryLines(const memberHistory& history, const std::function<void(std::string_view)>& line) {
    for (const scopeHistory& scope : history.scopes) {
        line(scopeLine(scope));
        for (const battleHistory& battle : scope.battles) line(battleLine(scope, battle));
    }
    for (const dayTotals& day : history.days) {
        JsonWriter out;
        out.beginObject();
        out.member("line", "day");
        out.member("day", day.day);
        out.member("battles", day.battles);
        out.member("kills", day.kills);
        out.member("losses", day.losses);
        out.endObject();
        line(out.text());
    }
    for (const damagedFile& file : history.damaged) {
        JsonWriter out;
        out.beginObject();
        out.member("line", "damaged");
        out.member("path", file.path);
        out.member("error", file.error);
        out.endObject();
        line(out.text());
    }
}

std::string historyJsonLines(const memberHistory& history) {
    std::string out;
    // Appending copies the text before the view ends. An empty history makes no calls and gives an
    // empty string, without a newline.
    writeHistoryLines(history, [&](std::string_view line) {
        out += line;
        out += '\n';
    });
    return out;
}

}  // namespace cv::history
