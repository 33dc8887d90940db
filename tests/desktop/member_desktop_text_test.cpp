/*
 * Checks how status lines written by the collector become the short English or Greek sentences
 * shown on the desktop. Upload results start as Attempt values and pass through
 * memberAttemptMessage first, so a change of wording there that the translation no longer
 * recognises fails here. Other lines are given as literal text, and the last test takes several
 * lines through a memberView, which stores them as one string. Texts that match no rule get a
 * neutral sentence instead of being shown as they are.
 */
#include "collector/desktop/member_desktop_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/desktop/member_ui.h"

namespace cv::desktop {
namespace {

// line is the collector's text; the other two are the exact sentences expected for it.
struct Case {
    std::string line;
    const char* english;
    const char* greek;
};

// Checks both ways to a translation: memberDesktopMessage, which picks the language by its flag
// (true for Greek), and memberDesktopLine, which returns both at once.
void expectShown(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(memberDesktopMessage(c.line, false), c.english) << c.line;
        EXPECT_EQ(memberDesktopMessage(c.line, true), c.greek) << c.line;
        const desktopLine both = memberDesktopLine(c.line);
        // A text with " | " in it holds several lines. memberDesktopMessage translates those one
        // by one, so the single-line result is compared only when there is no separator.
        if (c.line.find(" | ") == std::string::npos) {
            EXPECT_EQ(both.English, c.english) << c.line;
            EXPECT_EQ(both.Greek, c.greek) << c.line;
        }
    }
}

// The label in front decides the wording. A known label such as Battle or Flight V1 is kept and
// gets its own sentence; an unknown one such as flight-v3 is dropped in favour of a general
// sentence.
TEST(DesktopText, UploadResultsPerLabel) {
    const Attempt stored{"0123456789abcdef", 200, "stored", "accepted_private", ""};
    const Attempt duplicate{"0123456789abcdef", 200, "duplicate", "accepted_private", ""};
    // "queued" is neither "stored" nor "duplicate", so even the known label Battle gets the
    // general acknowledgement.
    const Attempt other{"0123456789abcdef", 200, "queued", "accepted_private", ""};
    // A status of 0 with transport_error stands for no answer from the server; 429 is the rate
    // limit, and 500 an answer that confirms nothing.
    const Attempt offline{"", 0, "", "transport_error", ""};
    const Attempt limited{"", 429, "", "unexpected_status", ""};
    // Used with two labels below: the same 403 pauses Replay Credit but counts as a plain
    // unconfirmed upload for HUD.
    const Attempt forbidden{"", 403, "", "unexpected_status", "forbidden"};
    const Attempt broken{"", 500, "", "unexpected_status", ""};
    expectShown({
        {memberAttemptMessage("Battle", stored), "Battle: upload acknowledged.", "Battle: επιβεβαιωμένη παραλαβή."},
        {memberAttemptMessage("Battle", duplicate), "Battle: already received.", "Battle: είχε ήδη παραληφθεί."},
        {memberAttemptMessage("Battle", other), "Server acknowledged the upload.",
         "Ο διακομιστής επιβεβαίωσε την παραλαβή."},
        {memberAttemptMessage("Flight V1", offline), "Flight V1: connection unavailable; retry scheduled.",
         "Flight V1: χωρίς σύνδεση · επανάληψη."},
        {memberAttemptMessage("Flight V2", limited), "Flight V2: rate limit; waiting before retry.",
         "Flight V2: προσωρινό όριο · αναμονή."},
        {memberAttemptMessage("Replay Credit", forbidden), "Replay Credit: access rejected; paused for this run.",
         "Replay Credit: η πρόσβαση απορρίφθηκε · αναστολή για αυτή την εκτέλεση."},
        {memberAttemptMessage("Replay Credit", broken), "Replay Credit: upload unconfirmed; data retained.",
         "Replay Credit: ανεπιβεβαίωτη αποστολή · δεδομένα διατηρήθηκαν."},
        // Access rejection is a Replay Credit rule only.
        {memberAttemptMessage("HUD", forbidden), "HUD: upload unconfirmed; data retained.",
         "HUD: ανεπιβεβαίωτη αποστολή · δεδομένα διατηρήθηκαν."},
        {memberAttemptMessage("Lineup", stored), "Lineup: upload acknowledged.", "Lineup: επιβεβαιωμένη παραλαβή."},
        // A label the table does not know falls to the general rules.
        {memberAttemptMessage("flight-v3", stored), "Server acknowledged the upload.",
         "Ο διακομιστής επιβεβαίωσε την παραλαβή."},
        {memberAttemptMessage("flight-v3", offline), "Connection unavailable. The upload will retry.",
         "Η σύνδεση διακόπηκε. Θα γίνει νέα προσπάθεια."},
        {memberAttemptMessage("flight-v3", limited), "Rate limit reached. The upload will retry.",
         "Προσωρινό όριο αποστολών. Θα γίνει νέα προσπάθεια."},
        {memberAttemptMessage("flight-v3", broken), "Upload unconfirmed. Local data was retained.",
         "Η αποστολή δεν επιβεβαιώθηκε. Τα δεδομένα διατηρήθηκαν."},
    });
}

// Two kinds of rule meet here. Fixed lines must match in full: without its final full stop,
// "Stopped. Pending data retained" falls through to "Local activity updated." Lines with a
// changing part, such as a battle id or the 3 in "Cleaned 3 acknowledged", are recognised by their
// wording around it, and that part is not shown. Case counts as well: "battle" in lower case is
// not the label Battle, so that line gets the general acknowledgement.
TEST(DesktopText, FixedLinesAndGeneralRules) {
    expectShown({
        {"", "", ""},
        {"Starting local collector...", "Starting local collector...", "Εκκίνηση τοπικής καταγραφής…"},
        {"Waiting for a new replay.", "Waiting for a new readable replay.", "Αναμονή νέου αναγνώσιμου Replay."},
        {"Watching local replays and telemetry. Server not yet confirmed for this run.",
         "Watching local replays and telemetry.", "Παρακολούθηση τοπικών Replay και τηλεμετρίας."},
        {"Replay credit candidate held; existing data retained.", "Replay Credit: held for validation; data retained.",
         "Replay Credit: εκκρεμεί επικύρωση · τα δεδομένα διατηρήθηκαν."},
        // Exact lines only: a variant is not a fixed line.
        {"Stopped. Pending data retained", "Local activity updated.", "Ενημέρωση τοπικής δραστηριότητας."},
        {"Confirm launcher version in the 2.63.0.x family", "Confirm launcher version 2.63.0.x",
         "Επιβεβαίωσε την έκδοση 2.63.0.x στον launcher"},
        {"Game installation/build held: aces.exe not found in game directory",
         "Check the installation and version 2.63.0.x", "Έλεγξε την εγκατάσταση και την έκδοση 2.63.0.x"},
        {"Battle snapshot saved locally: 0123456789abcdef", "Battle record saved locally.",
         "Αποθηκεύτηκε τοπική καταγραφή μάχης."},
        {"Replay held: held_unreviewed_build", "Replay held for validation.", "Το Replay παραμένει σε αναμονή ελέγχου."},
        {"Optional evidence held; base sync continues.", "Optional observations are pending. Base collection continues.",
         "Οι προαιρετικές παρατηρήσεις εκκρεμούν. Η βασική καταγραφή συνεχίζεται."},
        {"Waiting for the selected lineup file.", "Optional observations are pending. Base collection continues.",
         "Οι προαιρετικές παρατηρήσεις εκκρεμούν. Η βασική καταγραφή συνεχίζεται."},
        {"Cleaned 3 acknowledged telemetry pairs. Battle history retained.",
         "Acknowledged telemetry was cleaned up. Battle history was retained.",
         "Εκκαθαρίστηκε επιβεβαιωμένη τηλεμετρία. Το ιστορικό διατηρήθηκε."},
        {"Local retention held; pending evidence retained.", "Local activity updated.",
         "Ενημέρωση τοπικής δραστηριότητας."},
        {"battle 0123456789abcdef: accepted by site (stored).", "Server acknowledged the upload.",
         "Ο διακομιστής επιβεβαίωσε την παραλαβή."},
    });
}

// Follows a text with several lines through the view and then through the translation, since the
// view changes the separators in between.
TEST(DesktopText, PiecesOfAStoredLineAreJoined) {
    SimulatedClock clock(0);
    memberView view(clock);
    // Mixes both line endings: \r\n and a bare \n must each become one " | ", with no empty piece
    // between them.
    view.publish("Replay not yet readable.\r\nBattle: connection unavailable; retry scheduled.\nsomething else");
    const std::string stored = view.snapshot().Status;
    EXPECT_EQ(stored, "Replay not yet readable. | Battle: connection unavailable; retry scheduled. | something else");
    // Each piece is translated by itself and the results are joined with " · ". The unknown third
    // piece becomes the neutral sentence without affecting the other two.
    EXPECT_EQ(memberDesktopMessage(stored, false),
              "Waiting for a new readable replay. · Battle: connection unavailable; retry scheduled. · Local activity "
              "updated.");
    EXPECT_EQ(
        memberDesktopMessage(stored, true),
        "Αναμονή νέου αναγνώσιμου Replay. · Battle: χωρίς σύνδεση · επανάληψη. · Ενημέρωση τοπικής δραστηριότητας.");
    // Empty pieces stay empty.
    EXPECT_EQ(memberDesktopMessage(" | ", false), " · ");
}

}  // namespace
}  // namespace cv::desktop
