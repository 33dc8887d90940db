/*
 * Turns a member's history into one HTML page and hands it to a sink in pieces. The helpers append
 * to a single buffer in page order; text already handed on cannot be changed, so whatever stands
 * early, such as the summary's counts, is computed from the history before the battles are
 * written. Head, summary, day chart and damaged files come first, then the battles by scope and
 * local month, with a chance to flush after each row. Counting and drawing both treat neighbouring
 * records of one session as one battle, so the history must arrive with them side by side.
 */
#include "collector/report/report_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "collector/desktop/local_stamp.h"
#include "collector/report/bilingual.h"
#include "collector/report/day_chart.h"
#include "collector/report/flight_drawing.h"
#include "collector/report/html_text.h"
#include "collector/report/page_assets.h"
#include "collector/report/page_policy.h"

namespace cv::report {

namespace {

using history::battleHistory;
using history::evidenceState;
using history::kindRecord;
using history::memberHistory;
using history::scopeHistory;

// A piece is handed on once it holds this much.
constexpr std::size_t kPieceBytes = 64 * 1024;
// Must exceed the largest evidenceState value, because stateIndex uses that value as an index into
// arrays of this size. A new state needs this raised, a word in stateWord and a column in the
// summary.
constexpr std::size_t kStateCount = 5;

// Has no default label, so a compiler that checks switches over enums can point out a state added
// without a word. The final return serves notApplicable.
bilingual stateWord(evidenceState state) {
    switch (state) {
        case evidenceState::accepted: return {"accepted", "αποδεκτό"};
        case evidenceState::pending: return {"pending", "σε εκκρεμότητα"};
        case evidenceState::held: return {"held", "σε αναμονή"};
        case evidenceState::notProduced: return {"not yet", "όχι ακόμη"};
        case evidenceState::notApplicable: break;
    }
    return {"n/a", "δ/ε"};
}

// Only the exact words "win" and "loss" count as an outcome; an empty or unknown result reads as
// unconfirmed.
bilingual resultWord(std::string_view result) {
    if (result == "win") return {"Victory", "Νίκη"};
    if (result == "loss") return {"Defeat", "Ήττα"};
    return {"Unconfirmed", "Ανεπιβεβαίωτο"};
}

// An unknown mode is returned as it came, so the caller must still escape it.
std::string modeName(std::string_view mode) {
    if (mode == "air_arcade") return "Air Arcade";
    if (mode == "air_realistic") return "Air Realistic";
    return std::string(mode);
}

std::size_t stateIndex(evidenceState state) { return static_cast<std::size_t>(state); }

// How many records from `at` on are one battle's: a conflict keeps the original record beside
// the new one, both of the same session and start, so they lie next to each other.
std::size_t recordsOfBattle(std::span<const battleHistory> battles, std::size_t at, std::size_t end) {
    // Starts at one, so a caller stepping by the result always moves on. Needs at < end; for
    // sessions A, A, B it gives 2 at index 0 and 1 at index 2. Only the session is compared.
    std::size_t n = 1;
    while (at + n < end && battles[at + n].session == battles[at].session) ++n;
    return n;
}

// Counts battles, not records. One battle can be both pending and held, so the columns need not
// add up to the number of battles.
struct scopeCounts {
    std::int64_t battles = 0;
    std::int64_t complete = 0;
    std::int64_t pending = 0;
    std::int64_t held = 0;
};

// Judges a battle by all its records together: it is complete only if each record is, but pending
// or held as soon as one kind of one record is. Two records, one complete and one incomplete with
// a held kind, add 1 to battles, 0 to complete and 1 to held.
scopeCounts countScope(const scopeHistory& scope) {
    scopeCounts c;
    const std::span<const battleHistory> battles(scope.battles);
    for (std::size_t at = 0; at < battles.size();) {
        const std::size_t records = recordsOfBattle(battles, at, battles.size());
        ++c.battles;
        bool complete = true;
        bool pending = false;
        bool held = false;
        for (const battleHistory& b : battles.subspan(at, records)) {
            complete = complete && b.complete();
            for (const kindRecord& k : b.kinds) {
                pending = pending || k.state == evidenceState::pending;
                held = held || k.state == evidenceState::held;
            }
        }
        if (complete) ++c.complete;
        if (pending) ++c.pending;
        if (held) ++c.held;
        at += records;
    }
    return c;
}

void appendCell(std::string& out, std::int64_t n) {
    out += "<td class=\"n\">";
    out += std::to_string(n);
    out += "</td>";
}

void appendHeader(std::string& out, bilingual text) { appendBilingual(out, "th", "", text); }

// The policy comes ahead of the style element because a policy in a meta tag does not govern what
// stands before it.
void appendHead(std::string& out) {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    // The quotes around each hash become character references here; the browser turns them back
    // when it reads the attribute.
    appendHtml(out, pagePolicy(pageScript(), pageStyle()));
    out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    appendBilingual(out, "title", "", "CORVANTIS Collector · Battle history", "CORVANTIS Collector · Ιστορικό μαχών");
    // The style goes in raw, with nothing between the tags and its text: the policy holds the hash
    // of exactly these bytes, and a single added line break would make the browser refuse it.
    out += "\n<style>";
    out += pageStyle();
    out += "</style>\n</head>\n<body>\n<header>";
    appendBilingual(out, "h1", "", "Battle history", "Ιστορικό μαχών");
    out += "<button id=\"language\" type=\"button\">ΕΛ</button></header>\n";
    appendBilingual(
        out, "p", " class=\"note\"",
        "Everything below was read from this computer's collector folder; nothing was sent anywhere. "
        "The site's support may ask for this file or for a battle's session id.",
        "Όλα τα παρακάτω διαβάστηκαν από τον φάκελο του collector σε αυτόν τον υπολογιστή· τίποτα δεν "
        "στάλθηκε. Η υποστήριξη του ιστότοπου μπορεί να ζητήσει αυτό το αρχείο ή το αναγνωριστικό μιας μάχης.");
    out += '\n';
}

// The two tables count different things: the first counts battles through countScope, the second
// counts records. A battle with two records adds 1 to the first table's battles and 2 to each
// kind's row that both records carry.
void appendSummary(std::string& out, const memberHistory& history) {
    out += "<section id=\"summary\">";
    appendBilingual(out, "h2", "", "Summary", "Σύνοψη");
    out += "<table class=\"scopes\"><thead><tr>";
    appendHeader(out, {"Build", "Έκδοση"});
    appendHeader(out, {"Player", "Παίκτης"});
    appendHeader(out, {"Battles", "Μάχες"});
    appendHeader(out, {"Fully acknowledged", "Πλήρως επιβεβαιωμένες"});
    appendHeader(out, {"With pending", "Με εκκρεμότητες"});
    appendHeader(out, {"With held", "Με αναμονή"});
    out += "</tr></thead><tbody>";
    for (const scopeHistory& scope : history.scopes) {
        const scopeCounts c = countScope(scope);
        out += "<tr><td>";
        appendHtml(out, scope.build);
        out += "</td><td>";
        appendHtml(out, scope.player);
        out += "</td>";
        appendCell(out, c.battles);
        appendCell(out, c.complete);
        appendCell(out, c.pending);
        appendCell(out, c.held);
        out += "</tr>";
    }
    out += "</tbody></table>";

    // Per kind, over every build.
    std::vector<std::array<std::int64_t, kStateCount>> perKind(history.kinds.size());
    for (const scopeHistory& scope : history.scopes) {
        for (const battleHistory& b : scope.battles) {
            for (const kindRecord& k : b.kinds) {
                // Kinds are matched by name here, so a record's kind missing from history.kinds is
                // counted nowhere.
                for (std::size_t i = 0; i < history.kinds.size(); ++i) {
                    if (history.kinds[i] == k.kind) ++perKind[i][stateIndex(k.state)];
                }
            }
        }
    }
    out += "<table class=\"kinds\"><thead><tr>";
    appendHeader(out, {"Evidence", "Στοιχείο"});
    // These headings must follow the numeric order of evidenceState, since the rows below print
    // perKind in index order.
    for (evidenceState s : {evidenceState::accepted, evidenceState::pending, evidenceState::held,
                            evidenceState::notProduced, evidenceState::notApplicable}) {
        appendHeader(out, stateWord(s));
    }
    out += "</tr></thead><tbody>";
    for (std::size_t i = 0; i < history.kinds.size(); ++i) {
        out += "<tr><td>";
        // A kind without a label shows its own name, so a short label list never leads to a read
        // past its end.
        appendHtml(out, i < history.labels.size() ? history.labels[i] : history.kinds[i]);
        out += "</td>";
        for (std::int64_t n : perKind[i]) appendCell(out, n);
        out += "</tr>";
    }
    out += "</tbody></table>";
    if (!history.damaged.empty()) {
        const std::string count = std::to_string(history.damaged.size());
        appendBilingual(out, "p", " class=\"damaged\"", count + " damaged file(s): see the list below.",
                        count + " κατεστραμμένα αρχεία: δείτε τη λίστα παρακάτω.");
    }
    out += "</section>\n";
}

void appendDays(std::string& out, const memberHistory& history) {
    out += "<section id=\"days\">";
    appendBilingual(out, "h2", "", "Battles, kills and losses per day", "Μάχες, καταρρίψεις και απώλειες ανά ημέρα");
    appendDayChart(out, history.days);
    out += "</section>\n";
}

// Writes nothing when no file is damaged. The summary tests the same condition before it points to
// this list, so the two must stay in step.
void appendDamaged(std::string& out, const memberHistory& history) {
    if (history.damaged.empty()) return;
    out += "<section id=\"damaged\">";
    appendBilingual(out, "h2", "", "Damaged files", "Κατεστραμμένα αρχεία");
    out += "<ul>";
    for (const history::damagedFile& file : history.damaged) {
        out += "<li class=\"damaged\">";
        appendBilingual(out, "span", "", "damaged", "κατεστραμμένο");
        out += ": <code>";
        appendHtml(out, file.path);
        out += "</code> · ";
        appendHtml(out, file.error);
        out += "</li>";
    }
    out += "</ul></section>\n";
}

// What one table cell shows in both languages, with an optional hover title. The state supplies
// the CSS class.
struct kindCell {
    evidenceState state = evidenceState::notProduced;
    std::string English;
    std::string Greek;
    std::string titleEnglish;
    std::string titleGreek;
};

// Builds the title from the details the record has and leaves out the others: a pending record
// with 3 attempts and neither date gets "3 attempts" alone. The state word is the cell's text,
// extended only for a held record with a reason.
kindCell cellOf(const kindRecord& k) {
    kindCell cell{k.state, std::string(stateWord(k.state).English), std::string(stateWord(k.state).Greek), {}, {}};
    // Joins title parts with a dot. The English title is tested for both languages, which works
    // because each call extends both.
    auto add = [&](const std::string& en, const std::string& el) {
        if (!cell.titleEnglish.empty()) {
            cell.titleEnglish += " · ";
            cell.titleGreek += " · ";
        }
        cell.titleEnglish += en;
        cell.titleGreek += el;
    };
    switch (k.state) {
        case evidenceState::accepted:
            if (k.receivedAt) {
                add("received " + desktop::localStamp(*k.receivedAt, false),
                    "παραλαβή " + desktop::localStamp(*k.receivedAt, true));
            }
            if (!k.siteStatus.empty()) add(k.siteStatus, k.siteStatus);
            break;
        case evidenceState::pending:
            if (k.pendingSince) {
                add("since " + desktop::localStamp(*k.pendingSince, false),
                    "από " + desktop::localStamp(*k.pendingSince, true));
            }
            if (k.attempts > 0) {
                add(std::to_string(k.attempts) + " attempts", std::to_string(k.attempts) + " προσπάθειες");
            }
            if (k.nextRetry) {
                add("next retry " + desktop::localStamp(*k.nextRetry, false),
                    "επόμενη δοκιμή " + desktop::localStamp(*k.nextRetry, true));
            }
            break;
        case evidenceState::held:
            // Without a stored reason the cell reads just "held" and has no title.
            if (k.held) {
                cell.English += ": " + k.held->English;
                cell.Greek += ": " + k.held->Greek;
                add(k.held->status, k.held->status);
            }
            break;
        case evidenceState::notProduced: break;
        case evidenceState::notApplicable: add("not applicable", "δεν εφαρμόζεται"); break;
    }
    return cell;
}

// One kind's cell of a battle; a battle with several records (a conflict keeps the original
// beside the new one) shows each record's differing state, the first record's first.
void appendKindCell(std::string& out, std::span<const battleHistory> records, std::size_t index) {
    // Merges the records into one cell, starting from the first one.
    kindCell cell;
    bool first = true;
    for (const battleHistory& record : records) {
        // Kinds are taken by position here, not by name as in the summary, so each record must
        // list them in the order of history.kinds. A record with a shorter list is passed over.
        if (index >= record.kinds.size()) continue;
        kindCell next = cellOf(record.kinds[index]);
        if (first) {
            cell = std::move(next);
            first = false;
        } else if (next.English != cell.English || next.titleEnglish != cell.titleEnglish) {
            // A first record that is accepted and a second that is pending give "accepted /
            // pending".
            cell.English += " / " + next.English;
            cell.Greek += " / " + next.Greek;
            if (!next.titleEnglish.empty()) {
                // The separator is left out when the earlier records had no title, so the title
                // never opens with a slash.
                cell.titleEnglish += (cell.titleEnglish.empty() ? "" : " / ") + next.titleEnglish;
                cell.titleGreek += (cell.titleGreek.empty() ? "" : " / ") + next.titleGreek;
            }
        }
    }
    // No record reaches this index. The empty cell is still needed, or the cells after it would
    // slide under the wrong headings.
    if (first) {
        out += "<td></td>";
        return;
    }
    std::string attributes = " class=\"";
    // The class follows the first record used, so "accepted / pending" is coloured as accepted.
    // The name goes in unescaped and must be a plain class name.
    attributes += history::evidenceStateName(cell.state);
    attributes += '"';
    if (!cell.titleEnglish.empty()) appendBilingualTitle(attributes, cell.titleEnglish, cell.titleGreek);
    appendBilingual(out, "td", attributes, cell.English, cell.Greek);
}

// Draws the flight only where the chunk is present and a trace was read; a retired chunk gets a
// word, and a battle without one a dash. The chunk's name, when known, becomes the title.
void appendTelemetryCell(std::string& out, const battleHistory& b) {
    switch (b.telemetry) {
        case history::chunkState::present: {
            out += "<td class=\"flight\"";
            if (!b.chunk.empty()) {
                out += " title=\"";
                appendHtml(out, b.chunk);
                out += '"';
            }
            out += '>';
            // The words sit in spans of their own, not on the cell, because the language switch
            // replaces the whole text of an element and would wipe out the drawing.
            appendBilingual(out, "span", "", "on disk", "στον δίσκο");
            if (b.flight) {
                out += "<details><summary>";
                appendBilingual(out, "span", "", "flight", "πτήση");
                out += "</summary>";
                appendFlightDrawing(out, *b.flight);
                out += "</details>";
            }
            out += "</td>";
            return;
        }
        case history::chunkState::retired: {
            std::string attributes;
            if (!b.chunk.empty()) {
                // Escaped here because the attributes are passed on as finished markup.
                attributes = " title=\"" + htmlText(b.chunk) + "\"";
            }
            appendBilingual(out, "td", attributes, "retired", "αποσύρθηκε");
            return;
        }
        case history::chunkState::none: break;
    }
    out += "<td>—</td>";
}

// One row per battle: `records` are the battle's tracking records (one, or more where a
// conflict keeps the original beside the new one), the first shown in full.
void appendBattleRow(std::string& out, std::span<const battleHistory> records, std::size_t kindCount) {
    // Needs at least one record. Start, mode, map, result, lineup and telemetry come from this
    // one; kills, losses and kinds are shown from the others too.
    const battleHistory& b = records.front();
    out += "<tr><td class=\"sid\">";
    appendHtml(out, b.session);
    out += "</td>";
    appendBilingual(out, "td", "", desktop::localStamp(b.start, false), desktop::localStamp(b.start, true));
    out += "<td>";
    appendHtml(out, modeName(b.mode));
    out += "</td><td>";
    appendHtml(out, b.map);
    out += "</td>";
    if (records.size() == 1) {
        appendBilingual(out, "td", "", resultWord(b.result));
    } else {
        // The record count tells the reader why the cells that follow may hold several values.
        const std::string n = std::to_string(records.size());
        appendBilingual(out, "td", "", std::string(resultWord(b.result).English) + " · " + n + " records",
                        std::string(resultWord(b.result).Greek) + " · " + n + " εγγραφές");
    }
    out += "<td class=\"n\">";
    // Records that disagree stay visible side by side: 3 kills and 1 loss beside 4 and 1 read "3 /
    // 1 · 4 / 1".
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out += " · ";
        out += std::to_string(records[i].kills) + " / " + std::to_string(records[i].losses);
    }
    out += "</td><td>";
    for (std::size_t i = 0; i < b.lineup.size(); ++i) {
        if (i > 0) out += ", ";
        appendHtml(out, b.lineup[i]);
    }
    out += "</td>";
    // Runs to the history's number of kinds, not the record's, so each row has as many cells as
    // the table head.
    for (std::size_t i = 0; i < kindCount; ++i) appendKindCell(out, records, i);
    appendTelemetryCell(out, b);
    out += "</tr>\n";
}

// The columns must match appendBattleRow in number and order: seven fixed ones, one per kind, then
// telemetry. Four kinds make twelve columns.
void appendTableHead(std::string& out, const memberHistory& history) {
    out += "<table class=\"battles\"><thead><tr>";
    appendHeader(out, {"Session", "Συνεδρία"});
    appendHeader(out, {"Start", "Έναρξη"});
    appendHeader(out, {"Mode", "Λειτουργία"});
    appendHeader(out, {"Map", "Χάρτης"});
    appendHeader(out, {"Result", "Αποτέλεσμα"});
    appendHeader(out, {"Kills / losses", "Καταρρίψεις / απώλειες"});
    appendHeader(out, {"Lineup", "Σύνθεση"});
    for (std::size_t i = 0; i < history.kinds.size(); ++i) {
        out += "<th>";
        appendHtml(out, i < history.labels.size() ? history.labels[i] : history.kinds[i]);
        out += "</th>";
    }
    appendHeader(out, {"Telemetry", "Τηλεμετρία"});
    out += "</tr></thead><tbody>\n";
}

// Owns the buffer the page is built in and passes it to the sink when due. It keeps only a
// reference to the sink, which must outlive it.
class pieceWriter {
public:
    explicit pieceWriter(const pageSink& write) : write_(write) {}
    // The reference stays good across flushes, since flush empties the string and does not replace
    // it.
    std::string& text() { return text_; }
    // Hands the text on once it is large enough (or always, with `last`).
    Status flush(bool last = false) {
        // An empty buffer is never handed on, not even at the end, so the sink gets no empty
        // piece.
        if (text_.empty() || (!last && text_.size() < kPieceBytes)) return {};
        Status written = write_(text_);
        // Cleared even when the sink failed; the text is not kept for a second try, so the caller
        // has to stop on the error.
        text_.clear();
        return written;
    }

private:
    const pageSink& write_;
    std::string text_;
};

}  // namespace

// Stops at the first error the sink returns. By then the sink may hold the start of a page, so its
// owner must discard what it received.
Status writeReportPage(const memberHistory& history, const pageSink& write) {
    pieceWriter page(write);
    std::string& out = page.text();
    // Room for 128 KiB: a piece is due at 64 KiB, so a row that runs past the limit seldom makes
    // the buffer grow.
    out.reserve(2 * kPieceBytes);
    appendHead(out);
    appendSummary(out, history);
    appendDays(out, history);
    appendDamaged(out, history);
    CV_TRY(page.flush());

    out += "<section id=\"battles\">";
    for (const scopeHistory& scope : history.scopes) {
        out += "<h2>";
        appendBilingual(out, "span", "", "Battles", "Μάχες");
        out += " · ";
        appendHtml(out, scope.build);
        out += " · ";
        appendHtml(out, scope.player);
        out += "</h2>\n";
        // A scope without battles keeps its heading and gets a note in place of a table.
        if (scope.battles.empty()) {
            appendBilingual(out, "p", " class=\"note\"", "No battles recorded in this build.",
                            "Δεν έχουν καταγραφεί μάχες σε αυτή την έκδοση.");
            continue;
        }
        // Newest first, one collapsible group per local month; the newest month starts open.
        std::size_t i = 0;
        // Reset for each scope, so every build and player with battles has one open month.
        bool first = true;
        while (i < scope.battles.size()) {
            // Groups are runs of equal months, which relies on the battles being sorted by start;
            // otherwise a month would appear more than once. The run holds at least the battle at
            // i, so the loop always advances.
            const std::string month = desktop::localMonth(scope.battles[i].start);
            std::size_t end = i;
            while (end < scope.battles.size() && desktop::localMonth(scope.battles[end].start) == month) ++end;
            std::size_t battleCount = 0;
            // Steps by battle with the same end as the row loop below, so the count in the heading
            // equals the number of rows: three records of sessions A, A, B read "2 battles".
            for (std::size_t at = i; at < end; at += recordsOfBattle(scope.battles, at, end)) ++battleCount;
            const std::string count = std::to_string(battleCount);
            out += first ? "<details open><summary>" : "<details><summary>";
            first = false;
            appendHtml(out, month);
            out += " · ";
            const bool one = battleCount == 1;
            appendBilingual(out, "span", "", count + (one ? " battle" : " battles"), count + (one ? " μάχη" : " μάχες"));
            out += "</summary>";
            appendTableHead(out, history);
            const std::span<const battleHistory> battles(scope.battles);
            // Moves i itself up to end, which leaves it at the first battle of the next month for
            // the outer loop.
            while (i < end) {
                const std::size_t records = recordsOfBattle(battles, i, end);
                appendBattleRow(out, battles.subspan(i, records), history.kinds.size());
                i += records;
                // Flushing after each row keeps memory near one piece plus one row, however many
                // battles there are.
                CV_TRY(page.flush());
            }
            out += "</tbody></table></details>\n";
        }
    }
    // The script comes last, when the button and the elements it changes have been parsed. Like
    // the style it is written raw, to match its hash.
    out += "</section>\n<script>";
    out += pageScript();
    out += "</script>\n</body>\n</html>\n";
    // What remains is usually below the piece size, so it has to be forced out or the page would
    // lose its end.
    return page.flush(true);
}

// Collects the pieces into one string, for callers that want the page in memory; the whole page is
// then held at once.
std::string reportPage(const memberHistory& history) {
    std::string whole;
    Status written = writeReportPage(history, [&](std::string_view piece) -> Status {
        whole += piece;
        return {};
    });
    (void)written;  // appending to a string cannot fail
    return whole;
}

}  // namespace cv::report
