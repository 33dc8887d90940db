#include "collector/desktop/member_desktop_text.h"

#include <array>

namespace cv::desktop {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string join(std::string_view a, std::string_view b) {
    std::string out;
    // Room for both parts at once, so the appends do not reallocate.
    out.reserve(a.size() + b.size());
    out += a;
    out += b;
    return out;
}

// Evidence labels in the order their rules are tried.
constexpr std::array<std::string_view, 6> kLabels = {"Battle",    "Lineup", "Flight V1",
                                                     "Flight V2", "HUD",    "Replay Credit"};

// Tries one label on a piece and fills the output only when it returns true. Two shapes are told
// apart: label and space, as in "Battle 42: accepted by site (stored).", and label and colon, as
// in "Battle: connection unavailable". Matching is case-sensitive, so "Replay credit candidate
// held" does not count as the "Replay Credit" label and is left to the table.
bool labelRule(std::string_view piece, std::string_view label, desktopLine& out) {
    // The length test comes first because it guards the index that follows.
    const bool labelSpace = piece.size() > label.size() && piece.starts_with(label) && piece[label.size()] == ' ';
    // substr() runs only after the prefix matched, so its start cannot lie past the end and throw.
    const bool labelColon = piece.starts_with(label) && piece.substr(label.size()).starts_with(": ");
    if (labelSpace && piece.ends_with(": accepted by site (stored).")) {
        // What stands between the label and the ending is dropped: "Battle 42: accepted by site
        // (stored)." becomes "Battle: upload acknowledged."
        out = {join(label, ": επιβεβαιωμένη παραλαβή."), join(label, ": upload acknowledged.")};
        return true;
    }
    if (labelSpace && piece.ends_with(": accepted by site (duplicate).")) {
        out = {join(label, ": είχε ήδη παραληφθεί."), join(label, ": already received.")};
        return true;
    }
    // Tested before the unconfirmed rule, so a piece that carries both phrases shows the more
    // exact cause.
    if (labelColon && contains(piece, "connection unavailable")) {
        out = {join(label, ": χωρίς σύνδεση · επανάληψη."), join(label, ": connection unavailable; retry scheduled.")};
        return true;
    }
    if (labelColon && contains(piece, "site rate limit")) {
        out = {join(label, ": προσωρινό όριο · αναμονή."), join(label, ": rate limit; waiting before retry.")};
        return true;
    }
    // Must stay ahead of the unconfirmed rule. "Replay Credit: not confirmed (HTTP 403, x)" fits
    // both and should report the rejected access, while the same text under "Battle" falls through
    // and reports an unconfirmed upload.
    if (label == "Replay Credit" && labelColon &&
        (contains(piece, "(HTTP 401,") || contains(piece, "(HTTP 403,") || contains(piece, "(HTTP 404,"))) {
        out = {"Replay Credit: η πρόσβαση απορρίφθηκε · αναστολή για αυτή την εκτέλεση.",
               "Replay Credit: access rejected; paused for this run."};
        return true;
    }
    // The colon searched for may be the label's own, as in "Battle: not confirmed".
    if (labelColon && contains(piece, ": not confirmed")) {
        out = {join(label, ": ανεπιβεβαίωτη αποστολή · δεδομένα διατηρήθηκαν."),
               join(label, ": upload unconfirmed; data retained.")};
        return true;
    }
    return false;
}

// The views point at string literals, which live as long as the program. A null English text
// differs from an empty one: null repeats the line, while empty shows nothing.
struct fixedLine {
    std::string_view line;
    std::string_view greek;
    const char* english;  // nullptr: the line itself
};

constexpr fixedLine kFixedLines[] = {
    {"", "", ""},
    {"Replay not yet readable.", "Αναμονή νέου αναγνώσιμου Replay.", "Waiting for a new readable replay."},
    {"Waiting for a new replay.", "Αναμονή νέου αναγνώσιμου Replay.", "Waiting for a new readable replay."},
    {"Starting local collector...", "Εκκίνηση τοπικής καταγραφής…", nullptr},
    {"Member queue held. No upload.", "Η τοπική επεξεργασία τέθηκε σε αναμονή. Τα δεδομένα διατηρήθηκαν.", nullptr},
    {"Receipt held; queue retained.", "Η τοπική επεξεργασία τέθηκε σε αναμονή. Τα δεδομένα διατηρήθηκαν.", nullptr},
    {"Delivery held; queue retained.", "Η τοπική επεξεργασία τέθηκε σε αναμονή. Τα δεδομένα διατηρήθηκαν.", nullptr},
    {"Local tracking held; queue retained.", "Η τοπική επεξεργασία τέθηκε σε αναμονή. Τα δεδομένα διατηρήθηκαν.",
     nullptr},
    {"Stopped. Pending data retained.", "Η καταγραφή σταμάτησε. Τα εκκρεμή δεδομένα διατηρήθηκαν.", nullptr},
    {"Could not remove local saved key.", "Η τοπική αποθήκευση του κλειδιού χρειάζεται έλεγχο.", nullptr},
    {"Cannot update saved connection securely. No upload.", "Η τοπική αποθήκευση του κλειδιού χρειάζεται έλεγχο.",
     nullptr},
    {"Saved key could not be opened; enter a new key or forget it.",
     "Η τοπική αποθήκευση του κλειδιού χρειάζεται έλεγχο.", nullptr},
    {"Game build changed; queue retained.",
     "Η σύνδεση ή η έκδοση παιχνιδιού χρειάζεται έλεγχο. Οι εκκρεμότητες διατηρούνται.", nullptr},
    {"Invalid connection or game build. No upload.",
     "Η σύνδεση ή η έκδοση παιχνιδιού χρειάζεται έλεγχο. Οι εκκρεμότητες διατηρούνται.", nullptr},
    {"Cannot save folder settings. No upload.", "Οι ρυθμίσεις φακέλων δεν είναι διαθέσιμες. Έλεγξε τις διαδρομές.",
     nullptr},
    {"Saved paths unavailable. Choose folders again.",
     "Οι ρυθμίσεις φακέλων δεν είναι διαθέσιμες. Έλεγξε τις διαδρομές.", nullptr},
    {"Choose valid War Thunder and Replays folders.", "Επίλεξε έγκυρους φακέλους War Thunder και Replay.", nullptr},
    {"Replay credit candidate held; existing data retained.",
     "Replay Credit: εκκρεμεί επικύρωση · τα δεδομένα διατηρήθηκαν.",
     "Replay Credit: held for validation; data retained."},
    {"Stopping safely; waiting for current work to finish...",
     "Ασφαλής διακοπή μετά την ολοκλήρωση της τρέχουσας εργασίας…", nullptr},
    {"Check exact nickname, member key and optional squadron tag.",
     "Έλεγξε το ακριβές όνομα, το κλειδί και το προαιρετικό σήμα μοίρας.", nullptr},
    {"Play normally. Only post-battle private observations are uploaded.",
     "Παίξε κανονικά. Οι ιδιωτικές παρατηρήσεις αποστέλλονται μετά τη μάχη.", nullptr},
    {"Local saved key removed. Battle history retained; site key not revoked.",
     "Το αποθηκευμένο κλειδί αφαιρέθηκε από αυτή τη συσκευή. Το ιστορικό διατηρήθηκε.", nullptr},
    {"Watching local replays and telemetry. Server not yet confirmed for this run.",
     "Παρακολούθηση τοπικών Replay και τηλεμετρίας.", "Watching local replays and telemetry."},
    {"Authorization or configuration rejected; queue retained. Check account/key or site support.",
     "Ο server απέρριψε την εξουσιοδότηση ή τη ρύθμιση. Έλεγξε λογαριασμό και κλειδί.", nullptr},
    {"Enter or check your settings, then Start collector. Collector makes no requests before Start.",
     "Έλεγξε τις ρυθμίσεις και επίλεξε Έναρξη.", "Check your settings, then select Start collector."},
};

desktopLine fixed(const fixedLine& f) {
    // The null test must come before the conversion, as a std::string cannot be built from a null
    // pointer.
    return {std::string(f.greek), f.english == nullptr ? std::string(f.line) : std::string(f.english)};
}

}  // namespace

desktopLine memberDesktopLine(std::string_view piece) {
    desktopLine out;
    for (std::string_view label : kLabels) {
        if (labelRule(piece, label, out)) return out;
    }
    for (const fixedLine& f : kFixedLines) {
        if (piece == f.line) return fixed(f);
    }
    if (piece.starts_with("Confirm the reviewed game version") ||
        piece.starts_with("Confirm launcher version in the 2.63.0.x family")) {
        return {"Επιβεβαίωσε την έκδοση 2.63.0.x στον launcher", "Confirm launcher version 2.63.0.x"};
    }
    if (piece.starts_with("Game installation/build held:")) {
        return {"Έλεγξε την εγκατάσταση και την έκδοση 2.63.0.x", "Check the installation and version 2.63.0.x"};
    }
    if (contains(piece, "snapshot saved locally:")) {
        return {"Αποθηκεύτηκε τοπική καταγραφή μάχης.", "Battle record saved locally."};
    }
    if (contains(piece, "accepted by site")) {
        return {"Ο διακομιστής επιβεβαίωσε την παραλαβή.", "Server acknowledged the upload."};
    }
    if (contains(piece, "connection unavailable")) {
        return {"Η σύνδεση διακόπηκε. Θα γίνει νέα προσπάθεια.", "Connection unavailable. The upload will retry."};
    }
    if (contains(piece, "site rate limit")) {
        return {"Προσωρινό όριο αποστολών. Θα γίνει νέα προσπάθεια.", "Rate limit reached. The upload will retry."};
    }
    if (contains(piece, ": not confirmed")) {
        return {"Η αποστολή δεν επιβεβαιώθηκε. Τα δεδομένα διατηρήθηκαν.",
                "Upload unconfirmed. Local data was retained."};
    }
    if (piece.starts_with("Replay held:")) {
        return {"Το Replay παραμένει σε αναμονή ελέγχου.", "Replay held for validation."};
    }
    if (piece.starts_with("Optional ") || contains(piece, "selected lineup")) {
        return {"Οι προαιρετικές παρατηρήσεις εκκρεμούν. Η βασική καταγραφή συνεχίζεται.",
                "Optional observations are pending. Base collection continues."};
    }
    if (piece.starts_with("Cleaned")) {
        return {"Εκκαθαρίστηκε επιβεβαιωμένη τηλεμετρία. Το ιστορικό διατηρήθηκε.",
                "Acknowledged telemetry was cleaned up. Battle history was retained."};
    }
    return {"Ενημέρωση τοπικής δραστηριότητας.", "Local activity updated."};
}

std::string memberDesktopMessage(std::string_view line, bool greek) {
    constexpr std::string_view kSplit = " | ";
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(kSplit, start);
        const std::string_view piece =
            line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        desktopLine shown = memberDesktopLine(piece);
        if (start != 0) out += " · ";
        out += greek ? shown.Greek : shown.English;
        if (at == std::string_view::npos) break;
        start = at + kSplit.size();
    }
    return out;
}

}  // namespace cv::desktop
