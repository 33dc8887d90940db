// What the window shows and decides, without the window: the lines rendered from a view
// snapshot in both languages, the enable rules, the lock, and the start-up, start and forget
// steps against a real state folder.
#include "collector/desktop/member_gui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "base/rfc3339.h"
#include "collector/member/transport.h"
#include "collector/platform/local_time.h"
#include "desktop_fixture.h"

namespace cv::desktop {
namespace {

// Pads with a zero, so 5 gives "05", to build the expected dates and times below.
std::string twoDigits(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

// Polls every 50 ms, up to 300 times, so it gives up after about 15 seconds. The last call after
// the loop catches a condition that became true during the final sleep.
template <typename F>
bool waitFor(F done) {
    for (int i = 0; i < 300; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The window is built from this table, so a doubled or missing id would leave a control that
// cannot be addressed.
TEST(GuiTable, EveryRequiredIdOnceEditsLimitedOnlyTheKeyMasked) {
    std::set<int> ids;
    for (const controlRow& c : memberControls()) {
        // Rows with id 0 are never looked up, so any number of them may share it.
        if (c.id != 0) {
            EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " twice";
        }
        // Comparing the two conditions checks both directions: every edit field has a length
        // limit, and nothing else has one. The next line does the same for masking and the key
        // field.
        EXPECT_EQ(c.limit > 0, c.kind == controlKind::edit) << c.id;
        EXPECT_EQ(c.password, c.id == idKey) << c.id;
    }
    // Both ends of the range are included, so an id added inside it needs a row in the table.
    for (int id = kFirstRequiredId; id <= kLastRequiredId; ++id) EXPECT_TRUE(ids.count(id)) << id;
    EXPECT_TRUE(ids.count(idBanner));
    EXPECT_EQ(textColour(findControl(idBanner)->colour), kBannerText);
    for (int id : {idStatus, idServer, idLastBattle, idPending})
        EXPECT_EQ(textColour(findControl(id)->colour), kStatusText);
    EXPECT_EQ(textColour(findControl(idRemember)->colour), kLabelText);
}

// The stopping flag outranks the active one: a run that is winding down is still active but shows
// STOPPING.
TEST(GuiRender, StateWordAndStatusInBothLanguages) {
    struct row {
        bool active, stopping;
        const char* english;
        const char* greek;
    };
    for (const row& r : {row{false, false, "STOPPED", "ΣΕ ΠΑΥΣΗ"}, row{true, false, "RUNNING", "ΣΕ ΛΕΙΤΟΥΡΓΙΑ"},
                         row{true, true, "STOPPING", "ΤΕΡΜΑΤΙΣΜΟΣ"}}) {
        memberViewSnapshot s;
        s.Active = r.active;
        s.Stopping = r.stopping;
        // Two stored lines joined by " | ". They come out joined by " · ", while the wider "  |  "
        // in the expected text only separates the state word from the status.
        s.Status = "Stopped. Pending data retained. | Waiting for a new replay.";
        EXPECT_EQ(renderMemberView(s, false).status,
                  std::string(r.english) + "  |  Stopped. Pending data retained. · Waiting for a new readable replay.");
        EXPECT_EQ(
            renderMemberView(s, true).status,
            std::string(r.greek) +
                "  |  Η καταγραφή σταμάτησε. Τα εκκρεμή δεδομένα διατηρήθηκαν. · Αναμονή νέου αναγνώσιμου Replay.");
    }
}

TEST(GuiRender, ServerAndPendingLines) {
    struct row {
        const char* state;
        const char* english;
        const char* greek;
    };
    // States are matched exactly. "acknowledged" in lower case is unknown and reads the same as no
    // state at all, so a confirmation is not shown by mistake.
    for (const row& r : {row{"Acknowledged", "Upload acknowledged", "Επιβεβαιωμένη παραλαβή"},
                         row{"Offline", "Offline · will retry", "Χωρίς σύνδεση · θα γίνει επανάληψη"},
                         row{"Unconfirmed", "Upload unconfirmed", "Η αποστολή δεν επιβεβαιώθηκε"},
                         row{"Rate limited", "Rate limited · waiting", "Προσωρινό όριο · αναμονή"},
                         row{"", "Awaiting confirmation", "Αναμονή επιβεβαίωσης"},
                         row{"acknowledged", "Awaiting confirmation", "Αναμονή επιβεβαίωσης"}}) {
        EXPECT_EQ(serverLine(r.state, false), std::string("Server   ") + r.english);
        EXPECT_EQ(serverLine(r.state, true), std::string("Διακομιστής   ") + r.greek);
    }
    // -1 means that the number is not known yet and shows a dash; 0 is a real count and is
    // printed.
    EXPECT_EQ(pendingLine(-1, false), "Pending battle uploads   —");
    EXPECT_EQ(pendingLine(0, false), "Pending battle uploads   0");
    EXPECT_EQ(pendingLine(12, true), "Εκκρεμείς βασικές αποστολές   12");
}

TEST(GuiRender, LastBattleInLocalTimeRawWhenUnparsableNoneBeforeTheFirst) {
    // An empty argument means that no battle has been recorded in this run, which has its own
    // sentence in each language.
    EXPECT_EQ(lastBattleLine({}, false), "Last battle   Awaiting a battle in this run");
    EXPECT_EQ(lastBattleLine({}, true), "Τελευταία μάχη   Αναμονή καταγραφής σε αυτή την εκτέλεση");

    replay::Payload b;
    b.Session = "0123456789abcdef";
    b.Started = "2026-12-01T18:05:59Z";
    b.Kills = 3;
    b.Losses = 1;
    b.Result = "win";
    // The expected text is built with the same conversion to local time, so the test passes in any
    // time zone. Two hours ahead of UTC, for example, 18:05:59Z is expected as 20:05, with the
    // seconds dropped. Near midnight the date can move too, which is why it is taken from t and
    // not from the string.
    const platform::LocalTime t = platform::localTime(*parseRfc3339(b.Started));
    const std::string hm = twoDigits(t.hour) + ":" + twoDigits(t.minute);
    const std::string ymd = std::to_string(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day);
    const std::string dmy = twoDigits(t.day) + "/" + twoDigits(t.month) + "/" + std::to_string(t.year);
    EXPECT_EQ(lastBattleLine(b, false), "Last battle   " + ymd + " " + hm + " · 3 kills / 1 losses · local record");
    EXPECT_EQ(lastBattleLine(b, true),
              "Τελευταία μάχη   " + dmy + " " + hm + " · 3 καταρρίψεις / 1 απώλειες · τοπική καταγραφή");
    // Only the result changes here: "unknown" adds a remark at the end, while "win" above and
    // "loss" below add nothing.
    b.Result = "unknown";
    EXPECT_EQ(lastBattleLine(b, false),
              "Last battle   " + ymd + " " + hm + " · 3 kills / 1 losses · local record · Result unconfirmed");
    EXPECT_EQ(lastBattleLine(b, true),
              "Τελευταία μάχη   " + dmy + " " + hm +
                  " · 3 καταρρίψεις / 1 απώλειες · τοπική καταγραφή · Αποτέλεσμα ανεπιβεβαίωτο");
    // A start time that cannot be parsed is shown as it stands; the rest of the line is still
    // built as usual.
    b.Started = "yesterday evening";
    b.Result = "loss";
    EXPECT_EQ(lastBattleLine(b, false), "Last battle   yesterday evening · 3 kills / 1 losses · local record");
}

// Each entry starts with a time of eight characters and two spaces. These ten are kept and only
// the rest is translated. "short" has fewer than ten characters, so it passes through untouched,
// and the last entry gets no line break added.
TEST(GuiRender, LogKeepsTheTimeAndTranslatesEachLine) {
    const std::string log =
        "10:00:00  Starting local collector...\r\n"
        "short\r\n"
        "10:00:05  Battle 0123456789abcdef: accepted by site (stored).\r\n"
        "10:00:09  something nobody translates";
    EXPECT_EQ(renderLog(log, false),
              "10:00:00  Starting local collector...\r\n"
              "short\r\n"
              "10:00:05  Battle: upload acknowledged.\r\n"
              "10:00:09  Local activity updated.");
    EXPECT_EQ(renderLog(log, true),
              "10:00:00  Εκκίνηση τοπικής καταγραφής…\r\n"
              "short\r\n"
              "10:00:05  Battle: επιβεβαιωμένη παραλαβή.\r\n"
              "10:00:09  Ενημέρωση τοπικής δραστηριότητας.");
    EXPECT_EQ(renderLog("", false), "");
}

// The four flags are, in order: running, stopping, window closing, and build attested by the
// version file.
TEST(GuiEnable, RulesForEachState) {
    const enableInputs stopped{};
    const enableInputs running{true, false, false, false};
    const enableInputs stopping{true, true, false, false};
    const enableInputs closing{false, false, true, false};
    const enableInputs attested{false, false, false, true};
    // Settings and the buttons that act on them work only while nothing runs and the window is not
    // closing. An attested build does not lock any of these.
    for (int id : {idNickname, idKey, idSquadron, idGameDir, idReplayDir, idRemember, idStart, idForget, idBrowseGame,
                   idBrowseReplays}) {
        EXPECT_TRUE(controlEnabled(id, stopped)) << id;
        EXPECT_TRUE(controlEnabled(id, attested)) << id;
        EXPECT_FALSE(controlEnabled(id, running)) << id;
        EXPECT_FALSE(controlEnabled(id, closing)) << id;
    }
    EXPECT_TRUE(controlEnabled(idLauncher, stopped));
    // Once the version file has settled which build is installed, there is nothing left for the
    // user to confirm by hand.
    EXPECT_FALSE(controlEnabled(idLauncher, attested));
    EXPECT_FALSE(controlEnabled(idLauncher, running));
    EXPECT_FALSE(controlEnabled(idStop, stopped));
    EXPECT_TRUE(controlEnabled(idStop, running));
    // Stop works for a run that has not been told to stop yet, so it cannot be pressed twice for
    // the same run.
    EXPECT_FALSE(controlEnabled(idStop, stopping));
    for (const enableInputs& s : {stopped, running, stopping, closing}) {
        EXPECT_TRUE(controlEnabled(idLanguage, s));
        EXPECT_TRUE(controlEnabled(idOpenSite, s));
    }
}

TEST(GuiSite, PageIsTheGameSectionOfTheBuildSetting) {
    // The page is derived from the base address of the build, so a build made for another site
    // needs no second setting.
    EXPECT_EQ(memberSitePage(), std::string(member::siteBaseUrl()) + "/war-thunder-vantorium/");
}

// Keeps the state folder apart from the game folders made by the tests, so that listing state_
// shows only what the code under test has written there. The view refers to the clock, so clock_
// has to stay declared before view_.
class GuiFolder : public test::StateFolder {
protected:
    void SetUp() override {
        // The base class has to set up its folder first, because path() gives names inside it.
        test::StateFolder::SetUp();
        state_ = path("state");
        ASSERT_TRUE(platform::createDirs(state_).ok());
    }
    // A game folder with aces.exe, its Replays folder and, when given, a version file.
    std::string game(const std::string& name, std::string_view build) {
        const std::string g = path(name);
        write(platform::joinPath(g, "aces.exe"), "exe");
        EXPECT_TRUE(platform::createDirs(platform::joinPath(g, "Replays")).ok());
        // An empty build leaves the version file out, which stands for an installation whose
        // version cannot be read.
        if (!build.empty()) write(platform::joinPath(g, "version"), std::string(build) + "\n");
        return g;
    }
    // Returns the log entries without their times, since those come from the real clock and cannot
    // be predicted.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        const std::string log = view_.snapshot().Log;
        std::size_t pos = 0;
        while (pos < log.size()) {
            std::size_t end = log.find("\r\n", pos);
            if (end == std::string::npos) end = log.size();
            // Skips the ten characters of time and spacing, so every entry must have at least that
            // many. After the last entry, which has no line break, pos moves past the end and the
            // loop stops.
            out.push_back(log.substr(pos + 10, end - pos - 10));
            pos = end + 2;
        }
        return out;
    }
    // Key and tag carry extra white space on purpose, as after a careless paste; the tests below
    // expect it to be trimmed before validation. Remembering the key is off unless a test turns it
    // on.
    startFields fieldsFor(const std::string& g) const {
        return startFields{"Pilot", "  " + test::memberKey() + "\t", " -ABC- ", g, platform::joinPath(g, "Replays"), "",
                           false};
    }

    RealClock clock_;
    memberView view_{clock_};
    std::string state_;
};

// The second attempt is made while the first lock is held, and the third after its unlock function
// has been called, so only the holder decides the outcome.
TEST_F(GuiFolder, LockIsExclusiveUntilReleasedAndTheFileStays) {
    Result<unlockFunction> first = lockMemberApp(state_);
    ASSERT_TRUE(first.ok()) << first.error().text();
    Result<unlockFunction> second = lockMemberApp(state_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "member collector lock unavailable");
    (*first)();
    Result<unlockFunction> again = lockMemberApp(state_);
    EXPECT_TRUE(again.ok());
    // The file outlives the lock. Its presence therefore says nothing about whether the collector
    // is running; only trying to take the lock does.
    EXPECT_TRUE(platform::examine(platform::joinPath(state_, "member-app.lock")).ok());
    Result<unlockFunction> missing = lockMemberApp(path("no/such/folder"));
    ASSERT_FALSE(missing.ok());
    // A missing folder must not read like a lock held by someone else, or the user would look for
    // a second collector that does not exist.
    EXPECT_NE(missing.error().text(), "member collector lock unavailable");
}

// Spaces around the path are ignored, but the path must be absolute and the folder must have a
// version file naming an accepted build. A missing file counts as not attested, not as an error.
TEST_F(GuiFolder, BuildAttestedOnlyByAReviewedVersionFile) {
    EXPECT_TRUE(attestBuild(" " + game("wt", "2.63.0.13") + " "));
    EXPECT_FALSE(attestBuild(game("no-version", "")));
    EXPECT_FALSE(attestBuild(game("newer", "2.64.0.1")));
    EXPECT_FALSE(attestBuild(""));
    EXPECT_FALSE(attestBuild("relative/folder"));
}

TEST_F(GuiFolder, ReplaysProposedOnlyIntoAnEmptyField) {
    const std::string g = game("wt", "2.63.0.13");
    // A proposal needs an empty field and an existing Replays folder. No value means that the
    // field is to be left alone, so a folder typed by the user is not overwritten.
    EXPECT_EQ(proposedReplayDir(g, ""), platform::joinPath(g, "Replays"));
    EXPECT_EQ(proposedReplayDir(g, "D:/elsewhere"), std::nullopt);
    EXPECT_EQ(proposedReplayDir(path("nothing-here"), ""), std::nullopt);
}

// Three starts against the same state folder: everything readable, both files broken, and no saved
// key.
TEST_F(GuiFolder, StartupLoadsSavedFoldersAndKeyElseSaysWhy) {
    const std::string g = game("wt", "2.63.0.13");
    ASSERT_TRUE(member::saveSettings(state_, member::Settings{platform::joinPath(g, "Replays"), g}).ok());
    ASSERT_TRUE(
        saveMemberConnection(state_, memberConnection("Pilot", test::memberKey(), "-ABC-"), test::fakeProtect).ok());
    startupFields f = loadStartupFields(state_, path("appdata"), {}, test::fakeUnprotect, view_);
    EXPECT_EQ(f.folders.GameDir, g);
    ASSERT_TRUE(f.saved.has_value());
    EXPECT_EQ(f.saved->Player, "Pilot");
    EXPECT_EQ(f.saved->HUDTag, "-ABC-");
    // The whole log is compared, so a clean start adds this one hint and no warning.
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Enter or check your settings, then Start collector. Collector "
                                                   "makes no requests before Start."});

    // A broken settings file and a key the service refuses: both said, neither fatal.
    write(platform::joinPath(state_, "settings.json"), "{not json");
    write(platform::joinPath(state_, std::string(kConnectionFile)), "not sealed by the service");
    // A new view for each start, so that a message from the previous one cannot satisfy the search
    // or spoil it.
    memberView fresh(clock_);
    f = loadStartupFields(state_, path("appdata"), {}, test::fakeUnprotect, fresh);
    EXPECT_FALSE(f.saved.has_value());
    // After a settings file that cannot be read, the folder field starts empty, not with part of
    // the old content.
    EXPECT_EQ(f.folders.GameDir, "");
    EXPECT_NE(fresh.snapshot().Log.find("Saved paths unavailable. Choose folders again."), std::string::npos);
    EXPECT_NE(fresh.snapshot().Log.find("Saved key could not be opened; enter a new key or forget it."),
              std::string::npos);

    // No saved key at all is silent.
    ASSERT_TRUE(forgetMemberConnection(state_).ok());
    memberView quiet(clock_);
    f = loadStartupFields(state_, path("appdata"), {}, test::fakeUnprotect, quiet);
    // The settings file is still broken at this point and may be reported, so only the absence of
    // a message about the key is checked.
    EXPECT_EQ(quiet.snapshot().Log.find("Saved key"), std::string::npos);
}

// Both refusals come before the first write. The fields are wrong in one place each: first an
// empty nickname with an accepted game, then a good connection with a game version that is not
// accepted.
TEST_F(GuiFolder, RefusedStartWritesNothing) {
    startFields f = fieldsFor(game("wt", "2.63.0.13"));
    f.player = "";
    EXPECT_FALSE(prepareMemberRun(state_, f, test::fakeProtect, view_).has_value());
    EXPECT_EQ(view_.snapshot().Status, "Check exact nickname, member key and optional squadron tag.");
    EXPECT_EQ(allFiles(state_).size(), 0u);

    f = fieldsFor(game("newer", "2.64.0.1"));
    EXPECT_FALSE(prepareMemberRun(state_, f, test::fakeProtect, view_).has_value());
    EXPECT_EQ(view_.snapshot().Status, "Game installation/build held: unreviewed game version");
    EXPECT_EQ(allFiles(state_).size(), 0u);
}

// Goes through three starts with the same fields, changing only whether the key is remembered and
// whether protection works.
TEST_F(GuiFolder, StartSavesFoldersAndTheKeyOnlyWhenAsked) {
    const std::string g = game("wt", "2.63.0.13");
    startFields f = fieldsFor(g);
    f.remember = true;
    std::optional<memberRunPlan> plan = prepareMemberRun(state_, f, test::fakeProtect, view_);
    ASSERT_TRUE(plan.has_value()) << view_.snapshot().Status;
    EXPECT_EQ(plan->connection, memberConnection("Pilot", test::memberKey(), "-ABC-")) << "key and tag trimmed";
    // The build comes from the version file, without the line feed that ends it there.
    EXPECT_EQ(plan->guard.memberBuild, "2.63.0.13");
    EXPECT_EQ(member::loadSettings(state_)->GameDir, g);
    Result<memberConnection> saved = loadMemberConnection(state_, test::fakeUnprotect);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->Key, test::memberKey());

    // Unticked: the saved key goes, the run still starts.
    f.remember = false;
    EXPECT_TRUE(prepareMemberRun(state_, f, test::fakeProtect, view_).has_value());
    // Starting with the box unticked also deletes a key saved earlier, so clearing the box is
    // enough to take it off the machine.
    EXPECT_TRUE(loadMemberConnection(state_, test::fakeUnprotect).error().notExist());

    // A protection service that fails stops the start after the folders were saved.
    f.remember = true;
    auto refusing = [](std::span<const std::uint8_t>) -> Result<std::vector<std::uint8_t>> {
        return Error("Windows credential protection unavailable");
    };
    // Asking to remember the key makes saving it part of the start: when that fails there is no
    // plan, and so nothing to run, instead of a run without the saved key.
    EXPECT_FALSE(prepareMemberRun(state_, f, refusing, view_).has_value());
    EXPECT_EQ(view_.snapshot().Status, "Cannot update saved connection securely. No upload.");
}

// The status also says what forgetting does not do: the key stays valid on the site, and the
// battle history stays on disk.
TEST_F(GuiFolder, ForgetRemovesTheSavedKeyAndSaysSo) {
    ASSERT_TRUE(saveMemberConnection(state_, memberConnection("Pilot", test::memberKey(), ""), test::fakeProtect).ok());
    EXPECT_TRUE(forgetLocalKey(state_, view_));
    EXPECT_EQ(view_.snapshot().Status, "Local saved key removed. Battle history retained; site key not revoked.");
    EXPECT_TRUE(forgetLocalKey(state_, view_)) << "nothing saved is not a failure";
}

// Runs a real worker thread from a prepared plan, then stops it and starts it again with the same
// runner, plan and view.
TEST_F(GuiFolder, RunnerRunsOneWorkerAndReturnsItsFinalText) {
    const std::string g = game("wt", "2.63.0.13");
    std::optional<memberRunPlan> plan = prepareMemberRun(state_, fieldsFor(g), test::fakeProtect, view_);
    ASSERT_TRUE(plan.has_value());
    // Nothing is tracked, so the worker makes no request; the address is never used.
    workerContext context{clock_, workerSite{"https://localhost:9", "", seconds(2)}, member::workerParts{}};
    // Declared after the plan and the context, so it is destroyed before them if an assertion ends
    // the test early.
    memberRunner runner;
    ASSERT_TRUE(runner.start(state_, *plan, view_, context));
    EXPECT_FALSE(runner.start(state_, *plan, view_, context)) << "a second run while one is active";
    // The count is unknown until the worker has reported one, so reaching 0 shows that it is
    // really at work before it is stopped. If it never gets there, the log is printed with the
    // failure.
    ASSERT_TRUE(waitFor([&] { return view_.snapshot().Pending == 0; })) << view_.snapshot().Log;
    // Returns once the worker has ended, so the snapshot taken next is final and needs no further
    // waiting.
    runner.stopAndWait(view_);
    const memberViewSnapshot s = view_.snapshot();
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(s.Status, "Stopped. Pending data retained.");
    // Started again after the first run ended.
    ASSERT_TRUE(runner.start(state_, *plan, view_, context));
    // Stops right after starting, without waiting for a first pass; even then the final text has
    // to be the same.
    runner.stopAndWait(view_);
    EXPECT_EQ(view_.snapshot().Status, "Stopped. Pending data retained.");
}

}  // namespace
}  // namespace cv::desktop
