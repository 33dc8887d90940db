/*
 * Turns a view snapshot into the texts a refresh shows, decides which controls are enabled, and
 * carries the member's fields from checking and saving to a running worker thread. On a start,
 * prepareMemberRun checks the fields, writes the folders and then the connection, and returns a
 * plan; memberRunner::start claims the view with begin and moves that plan into the thread. The
 * worker reports through the same view, whose snapshots feed renderMemberView and the enable
 * rules. Failures in the file steps are published to the view, so the caller only needs to know
 * whether to go on.
 */
#include "collector/desktop/member_gui.h"

#include <chrono>
#include <memory>

#include "base/rfc3339.h"
#include "collector/desktop/local_stamp.h"
#include "collector/desktop/member_desktop_text.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"

namespace cv::desktop {

namespace {

using K = controlKind;
using C = colourRole;

// Creation order is the tab order: fields top to bottom, then the buttons, then the read-only
// lines and the log.
constexpr controlRow kControls[] = {
    {idBanner, K::label, 20, 12, 620, 24, "CORVANTIS  /  WAR THUNDER VANTORIUM", "CORVANTIS  /  WAR THUNDER VANTORIUM",
     0, false, C::banner},
    {idLanguage, K::button, 680, 10, 75, 26, "ΕΛ", "EN", 0, false, C::label},
    {0, K::label, 20, 38, 740, 24, "Private preview · Local Air Arcade and Air Realistic observations",
     "Ιδιωτική προεπισκόπηση · Τοπικές καταγραφές Air Arcade και Air Realistic", 0, false, C::label},
    {0, K::label, 20, 74, 210, 24, "War Thunder nickname", "Όνομα παίκτη War Thunder", 0, false, C::label},
    {idNickname, K::edit, 235, 70, 520, 27, "", "", 191, false, C::field},
    {0, K::label, 20, 108, 210, 24, "Member device key", "Κλειδί συσκευής", 0, false, C::label},
    {idKey, K::edit, 235, 104, 520, 27, "", "", 100, true, C::field},
    {0, K::label, 20, 142, 210, 24, "Squadron tag (optional)", "Σήμα μοίρας (προαιρετικό)", 0, false, C::label},
    {idSquadron, K::edit, 235, 138, 230, 27, "", "", 18, false, C::field},
    {0, K::label, 480, 142, 260, 24, "Example  -TAG-", "Παράδειγμα  -TAG-", 0, false, C::label},
    {0, K::label, 20, 176, 210, 24, "War Thunder install folder", "Φάκελος War Thunder", 0, false, C::label},
    {idGameDir, K::edit, 235, 172, 425, 27, "", "", 2048, false, C::field},
    {idBrowseGame, K::button, 670, 172, 85, 27, "Browse…", "Επιλογή…", 0, false, C::label},
    {0, K::label, 20, 210, 210, 24, "Replays folder", "Φάκελος Replay", 0, false, C::label},
    {idReplayDir, K::edit, 235, 206, 425, 27, "", "", 2048, false, C::field},
    {idBrowseReplays, K::button, 670, 206, 85, 27, "Browse…", "Επιλογή…", 0, false, C::label},
    {0, K::label, 20, 244, 210, 24, "Launcher version (if needed)", "Έκδοση launcher (αν χρειαστεί)", 0, false, C::label},
    {idLauncher, K::edit, 235, 240, 190, 27, "", "", 32, false, C::field},
    {0, K::label, 440, 244, 315, 24, "Compatible versions  2.63.0.x", "Συμβατές εκδόσεις  2.63.0.x", 0, false, C::label},
    {idRemember, K::checkBox, 235, 278, 520, 25, "Remember key securely for this Windows user",
     "Ασφαλής αποθήκευση κλειδιού για αυτόν τον χρήστη", 0, false, C::label},
    {idStart, K::button, 20, 316, 160, 34, "Start collector", "Έναρξη", 0, false, C::label},
    {idStop, K::button, 190, 316, 150, 34, "Stop safely", "Διακοπή", 0, false, C::label},
    {idForget, K::button, 350, 316, 170, 34, "Forget local key", "Διαγραφή τοπικού κλειδιού", 0, false, C::label},
    {idOpenSite, K::button, 530, 316, 225, 34, "Open CORVANTIS", "Άνοιγμα CORVANTIS", 0, false, C::label},
    {idStatus, K::label, 20, 364, 735, 34, "", "", 0, false, C::status},
    {idServer, K::label, 20, 402, 735, 23, "", "", 0, false, C::status},
    {idLastBattle, K::label, 20, 427, 735, 23, "", "", 0, false, C::status},
    {idPending, K::label, 20, 452, 735, 23, "", "", 0, false, C::status},
    {0, K::label, 20, 490, 730, 24, "Activity · Local view", "Δραστηριότητα · Τοπική προβολή", 0, false, C::label},
    {idLog, K::log, 20, 516, 735, 115, "", "", 0, false, C::field},
};

}  // namespace

// The rows are static constants, so this span and the row pointers from findControl stay valid for
// the whole program.
std::span<const controlRow> memberControls() { return kControls; }

const controlRow* findControl(int id) {
    // Id 0 is shared by all the captions without an id; without this test a lookup of 0 would
    // return the first of them.
    if (id == 0) return nullptr;
    for (const controlRow& c : memberControls()) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

rgb textColour(colourRole role) {
    switch (role) {
        case colourRole::banner: return kBannerText;
        case colourRole::status: return kStatusText;
        case colourRole::field: return kFieldText;
        case colourRole::label: break;
    }
    // Labels, and a value outside the enumeration, end here, so there is a colour for every input.
    return kLabelText;
}

// Stopping is tested before Active because a run that was asked to stop can still be active; the
// other order would show RUNNING until it ended.
std::string runStateWord(const memberViewSnapshot& snapshot, bool greek) {
    if (snapshot.Stopping) return greek ? "ΤΕΡΜΑΤΙΣΜΟΣ" : "STOPPING";
    if (snapshot.Active) return greek ? "ΣΕ ΛΕΙΤΟΥΡΓΙΑ" : "RUNNING";
    return greek ? "ΣΕ ΠΑΥΣΗ" : "STOPPED";
}

std::string serverLine(std::string_view server, bool greek) {
    std::string_view text;
    if (server == kServerAcknowledged) {
        text = greek ? "Επιβεβαιωμένη παραλαβή" : "Upload acknowledged";
    } else if (server == kServerOffline) {
        text = greek ? "Χωρίς σύνδεση · θα γίνει επανάληψη" : "Offline · will retry";
    } else if (server == kServerUnconfirmed) {
        text = greek ? "Η αποστολή δεν επιβεβαιώθηκε" : "Upload unconfirmed";
    } else if (server == kServerRateLimited) {
        text = greek ? "Προσωρινό όριο · αναμονή" : "Rate limited · waiting";
    } else {
        // The fallback for a server state that matches none of the four constants, an empty one
        // included.
        text = greek ? "Αναμονή επιβεβαίωσης" : "Awaiting confirmation";
    }
    return std::string(greek ? "Διακομιστής   " : "Server   ") + std::string(text);
}

std::string lastBattleLine(const replay::Payload& battle, bool greek) {
    std::string line = greek ? "Τελευταία μάχη   " : "Last battle   ";
    // An empty Session marks that no battle has been recorded yet, so the other battle fields are
    // not read.
    if (battle.Session.empty()) {
        return line + (greek ? "Αναμονή καταγραφής σε αυτή την εκτέλεση" : "Awaiting a battle in this run");
    }
    std::string when = battle.Started;
    // A start time that does not parse is shown as it was stored instead of being dropped from the
    // line.
    if (Result<Nanos> started = parseRfc3339(battle.Started); started.ok()) when = localStamp(*started, greek);
    line += when;
    line += " · ";
    line += std::to_string(battle.Kills);
    line += greek ? " καταρρίψεις / " : " kills / ";
    line += std::to_string(battle.Losses);
    line += greek ? " απώλειες · τοπική καταγραφή" : " losses · local record";
    // Only the result "unknown" adds a remark; other results leave the line as it is.
    if (battle.Result == "unknown") line += greek ? " · Αποτέλεσμα ανεπιβεβαίωτο" : " · Result unconfirmed";
    return line;
}

std::string pendingLine(std::int64_t pending, bool greek) {
    std::string line = greek ? "Εκκρεμείς βασικές αποστολές   " : "Pending battle uploads   ";
    // A negative count means no number can be shown: -1 gives a dash, while 0 is a real count and
    // prints as 0.
    line += pending < 0 ? std::string("—") : std::to_string(pending);
    return line;
}

// Splits the log at line feeds, translates the message part of each line and joins the lines with
// "\r\n", which the multi-line edit control needs for a break. For "12:00:00  Ready" the first ten
// characters, "12:00:00  ", are copied and "Ready" is looked up. An empty log gives an empty text.
std::string renderLog(std::string_view log, bool greek) {
    std::string out;
    std::size_t pos = 0;
    bool first = true;
    // The comparison includes the end position so that a trailing line feed keeps its empty last
    // line: "a\n" runs a second pass at position 2 and gives "a\r\n".
    while (pos <= log.size()) {
        std::size_t end = log.find('\n', pos);
        if (end == std::string_view::npos) end = log.size();
        std::string_view line = log.substr(pos, end - pos);
        // A carriage return already in the log is dropped here, or the join would double it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!first) out += "\r\n";
        first = false;
        // The first ten characters are the time and two spaces; the rest is a stored line.
        if (line.size() > 9) {
            out.append(line.substr(0, 10));
            out += memberDesktopMessage(line.substr(10), greek);
        } else {
            // A line shorter than the ten-character prefix has no message to look up and is copied
            // unchanged.
            out.append(line);
        }
        if (end == log.size()) break;
        pos = end + 1;
    }
    return out;
}

memberScreen renderMemberView(const memberViewSnapshot& snapshot, bool greek) {
    memberScreen screen;
    screen.status = runStateWord(snapshot, greek) + "  |  " + memberDesktopMessage(snapshot.Status, greek);
    screen.server = serverLine(snapshot.Server, greek);
    screen.lastBattle = lastBattleLine(snapshot.LastBattle, greek);
    screen.pending = pendingLine(snapshot.Pending, greek);
    screen.log = renderLog(snapshot.Log, greek);
    return screen;
}

// Idle means that no run is active and the window is not closing; fields, browse buttons, Start,
// Forget and the check box all follow it through the default case. While active is true and
// stopping false, Stop is on and Start off; once stopping is true both are off until the run ends.
// The launcher field also stays off while the build is attested, since the version then comes from
// the game folder.
bool controlEnabled(int id, const enableInputs& state) {
    const bool idle = !state.active && !state.closing;
    switch (id) {
        case idLauncher: return idle && !state.buildAttested;
        case idStop: return state.active && !state.stopping;
        case idLanguage:
        case idOpenSite: return true;
        default: return idle;
    }
}

std::string memberSitePage() { return std::string(member::siteBaseUrl()) + std::string(kSiteGamePath); }

Result<unlockFunction> lockMemberApp(const std::string& stateDir) {
    Result<platform::FileLock> lock = platform::lockExclusive(platform::joinPath(stateDir, kLockFileName));
    if (!lock.ok()) {
        // The held case is recognised by its exact error text, so this string has to match the one
        // the platform lock gives.
        if (lock.error().text() == "lock held") return Error("member collector lock unavailable");
        return lock.error();
    }
    // Destroying the lock releases the byte and closes the file.
    auto held = std::make_shared<std::optional<platform::FileLock>>(std::move(*lock));
    // Copies of this function share one lock through the pointer, as std::function needs a
    // callable that can be copied. The first call empties the optional and a repeated call finds
    // nothing to release. If it is never called, the lock goes with the last copy.
    return unlockFunction([held] { held->reset(); });
}

startupFields loadStartupFields(const std::string& stateDir, std::string_view localAppData,
                                const std::vector<std::string>& installRoots, const protectFunction& unprotect,
                                memberView& view) {
    startupFields fields;
    Result<member::Settings> saved = member::loadSettings(stateDir);
    // Unreadable settings do not end start-up: the suggestion below then works from empty
    // settings, the known data folder and the install roots.
    if (!saved.ok()) view.publish("Saved paths unavailable. Choose folders again.");
    fields.folders = member::suggestMemberPaths(saved.ok() ? *saved : member::Settings{}, localAppData, installRoots);

    Result<memberConnection> connection = loadMemberConnection(stateDir, unprotect);
    if (connection.ok()) {
        fields.saved = std::move(*connection);
    } else if (!connection.error().notExist()) {
        // A connection that was never saved is the normal first start and stays silent; only one
        // that exists but cannot be opened is reported.
        view.publish("Saved key could not be opened; enter a new key or forget it.");
    }
    view.publish("Enter or check your settings, then Start collector. Collector makes no requests before Start.");
    return fields;
}

bool attestBuild(std::string_view gameField) {
    const std::string dir = platform::cleanPath(trimWhiteSpace(gameField));
    // Emptiness is tested on the trimmed field and not on dir, so the outcome does not depend on
    // what cleanPath makes of an empty path.
    if (trimWhiteSpace(gameField).empty() || !member::validDir(dir)) return false;
    const member::guardResult guard = member::makeGuard(dir);
    return guard.ok() && member::inSpectreFamily(guard.guard.observed);
}

std::optional<std::string> proposedReplayDir(const std::string& pickedGame, std::string_view replayField) {
    // A Replays field with anything in it, even a single space, counts as filled and is left
    // alone.
    if (!replayField.empty()) return std::nullopt;
    const std::string replays = platform::joinPath(pickedGame, "Replays");
    if (!member::validDir(replays)) return std::nullopt;
    return replays;
}

// Nothing is written until the checks have passed. The folders are saved before the connection, so
// when the connection step fails the new folders stay on disk although no run starts.
std::optional<memberRunPlan> prepareMemberRun(const std::string& stateDir, const startFields& fields,
                                              const protectFunction& protect, memberView& view) {
    const std::string key(trimWhiteSpace(fields.key));
    const std::string tag(trimWhiteSpace(fields.hudTag));
    Result<memberStart> checked =
        prepareMemberUI(fields.player, key, tag, fields.launcher, member::Settings{fields.replayDir, fields.gameDir});
    if (!checked.ok()) {
        view.publish(checked.error().text());
        return std::nullopt;
    }
    // The folders and the guard come from the checked result and not from the raw fields, so the
    // run uses the values that passed. The replay folder comes first in the pair, as in the call
    // above.
    memberRunPlan plan{member::Settings{checked->ReplayDir, checked->GameDir}, std::move(checked->Guard),
                       memberConnection(fields.player, key, tag)};
    if (!member::saveSettings(stateDir, plan.folders).ok()) {
        view.publish("Cannot save folder settings. No upload.");
        return std::nullopt;
    }
    // An unticked box removes an earlier saved connection, so a key stored by a previous run does
    // not outlast the member's choice.
    const Status saved = fields.remember ? saveMemberConnection(stateDir, plan.connection, protect)
                                         : forgetMemberConnection(stateDir);
    if (!saved.ok()) {
        view.publish("Cannot update saved connection securely. No upload.");
        return std::nullopt;
    }
    return plan;
}

bool forgetLocalKey(const std::string& stateDir, memberView& view) {
    if (!forgetMemberConnection(stateDir).ok()) {
        view.publish("Could not remove local saved key.");
        return false;
    }
    view.publish("Local saved key removed. Battle history retained; site key not revoked.");
    return true;
}

// Destroying a joinable std::thread ends the process, hence the join. No stop is requested here,
// so without an earlier stopAndWait this blocks until the worker returns by itself.
memberRunner::~memberRunner() {
    if (thread_.joinable()) thread_.join();
}

void memberRunner::joinFinished() {
    // The test covers a runner that never started a thread and one whose thread was already
    // joined.
    if (thread_.joinable()) thread_.join();
}

// The thread owns its folder name and plan but holds the view and the context by reference, so
// both must outlive it.
bool memberRunner::start(const std::string& stateDir, memberRunPlan plan, memberView& view, workerContext& context) {
    viewRun run = view.begin();
    if (!run.started) return false;
    // The previous run has finished (begin succeeded), so its thread is at its very end.
    joinFinished();
    // Assigning to a std::thread that is still joinable ends the process, so the join above has to
    // come first.
    thread_ = std::thread([stateDir, plan = std::move(plan), stop = run.stop, &view, &context] {
        const std::string finalText = runMemberWorker(stateDir, plan.folders, plan.guard, plan.connection, *stop,
                                                      view.reporter(), &view, context);
        // Finish is the thread's last act: once the view reports the run as over, a join has only
        // the thread's return to wait for.
        view.finish(finalText);
    });
    return true;
}

// Blocks the calling thread. The stop request has to precede the wait, and the join covers the
// short stretch between finish and the thread's return. With no run active it passes straight
// through.
void memberRunner::stopAndWait(memberView& view) {
    view.requestStop();
    while (view.snapshot().Active) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    joinFinished();
}

}  // namespace cv::desktop
