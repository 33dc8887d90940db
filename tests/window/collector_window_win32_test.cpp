// collector.exe driven from outside under a real display: its window found by class, every
// control read back against the layout the member is promised, both languages, the start
// checks, keyboard use, a full start and stop, the saved key, the single-instance lock, and a
// picture of the window in English and in Greek.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/window/window_support_win32.h"

#ifndef CV_COLLECTOR_EXE
#error "CV_COLLECTOR_EXE must name collector.exe"
#endif
#ifndef CV_SCREENSHOT_DIR
#error "CV_SCREENSHOT_DIR must name the folder for the screenshots"
#endif

namespace cv::window {
namespace {

namespace fs = std::filesystem;

// The name is searched together with a process id, which tells the main window from the program's
// dialogs. The second-instance test also uses it to prove that no such window was made.
const wchar_t* const kClass = L"CVWTMemberDesktop";

// A log row is a Windows Edit control too, but it gets its own kind because it must be multi-line
// and read-only, where the input fields must be single-line with a length limit.
enum class kind { label, edit, log, button, checkBox };

// One promised control. Positions and sizes are client pixels at 96 dots per inch, and the scaling
// test multiplies them by the display's factor.
struct expected {
    // Several labels share id 0, so an id cannot pick out a row. Rows are therefore matched to
    // controls by position.
    int id;  // 0: no id
    kind k;
    int left, top, width, height;
    // A null text means the layout loops skip the caption, because that line shows live status and
    // is checked by id further on. Edit and log rows hold empty strings that those loops do not
    // compare.
    const char* english;
    const char* greek;
    // Largest number of characters the field accepts. It is compared for edit rows, and the other
    // kinds leave it 0.
    int limit;
};

// The layout as the member is promised it, written out independently of the program's table.
const std::vector<expected>& layout() {
    // Row order matters as much as content: row i is compared with the i-th child window, so a row
    // added or moved here without the same change in the program shifts the comparisons after it.
    // Being static, the table is built once and the returned reference stays valid.
    static const std::vector<expected> table = {
        {120, kind::label, 20, 12, 620, 24, "CORVANTIS  /  WAR THUNDER VANTORIUM",
         "CORVANTIS  /  WAR THUNDER VANTORIUM", 0},
        {116, kind::button, 680, 10, 75, 26, "ΕΛ", "EN", 0},
        {0, kind::label, 20, 38, 740, 24, "Private preview · Local Air Arcade and Air Realistic observations",
         "Ιδιωτική προεπισκόπηση · Τοπικές καταγραφές Air Arcade και Air Realistic", 0},
        {0, kind::label, 20, 74, 210, 24, "War Thunder nickname", "Όνομα παίκτη War Thunder", 0},
        {101, kind::edit, 235, 70, 520, 27, "", "", 191},
        {0, kind::label, 20, 108, 210, 24, "Member device key", "Κλειδί συσκευής", 0},
        {102, kind::edit, 235, 104, 520, 27, "", "", 100},
        {0, kind::label, 20, 142, 210, 24, "Squadron tag (optional)", "Σήμα μοίρας (προαιρετικό)", 0},
        {103, kind::edit, 235, 138, 230, 27, "", "", 18},
        {0, kind::label, 480, 142, 260, 24, "Example  -TAG-", "Παράδειγμα  -TAG-", 0},
        {0, kind::label, 20, 176, 210, 24, "War Thunder install folder", "Φάκελος War Thunder", 0},
        {104, kind::edit, 235, 172, 425, 27, "", "", 2048},
        {111, kind::button, 670, 172, 85, 27, "Browse…", "Επιλογή…", 0},
        {0, kind::label, 20, 210, 210, 24, "Replays folder", "Φάκελος Replay", 0},
        {105, kind::edit, 235, 206, 425, 27, "", "", 2048},
        {112, kind::button, 670, 206, 85, 27, "Browse…", "Επιλογή…", 0},
        {0, kind::label, 20, 244, 210, 24, "Launcher version (if needed)", "Έκδοση launcher (αν χρειαστεί)", 0},
        {106, kind::edit, 235, 240, 190, 27, "", "", 32},
        {0, kind::label, 440, 244, 315, 24, "Compatible versions  2.63.0.x", "Συμβατές εκδόσεις  2.63.0.x", 0},
        {107, kind::checkBox, 235, 278, 520, 25, "Remember key securely for this Windows user",
         "Ασφαλής αποθήκευση κλειδιού για αυτόν τον χρήστη", 0},
        {108, kind::button, 20, 316, 160, 34, "Start collector", "Έναρξη", 0},
        {109, kind::button, 190, 316, 150, 34, "Stop safely", "Διακοπή", 0},
        {110, kind::button, 350, 316, 170, 34, "Forget local key", "Διαγραφή τοπικού κλειδιού", 0},
        {113, kind::button, 530, 316, 225, 34, "Open CORVANTIS", "Άνοιγμα CORVANTIS", 0},
        {114, kind::label, 20, 364, 735, 34, nullptr, nullptr, 0},
        {117, kind::label, 20, 402, 735, 23, nullptr, nullptr, 0},
        {118, kind::label, 20, 427, 735, 23, nullptr, nullptr, 0},
        {119, kind::label, 20, 452, 735, 23, nullptr, nullptr, 0},
        {0, kind::label, 20, 490, 730, 24, "Activity · Local view", "Δραστηριότητα · Τοπική προβολή", 0},
        {115, kind::log, 20, 516, 735, 115, "", "", 0},
    };
    return table;
}

// A 10-character prefix and 64 hex digits make 74 characters, which fits the key field's limit of
// 100. The run test searches the protected file for the first 16 of those digits as a separate
// literal, so change both together.
const char* const kKey = "cvwtmk.42.5f3c0e9a17b24d68a1c9e07f3b5d2a64e8c1f0b9d7a3e5c2b4f6a8d0e1c3b5a7";

// Gives a test its own temporary root with an application data folder inside, so saved settings
// and keys do not leak from one test to the next. Instances launched within one test share that
// folder, which the saved-key and second-instance tests depend on.
class CollectorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers make the folder name, so runs at the same time do not meet in one
        // folder.
        root_ = fs::temp_directory_path() / ("cv-window-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(root_ / "appdata");
        // CV_WINDOW_TEST_COLLECTOR names another collector.exe to check, e.g. the packaged one.
        const char* other = std::getenv("CV_WINDOW_TEST_COLLECTOR");
        // An empty variable counts as unset. That also keeps the front() call below off an empty
        // override string.
        const std::string exe = other != nullptr && *other != '\0' ? other : CV_COLLECTOR_EXE;
        // A leading slash marks a path of the host system, which has to be converted before
        // Windows calls can use it. Other paths are just widened.
        exe_ = exe.front() == '/' ? hostPath(exe) : wide(exe);
    }
    void TearDown() override {
        // The error_code overload does not throw, so a file still held open leaves the folder
        // behind instead of failing the test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path appData() const { return root_ / "appdata"; }
    fs::path stateDir() const { return appData() / "CORVANTIS" / "WarThunderVantorium"; }

    // A game folder whose version file names a 2.63.0.x build, with its Replays folder.
    fs::path makeGame() const {
        const fs::path game = root_ / "War Thunder";
        // Creates the game folder and its Replays folder in one call, so the files written next
        // have a place to go.
        fs::create_directories(game / "Replays");
        std::ofstream(game / "aces.exe", std::ios::binary) << "MZ stand-in";
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a test points the collector at the folder.
        std::ofstream(game / "version", std::ios::binary) << "2.63.0.13\n";
        return game;
    }

    // Does not report a failed start itself. Tests notice one through started() or through a
    // window that is not found.
    std::unique_ptr<collectorProcess> launch() const { return std::make_unique<collectorProcess>(exe_, appData()); }

    // Works for controls with their own id. The labels with id 0 have to be reached through
    // childrenOf and their position.
    static HWND control(HWND main, int id) { return GetDlgItem(main, id); }

    // The click is sent, so this returns once the program has handled it, or gives up after 5
    // seconds or when the program hangs. The outcome is dropped, so callers check the effect. A
    // button that opens a modal dialog needs a posted message instead.
    static void click(HWND main, int id) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(control(main, id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    }

    static bool textBecomes(HWND h, const std::string& want, DWORD millis = 5000) {
        return waitUntil([&] { return textOf(h) == want; }, millis);
    }

    // Log lines are separated by CR LF: "a\r\nb" gives "b", and text without a break is returned
    // whole. Callers cut the 10-character time stamp with substr(10), which throws if the line is
    // shorter than that.
    static std::string lastLogLine(HWND main) {
        const std::string log = textOf(control(main, 115));
        const std::size_t cut = log.rfind("\r\n");
        return cut == std::string::npos ? log : log.substr(cut + 2);
    }

    static void shoot(HWND main, const std::string& name) {
        const fs::path shots(hostPath(CV_SCREENSHOT_DIR));
        fs::create_directories(shots);
        Sleep(600);  // let the last texts paint
        // Invalidates the window with its child controls, so the picture does not show leftovers
        // of an earlier language.
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        // The window belongs to another process, which does its own painting, so it gets time
        // before the pixels are read.
        Sleep(300);
        // Not an ASSERT: a picture that cannot be saved fails the test but lets the remaining
        // checks run.
        EXPECT_TRUE(saveClientPng(main, shots / wide(name))) << name;
    }

    fs::path root_;
    // Kept wide because the resource and version calls take it directly, besides the process
    // launch.
    std::wstring exe_;
};

// Order counts here: the layout, tab order and status lines are read in the untouched English
// state, then the language is switched to Greek and back.
TEST_F(CollectorWindow, MatchesTheLayoutInEnglishAndGreek) {
    auto app = launch();
    ASSERT_TRUE(app->started());
    HWND main = findWindowOf(app->pid(), kClass, 30000);
    ASSERT_NE(main, nullptr) << "no CVWTMemberDesktop window";

    EXPECT_EQ(textOf(main), "CORVANTIS | War Thunder Collector 0.0.7.51");
    RECT client{};
    GetClientRect(main, &client);
    // The table fits inside this area: the widest label ends at 20 + 740 = 760 of 780, and the log
    // ends at 516 + 115 = 631 of 650.
    EXPECT_EQ(client.right, 780);
    EXPECT_EQ(client.bottom, 650);
    const LONG style = GetWindowLongW(main, GWL_STYLE);
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so it needs a full comparison. A
    // non-zero test would also pass for a window with just a border.
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "the window must not be resizable";

    // Controls in creation order, which is the tab order.
    const std::vector<HWND> children = childrenOf(main);
    // Must be an ASSERT: the loops below index the table by child position, and extra children
    // would read past its end.
    ASSERT_EQ(children.size(), layout().size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        const expected& want = layout()[i];
        HWND h = children[i];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(want.id));
        EXPECT_EQ(GetDlgCtrlID(h), want.id);
        const RECT r = placeOf(h);
        EXPECT_EQ(r.left, want.left);
        EXPECT_EQ(r.top, want.top);
        EXPECT_EQ(r.right - r.left, want.width);
        EXPECT_EQ(r.bottom - r.top, want.height);
        EXPECT_TRUE(IsWindowVisible(h));
        const LONG s = GetWindowLongW(h, GWL_STYLE);
        // The edit control takes WS_BORDER out of its style and draws the border itself, so the
        // border is looked for on the screen: its left edge is neither field nor background.
        const COLORREF edge = clientPixel(main, want.left, want.top + want.height / 2);
        // These are the window background and the field background, the same colours checked after
        // the screenshot. For the nickname field the sample is at x 235, y 70 + 27 / 2 = 83, on
        // its left edge halfway down.
        const bool bordered = edge != RGB(16, 26, 38) && edge != RGB(28, 43, 60);
        const std::wstring cls = classOf(h);
        switch (want.k) {
            // Window class names are not case-sensitive in Windows, so the comparison ignores case
            // here and below.
            case kind::label: EXPECT_EQ(_wcsicmp(cls.c_str(), L"Static"), 0); break;
            case kind::edit:
                EXPECT_EQ(_wcsicmp(cls.c_str(), L"Edit"), 0);
                EXPECT_TRUE(bordered);
                EXPECT_TRUE(s & WS_TABSTOP);
                EXPECT_TRUE(s & ES_AUTOHSCROLL);
                EXPECT_FALSE(s & ES_MULTILINE);
                EXPECT_EQ(SendMessageW(h, EM_GETLIMITTEXT, 0, 0), want.limit);
                // Both sides are booleans, so this fails if the key is shown in clear and also if
                // another field is masked.
                EXPECT_EQ(SendMessageW(h, EM_GETPASSWORDCHAR, 0, 0) != 0, want.id == 102) << "masked only the key";
                // Holds because the application data folder is new, so there are no saved settings
                // to load.
                EXPECT_EQ(textOf(h), "");
                break;
            case kind::log:
                EXPECT_EQ(_wcsicmp(cls.c_str(), L"Edit"), 0);
                EXPECT_TRUE(s & ES_MULTILINE);
                EXPECT_TRUE(s & ES_READONLY);
                EXPECT_TRUE(s & WS_VSCROLL);
                EXPECT_TRUE(bordered);
                break;
            case kind::button:
                EXPECT_EQ(_wcsicmp(cls.c_str(), L"Button"), 0);
                // The button type is a number in the low bits, not a set of flags, and
                // BS_PUSHBUTTON is 0. It has to be masked and compared for equality, since testing
                // a bit would prove nothing.
                EXPECT_EQ(s & BS_TYPEMASK, BS_PUSHBUTTON);
                EXPECT_TRUE(s & WS_TABSTOP);
                break;
            case kind::checkBox:
                EXPECT_EQ(_wcsicmp(cls.c_str(), L"Button"), 0);
                // An automatic check box toggles itself when clicked, which the saved-key test
                // relies on when it clicks this one and reads its state.
                EXPECT_EQ(s & BS_TYPEMASK, BS_AUTOCHECKBOX);
                EXPECT_TRUE(s & WS_TABSTOP);
                EXPECT_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_UNCHECKED);
                break;
        }
        // Edit fields were already checked to be empty, and the log holds a time-stamped line that
        // is examined separately below.
        if (want.english != nullptr && want.k != kind::edit && want.k != kind::log) {
            EXPECT_EQ(textOf(h), want.english);
        }
        // Stopped: everything enabled but "Stop safely".
        EXPECT_EQ(IsWindowEnabled(h) != 0, want.id != 109);
    }

    // Tab walks the fields, the check box and the buttons in the table's order.
    const std::vector<int> tabOrder = {116, 101, 102, 103, 104, 111, 105, 112, 106, 107, 108, 110, 113, 115};
    // Compares neighbouring pairs, so 14 ids give 13 checks and the wrap from last to first is not
    // tested. Id 109 is absent from the list because GetNextDlgTabItem skips disabled controls and
    // "Stop safely" is disabled while stopped.
    for (std::size_t i = 0; i + 1 < tabOrder.size(); ++i) {
        EXPECT_EQ(GetNextDlgTabItem(main, control(main, tabOrder[i]), FALSE), control(main, tabOrder[i + 1]))
            << "after " << tabOrder[i];
    }

    // The read-only lines before any run.
    EXPECT_EQ(textOf(control(main, 114)), "STOPPED  |  Check your settings, then select Start collector.");
    EXPECT_EQ(textOf(control(main, 117)), "Server   Awaiting confirmation");
    EXPECT_EQ(textOf(control(main, 118)), "Last battle   Awaiting a battle in this run");
    EXPECT_EQ(textOf(control(main, 119)), "Pending battle uploads   —");
    const std::string line = lastLogLine(main);
    // Guards the substr calls below, which throw when they start past the end of the line.
    ASSERT_GE(line.size(), 10u);
    // Checks the shape of the stamp without knowing the time: in "12:34:56  Check" the characters
    // at 2 and 5 are colons and those at 8 and 9 are spaces, which join to "::  ".
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 2), "::  ") << line;
    EXPECT_EQ(line.substr(10), "Check your settings, then select Start collector.");

    shoot(main, "collector-en.png");
    // The colours as painted: window background, a field, the banner's and the labels' text.
    EXPECT_EQ(clientPixel(main, 5, 5), RGB(16, 26, 38));
    // The point lies in the nickname field, which spans x 235 to 755 and y 70 to 97, near its
    // right end.
    EXPECT_EQ(clientPixel(main, 700, 84), RGB(28, 43, 60)) << "nickname field background";
    EXPECT_EQ(clientPixel(main, 700, 580), RGB(28, 43, 60)) << "log background";

    click(main, 116);
    // The button names the language it would switch to, so "EN" means the window is now Greek.
    // Waiting for it comes first because the comparisons below read each text once, without
    // retrying.
    ASSERT_TRUE(textBecomes(control(main, 116), "EN"));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const expected& want = layout()[i];
        if (want.greek != nullptr && want.k != kind::edit && want.k != kind::log) {
            EXPECT_EQ(textOf(children[i]), want.greek) << "control " << i;
        }
    }
    EXPECT_EQ(textOf(control(main, 114)), "ΣΕ ΠΑΥΣΗ  |  Έλεγξε τις ρυθμίσεις και επίλεξε Έναρξη.");
    EXPECT_EQ(textOf(control(main, 117)), "Διακομιστής   Αναμονή επιβεβαίωσης");
    EXPECT_EQ(textOf(control(main, 118)), "Τελευταία μάχη   Αναμονή καταγραφής σε αυτή την εκτέλεση");
    EXPECT_EQ(textOf(control(main, 119)), "Εκκρεμείς βασικές αποστολές   —");
    // The newest log line must be in the new language too. Its stamp is cut off as before.
    EXPECT_EQ(lastLogLine(main).substr(10), "Έλεγξε τις ρυθμίσεις και επίλεξε Έναρξη.");
    shoot(main, "collector-el.png");

    // A second click must bring English back, which shows that the button toggles rather than
    // switching one way.
    click(main, 116);
    ASSERT_TRUE(textBecomes(control(main, 116), "ΕΛ"));
    EXPECT_EQ(textOf(control(main, 108)), "Start collector");

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(app->wait(15000), 0u);
}

// Reads the resource with id 1 of the given type. Resource data carries no terminating zero, so
// the length comes from SizeofResource. The bytes are copied, so the string outlives FreeLibrary,
// and a missing resource gives an empty string in which the searches then fail.
std::string resourceText(HMODULE module, LPCWSTR type) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    return bytes == nullptr ? std::string() : std::string(bytes, SizeofResource(module, found));
}

std::string versionString(const std::vector<char>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return {};
    return narrow(std::wstring(value, length - 1));
}

TEST_F(CollectorWindow, ProgramCarriesIconManifestAndVersion) {
    // Loaded as data, so the program's code does not run and its resources can be read without
    // starting a collector.
    HMODULE module = LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr) << "no icon";
    const std::string manifest = resourceText(module, RT_MANIFEST);
    // These are plain substring searches over the manifest's raw text, so quotes and spelling must
    // match exactly.
    for (const char* needle : {"Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"", "PerMonitorV2",
                               ">UTF-8</activeCodePage>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "asInvoker"}) {
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    }
    FreeLibrary(module);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe_.c_str(), &ignored);
    // A size of 0 means there is no version resource, and the calls below need a real buffer.
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe_.c_str(), 0, size, info.data()));
    EXPECT_EQ(versionString(info, L"ProductName"), "CORVANTIS War Thunder Collector");
    EXPECT_EQ(versionString(info, L"ProductVersion"), "0.0.7.51");
    EXPECT_EQ(versionString(info, L"OriginalFilename"), "collector.exe");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, (7u << 16) | 51u);
}

TEST_F(CollectorWindow, BadKeyIsRefusedByEnterAndEscIsHarmless) {
    auto app = launch();
    HWND main = findWindowOf(app->pid(), kClass, 30000);
    ASSERT_NE(main, nullptr);
    const fs::path game = makeGame();
    setText(control(main, 101), "Pilot");
    // The nickname and both folders are filled with usable values, so the malformed key is what
    // the start has to refuse.
    setText(control(main, 102), "cvwtmk.42.not-a-key");
    setText(control(main, 104), game.string());
    setText(control(main, 105), (game / "Replays").string());

    // Enter in the key field starts, as the Start button would.
    PostMessageW(control(main, 102), WM_KEYDOWN, VK_RETURN, 0);
    // Key messages are posted so that they pass through the program's message loop, where dialog
    // keys are handled. Sent ones would go straight to the edit control and miss that step.
    PostMessageW(control(main, 102), WM_KEYUP, VK_RETURN, 0);
    EXPECT_TRUE(
        textBecomes(control(main, 114), "STOPPED  |  Check exact nickname, member key and optional squadron tag."))
        << textOf(control(main, 114));
    EXPECT_FALSE(fs::exists(stateDir() / "settings.json")) << "a refused start writes nothing";
    EXPECT_TRUE(IsWindowEnabled(control(main, 108)));

    // Esc in a field and in the log: a multi-line edit would turn Esc into closing the window.
    for (int id : {101, 115}) {
        // The last argument follows the keyboard message layout: repeat count 1 and scan code 1,
        // which is Esc. The key-up below adds the two top bits for "was down" and "being
        // released".
        PostMessageW(control(main, id), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        PostMessageW(control(main, id), WM_KEYUP, VK_ESCAPE, 0xC0010001);
    }
    // The check is that nothing happens, and there is no event to wait for, so a fixed pause gives
    // a wrong close time to show itself.
    Sleep(800);
    EXPECT_TRUE(IsWindow(main)) << "Esc closed the window";
    EXPECT_EQ(textOf(control(main, 101)), "Pilot");
    EXPECT_EQ(textOf(control(main, 114)), "STOPPED  |  Check exact nickname, member key and optional squadron tag.");

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(app->wait(15000), 0u);
}

// A dialog of `pid` showing `text` in one of its static controls.
HWND dialogShowing(DWORD pid, const std::string& text, DWORD millis) {
    HWND found = nullptr;
    waitUntil(
        [&] {
            // A timeout of 0 makes this a single look, leaving the outer wait to do the repeating.
            // #32770 is the system's dialog class, shared by message boxes and pickers, hence the
            // match on text as well.
            HWND box = findWindowOf(pid, L"#32770", 0);
            if (box == nullptr) return false;
            for (HWND h : childrenOf(box)) {
                if (textOf(h) == text) found = box;
            }
            return found != nullptr;
        },
        millis);
    // Still null if the time ran out, which is why the result of waitUntil is not needed.
    return found;
}

TEST_F(CollectorWindow, FolderPickerInTheWindowsLanguageAndCancelChangesNothing) {
    auto app = launch();
    HWND main = findWindowOf(app->pid(), kClass, 30000);
    ASSERT_NE(main, nullptr);
    // A known text in the field lets the test tell "unchanged" from "cleared" after Cancel.
    setText(control(main, 104), "C:\\typed");
    // English comes first because the program starts in English. The Greek pass then needs a
    // single click on the language button.
    for (const bool greek : {false, true}) {
        if (greek) {
            click(main, 116);
            ASSERT_TRUE(textBecomes(control(main, 116), "EN"));
        }
        // Posted: the picker is modal, so a sent click would wait for it to close.
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(111, BN_CLICKED), reinterpret_cast<LPARAM>(control(main, 111)));
        HWND picker = dialogShowing(app->pid(), greek ? "Επιλογή φακέλου" : "Select folder", 15000);
        ASSERT_NE(picker, nullptr) << "no folder picker";
        PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
        // The picker must be gone before the next pass, which clicks the main window that a modal
        // dialog blocks.
        EXPECT_TRUE(waitUntil([&] { return !IsWindow(picker); }, 5000));
        EXPECT_EQ(textOf(control(main, 104)), "C:\\typed");
        EXPECT_EQ(textOf(control(main, 105)), "");
    }
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(app->wait(15000), 0u);
}

// Three steps build on one state folder: the first instance saves the key and settings, the file
// is then inspected with no collector running, and a second instance loads what was saved and
// forgets it.
TEST_F(CollectorWindow, StartsStopsRemembersAndForgetsTheKey) {
    const fs::path game = makeGame();
    {
        auto app = launch();
        HWND main = findWindowOf(app->pid(), kClass, 30000);
        ASSERT_NE(main, nullptr);
        setText(control(main, 101), "Pilot");
        // Pasted keys often carry spaces. The run must still start, and the second instance
        // expects the stored key to be 74 characters long, not the 77 typed here.
        setText(control(main, 102), std::string("  ") + kKey + " ");
        setText(control(main, 104), game.string());
        setText(control(main, 105), (game / "Replays").string());
        // Typed so that the clearing is visible: once the build is recognised, the field must
        // become both disabled and empty.
        setText(control(main, 106), "2.63.0.1");
        // Leaving the game folder field reads its version files: a 2.63.0.x build needs no
        // launcher version.
        SendMessageW(main, WM_COMMAND, MAKEWPARAM(104, EN_KILLFOCUS), reinterpret_cast<LPARAM>(control(main, 104)));
        EXPECT_TRUE(waitUntil([&] { return !IsWindowEnabled(control(main, 106)); }, 3000));
        EXPECT_EQ(textOf(control(main, 106)), "");
        click(main, 107);
        EXPECT_EQ(SendMessageW(control(main, 107), BM_GETCHECK, 0, 0), BST_CHECKED);

        click(main, 108);
        // rfind with position 0 is a starts-with test, because the rest of the status line may
        // vary.
        ASSERT_TRUE(waitUntil([&] { return textOf(control(main, 114)).rfind("RUNNING  |  ", 0) == 0; }, 10000))
            << textOf(control(main, 114));
        EXPECT_TRUE(waitUntil(
            [&] {
                // The two leading spaces are the end of the time stamp, so the message must open a
                // log entry. The whole log is searched because later lines may follow it.
                return textOf(control(main, 115)).find("  Watching local replays and telemetry.") != std::string::npos;
            },
            10000))
            << textOf(control(main, 115));
        EXPECT_TRUE(IsWindowEnabled(control(main, 109)));
        // Inputs and actions that could change the settings are locked during a run. Stop, the
        // site button and the language button stay usable.
        for (int id : {101, 102, 103, 104, 105, 106, 107, 108, 110, 111, 112}) {
            EXPECT_FALSE(IsWindowEnabled(control(main, id))) << id << " enabled during a run";
        }
        EXPECT_TRUE(IsWindowEnabled(control(main, 113)));
        EXPECT_TRUE(IsWindowEnabled(control(main, 116)));
        EXPECT_TRUE(textBecomes(control(main, 119), "Pending battle uploads   0", 10000)) << textOf(control(main, 119));
        EXPECT_TRUE(fs::exists(stateDir() / "member-connection-v1.dpapi"));
        EXPECT_TRUE(fs::exists(stateDir() / "settings.json"));

        click(main, 109);
        EXPECT_TRUE(textBecomes(control(main, 114), "STOPPED  |  Stopped. Pending data retained.", 15000))
            << textOf(control(main, 114));
        EXPECT_TRUE(IsWindowEnabled(control(main, 108)));
        EXPECT_FALSE(IsWindowEnabled(control(main, 109)));
        EXPECT_FALSE(IsWindowEnabled(control(main, 106))) << "the build is still attested";

        // Closing during a run waits for the worker, then ends the program.
        click(main, 108);
        // Wait for the running state before closing, otherwise the close might arrive before there
        // is a run to end.
        ASSERT_TRUE(waitUntil([&] { return textOf(control(main, 114)).rfind("RUNNING  |  ", 0) == 0; }, 10000));
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(app->wait(20000), 0u);
    }
    // The protected file holds no readable key.
    {
        std::ifstream in(stateDir() / "member-connection-v1.dpapi", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("5f3c0e9a17b24d68"), std::string::npos);
    }
    {
        auto app = launch();
        HWND main = findWindowOf(app->pid(), kClass, 30000);
        ASSERT_NE(main, nullptr);
        // This first check waits, since loading may finish after the window appears. The fields
        // after it are read once.
        EXPECT_TRUE(textBecomes(control(main, 101), "Pilot"));
        EXPECT_EQ(SendMessageW(control(main, 107), BM_GETCHECK, 0, 0), BST_CHECKED);
        // Comparing lengths shows that the key came back without printing it in a failure message.
        EXPECT_EQ(SendMessageW(control(main, 102), WM_GETTEXTLENGTH, 0, 0),
                  static_cast<LRESULT>(std::string(kKey).size()));
        EXPECT_EQ(textOf(control(main, 104)), game.string()) << "saved folders come back";

        // Forgetting must clear the nickname, key and check box on screen as well as delete the
        // file, so both sides are checked below.
        click(main, 110);
        EXPECT_TRUE(waitUntil(
            [&] {
                return lastLogLine(main).substr(10) ==
                       "Local saved key removed. Battle history retained; site key not revoked.";
            },
            5000))
            << lastLogLine(main);
        EXPECT_EQ(textOf(control(main, 101)), "");
        EXPECT_EQ(SendMessageW(control(main, 102), WM_GETTEXTLENGTH, 0, 0), 0);
        EXPECT_EQ(SendMessageW(control(main, 107), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_FALSE(fs::exists(stateDir() / "member-connection-v1.dpapi"));
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(app->wait(15000), 0u);
    }
}

// Run only in the prefix whose display is scaled (CV_WINE_DPI): the table's pixels are for 96
// dots per inch, so the window and every control grow by the display's factor.
TEST_F(CollectorWindow, ScalesItsLayoutOnAScaledDisplay) {
    const char* setting = std::getenv("CV_WINE_DPI");
    if (setting == nullptr) GTEST_SKIP() << "needs a display scaled with CV_WINE_DPI";
    const int dpi = std::atoi(setting);
    // atoi gives 0 for text that is not a number, so a bad setting fails here. At 96 the factor
    // would be 1 and scaling would go untested.
    ASSERT_GT(dpi, 96);
    auto app = launch();
    HWND main = findWindowOf(app->pid(), kClass, 30000);
    ASSERT_NE(main, nullptr);
    RECT client{};
    GetClientRect(main, &client);
    // MulDiv rounds to the nearest whole number: at 120 dots per inch a height of 27 becomes
    // 33.75, so 34.
    EXPECT_EQ(client.right, MulDiv(780, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(650, dpi, 96));
    const std::vector<HWND> children = childrenOf(main);
    ASSERT_EQ(children.size(), layout().size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        const expected& want = layout()[i];
        const RECT r = placeOf(children[i]);
        EXPECT_EQ(r.left, MulDiv(want.left, dpi, 96)) << i;
        EXPECT_EQ(r.top, MulDiv(want.top, dpi, 96)) << i;
        // Widths are scaled by themselves, not as the difference of scaled edges. At 120 the
        // launcher version field has left 294 and width 238, ending at 532, while its right edge
        // of 425 scaled directly would give 531.
        EXPECT_EQ(r.right - r.left, MulDiv(want.width, dpi, 96)) << i;
        EXPECT_EQ(r.bottom - r.top, MulDiv(want.height, dpi, 96)) << i;
    }
    EXPECT_EQ(textOf(control(main, 114)), "STOPPED  |  Check your settings, then select Start collector.");
    // The scale is part of the name, so this picture does not overwrite the normal English one.
    shoot(main, "collector-en-" + std::to_string(dpi) + "dpi.png");
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(app->wait(15000), 0u);
}

// The message box of a process that has no main window: its text and title.
struct alertSeen {
    std::string title, text;
};
// The title is the box's own window text. Empty static controls, such as one holding an icon, are
// passed over, and if several have text the last one wins.
alertSeen readAlert(HWND box) {
    alertSeen seen{textOf(box), ""};
    for (HWND h : childrenOf(box)) {
        if (_wcsicmp(classOf(h).c_str(), L"Static") == 0 && !textOf(h).empty()) seen.text = textOf(h);
    }
    return seen;
}

TEST_F(CollectorWindow, SecondInstanceShowsTheLockErrorAndEnds) {
    auto first = launch();
    HWND main = findWindowOf(first->pid(), kClass, 30000);
    // The first instance must have its window before the second starts, so that it is clear which
    // of the two holds the lock.
    ASSERT_NE(main, nullptr);

    auto second = launch();
    HWND box = findWindowOf(second->pid(), L"#32770", 30000);
    ASSERT_NE(box, nullptr) << "no error box";
    const alertSeen seen = readAlert(box);
    EXPECT_EQ(seen.title, "CORVANTIS Collector");
    EXPECT_EQ(seen.text, "Another member collector is running or the local lock is unavailable.");
    // A single look without waiting, taken while the error box is still open.
    EXPECT_EQ(findWindowOf(second->pid(), kClass, 0), nullptr) << "the second instance made a window";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // A refused start ends with 1, where a normal close ends with 0.
    EXPECT_EQ(second->wait(15000), 1u);

    EXPECT_TRUE(IsWindow(main)) << "the first instance went away";
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(first->wait(15000), 0u);
}

TEST_F(CollectorWindow, UnusableStateFolderShowsItsErrorBox) {
    // LOCALAPPDATA names a file, so the state folder cannot be made.
    std::ofstream(root_ / "not-a-folder") << "x";
    // Built directly because launch() would pass the fixture's usable application data folder.
    collectorProcess app(exe_, root_ / "not-a-folder");
    ASSERT_TRUE(app.started());
    HWND box = findWindowOf(app.pid(), L"#32770", 30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(readAlert(box).text, "Cannot open application data folder.");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(app.wait(15000), 1u);
}

}  // namespace
}  // namespace cv::window
