// What the main window shows and decides, without the window: its control table, colours and
// texts, the lines rendered from a view snapshot, the enable rules, and the start, forget and
// start-up steps that read and write the member's files. The Win32 shell
// (member_gui_windows_win32.cpp) only moves these between the controls and the view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "collector/desktop/member_credentials.h"
#include "collector/desktop/member_ui.h"
#include "collector/desktop/member_worker.h"
#include "collector/member/settings.h"
#include "collector/replay/candidate.h"

namespace cv::desktop {

// --- the window ------------------------------------------------------------------------------

inline constexpr std::string_view kWindowClass = "CVWTMemberDesktop";
inline constexpr std::string_view kWindowTitle = "CORVANTIS | War Thunder Collector 0.0.7.51";
inline constexpr std::string_view kAlertTitle = "CORVANTIS Collector";
inline constexpr int kClientWidth = 780;
inline constexpr int kClientHeight = 650;
inline constexpr unsigned kRefreshTimer = 1;
inline constexpr unsigned kRefreshMillis = 250;
inline constexpr std::string_view kLockFileName = "member-app.lock";
// The site's game section, after the build setting's base URL.
inline constexpr std::string_view kSiteGamePath = "/war-thunder-vantorium/";

// Start-up failures, each shown in an error box before the program ends.
inline constexpr std::string_view kAlertStateFolder = "Cannot open application data folder.";
inline constexpr std::string_view kAlertLocked =
    "Another member collector is running or the local lock is unavailable.";
inline constexpr std::string_view kAlertRegister = "Cannot register application window.";
inline constexpr std::string_view kAlertWindow = "Cannot create application window.";
inline constexpr std::string_view kAlertControls = "Cannot create application controls.";
inline constexpr std::string_view kAlertTimer = "Cannot start status timer.";

// Control ids.
enum memberControlId : int {
    idNickname = 101,
    idKey = 102,
    idSquadron = 103,
    idGameDir = 104,
    idReplayDir = 105,
    idLauncher = 106,
    idRemember = 107,
    idStart = 108,
    idStop = 109,
    idForget = 110,
    idBrowseGame = 111,
    idBrowseReplays = 112,
    idOpenSite = 113,
    idStatus = 114,
    idLog = 115,
    idLanguage = 116,
    idServer = 117,
    idLastBattle = 118,
    idPending = 119,
    idBanner = 120,
};
inline constexpr int kFirstRequiredId = 101;
inline constexpr int kLastRequiredId = 119;

enum class controlKind {
    label,     // static text that follows the language (no id) or a status line (with id)
    edit,      // single-line edit field with a border
    log,       // multi-line, read-only edit with a vertical scroll bar and a border
    button,    // push button
    checkBox,  // automatic check box
};

// The colour a control's text is drawn in.
enum class colourRole { label, banner, status, field };

struct rgb {
    std::uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};
inline constexpr rgb kWindowBackground{16, 26, 38};
inline constexpr rgb kFieldBackground{28, 43, 60};
inline constexpr rgb kFieldText{208, 223, 241};
inline constexpr rgb kBannerText{229, 199, 135};
inline constexpr rgb kStatusText{152, 218, 242};
inline constexpr rgb kLabelText{211, 225, 239};

struct controlRow {
    int id;  // 0: a label without id
    controlKind kind;
    int left, top, width, height;
    std::string_view english;
    std::string_view greek;
    int limit;  // edit fields: length limit in UTF-16 units; 0 otherwise
    bool password;
    colourRole colour;
};

// Every control in creation order, which is also the tab order.
std::span<const controlRow> memberControls();
const controlRow* findControl(int id);
rgb textColour(colourRole role);

// --- what a refresh shows ----------------------------------------------------------------------

struct memberScreen {
    std::string status;      // 114
    std::string server;      // 117
    std::string lastBattle;  // 118
    std::string pending;     // 119
    std::string log;         // 115, lines joined with "\r\n"
};
memberScreen renderMemberView(const memberViewSnapshot& snapshot, bool greek);
std::string runStateWord(const memberViewSnapshot& snapshot, bool greek);
std::string serverLine(std::string_view server, bool greek);
std::string lastBattleLine(const replay::Payload& battle, bool greek);
std::string pendingLine(std::int64_t pending, bool greek);
std::string renderLog(std::string_view log, bool greek);

// The window's state as far as the enable rules need it.
struct enableInputs {
    bool active = false;
    bool stopping = false;
    bool closing = false;
    bool buildAttested = false;
};
bool controlEnabled(int id, const enableInputs& state);

// The site's game section page opened by "Open CORVANTIS".
std::string memberSitePage();

// --- the single-instance lock --------------------------------------------------------------

// Holds "member-app.lock" in the state folder exclusively (1 byte at offset 0) and gives the
// function that releases it. Errors: "member collector lock unavailable" when another process
// holds it; the open error otherwise.
using unlockFunction = std::function<void()>;
Result<unlockFunction> lockMemberApp(const std::string& stateDir);

// --- start-up, start, forget ---------------------------------------------------------------

// What start-up puts into the fields: folders (saved or proposed) and the saved connection.
struct startupFields {
    member::Settings folders;
    std::optional<memberConnection> saved;  // ticks "Remember key" when present
};
// Loads the folder settings and the saved connection, publishing what the member should know
// ("Saved paths unavailable. Choose folders again.", "Saved key could not be opened; enter a new
// key or forget it."), then the welcome line.
startupFields loadStartupFields(const std::string& stateDir, std::string_view localAppData,
                                const std::vector<std::string>& installRoots, const protectFunction& unprotect,
                                memberView& view);

// Whether the game folder's version files prove a 2.63.0.x build.
bool attestBuild(std::string_view gameField);

// After a game folder was picked: its "Replays" subfolder when the Replays field is empty and
// the subfolder is a real folder.
std::optional<std::string> proposedReplayDir(const std::string& pickedGame, std::string_view replayField);

// The fields as the member left them when selecting Start.
struct startFields {
    std::string player, key, hudTag, gameDir, replayDir, launcher;
    bool remember = false;
};
// What a run starts with once the start checks, the folder settings and the connection passed.
struct memberRunPlan {
    member::Settings folders;
    member::gameGuard guard;
    memberConnection connection;
};
// Start steps 2-5: nickname as typed, key and tag trimmed; the start checks; the folder pair
// saved; the connection saved (box ticked) or forgotten. A failure is published to the view and
// given back as nullopt; nothing else is written.
std::optional<memberRunPlan> prepareMemberRun(const std::string& stateDir, const startFields& fields,
                                              const protectFunction& protect, memberView& view);

// "Forget local key": true when the saved connection is gone and the fields are to be cleared.
bool forgetLocalKey(const std::string& stateDir, memberView& view);

// One worker thread per run: begin of the view, runMemberWorker on its own thread, finish with
// its final text. The thread is joined once the view says the run is over.
class memberRunner {
public:
    memberRunner() = default;
    ~memberRunner();
    memberRunner(const memberRunner&) = delete;
    memberRunner& operator=(const memberRunner&) = delete;

    // False when a run is already active (nothing started).
    bool start(const std::string& stateDir, memberRunPlan plan, memberView& view, workerContext& context);
    // Asks the run to stop and waits, polling the view every 50 ms, until it has finished.
    void stopAndWait(memberView& view);

private:
    void joinFinished();
    std::thread thread_;
};

}  // namespace cv::desktop
