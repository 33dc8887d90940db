// The Win32 shell of the collector's window. Every system function comes from its library in
// System32, loaded on first use by name (uiCall), so that no DLL beside the program can stand in
// for one and the program links no user-interface library.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <uxtheme.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/secret_wipe.h"
#include "collector/desktop/member_gui.h"
#include "collector/desktop/member_gui_windows.h"
#include "collector/desktop/member_parts.h"
#include "collector/flight/flight_capture.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"
#include "collector/platform/system_library.h"
#include "collector/platform/wide_text.h"

namespace cv::desktop {

namespace {

// --- lazily loaded system libraries ----------------------------------------------------------

enum class uiLib { user32, gdi32, shell32, ole32, comctl32, uxtheme, count };

// Indexed by uiLib, so the names must stay in the order of its enumerators.
constexpr const wchar_t* kLibraryNames[] = {L"user32.dll", L"gdi32.dll",    L"shell32.dll",
                                            L"ole32.dll",  L"comctl32.dll", L"uxtheme.dll"};

// The libraries and functions resolved so far; owned by the window thread.
class uiApi {
public:
    uiApi() = default;
    uiApi(const uiApi&) = delete;
    uiApi& operator=(const uiApi&) = delete;

    // Looks a function up once and remembers the answer, a null one included, so a function
    // missing on this system is not searched for again. The key keeps only a view of the name,
    // which therefore has to outlive this object; CV_UI passes string literals. There is no
    // locking, so calls must stay on the window thread.
    platform::anyFunction proc(uiLib lib, const char* name) {
        const auto key = std::make_pair(static_cast<int>(lib), std::string_view(name));
        if (auto it = procs_.find(key); it != procs_.end()) return it->second;
        std::unique_ptr<platform::systemLibrary>& library = libraries_[static_cast<int>(lib)];
        // A library is loaded when its first function is asked for and kept until this object is
        // destroyed, which keeps the cached pointers usable.
        if (library == nullptr) {
            library = std::make_unique<platform::systemLibrary>(kLibraryNames[static_cast<int>(lib)]);
        }
        platform::anyFunction found = library->proc(name);
        procs_[key] = found;
        return found;
    }

private:
    std::unique_ptr<platform::systemLibrary> libraries_[static_cast<int>(uiLib::count)];
    std::map<std::pair<int, std::string_view>, platform::anyFunction> procs_;
};

// Calls a named function of a lazily loaded library; a function that cannot be found gives a
// zero value, which every caller treats as the function's own failure.
template <typename Fn, typename... Args>
auto uiCall(uiApi& api, uiLib lib, const char* name, Args... args) {
    using R = std::invoke_result_t<Fn, Args...>;
    // The return type is worked out from the signature at compile time, so the zero value below
    // has the right type even when there is no function to call.
    platform::anyFunction p = api.proc(lib, name);
    if (p == nullptr) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    return reinterpret_cast<Fn>(p)(args...);
}

// One name supplies both the signature and the lookup string. Write the W form: the string keeps
// the name as typed, so SetWindowText would take its type from SetWindowTextW but search for a
// name user32 does not export. A variable called api must be in scope, and a null pointer has to
// be written nullptr, because a literal 0 would arrive as an int and not convert to a pointer.
#define CV_UI(lib, fn, ...) uiCall<decltype(&::fn)>(api, uiLib::lib, #fn __VA_OPT__(, ) __VA_ARGS__)

// Text to UTF-16 for the API; text holding a NUL character gives none, since the API would cut it.
std::optional<std::wstring> uiStr(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return platform::widen(text);
}

void uiSet(uiApi& api, HWND hwnd, std::string_view text) {
    // Text that cannot be converted leaves the control showing what it had before.
    if (std::optional<std::wstring> wide = uiStr(text)) CV_UI(user32, SetWindowTextW, hwnd, wide->c_str());
}

constexpr int kMaxReadUnits = 32768;

std::string uiText(uiApi& api, HWND hwnd) {
    const int length = CV_UI(user32, GetWindowTextLengthW, hwnd);
    // Text over the limit is read as empty and not cut, so a shortened path or key is never taken
    // for the real one.
    if (length <= 0 || length > kMaxReadUnits) return {};
    // The reported length leaves out the terminator, hence the extra unit here and in the call
    // below.
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = CV_UI(user32, GetWindowTextW, hwnd, buffer.data(), length + 1);
    // The length query may report more than there is, so the buffer is cut to the units actually
    // copied; a failed read gives an empty text.
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return platform::narrow(buffer);
}

void uiAlert(uiApi& api, std::string_view text) {
    const std::optional<std::wstring> body = uiStr(text);
    const std::optional<std::wstring> title = uiStr(kAlertTitle);
    // There is no owner window, since most of these alerts come before one exists.
    CV_UI(user32, MessageBoxW, nullptr, body ? body->c_str() : L"", title ? title->c_str() : L"", MB_OK | MB_ICONERROR);
}

COLORREF colour(rgb c) { return RGB(c.r, c.g, c.b); }

// --- the window's state ------------------------------------------------------------------------

struct desktopMember {
    // Filled by desktopWndProc from the first message, before CreateWindowExW has returned.
    HWND hwnd = nullptr;
    HINSTANCE instance = nullptr;
    // The font the controls use now: either the stock font or scaledFont. It is not an owner of
    // its own.
    HFONT font = nullptr;
    // Both brushes are borrowed from guiResources, which deletes them after this object is gone.
    HBRUSH background = nullptr;
    HBRUSH field = nullptr;
    std::map<int, HWND> controls;
    std::map<HWND, std::pair<std::string, std::string>> captions;  // (Greek, English)
    // The edit fields with a length limit, which refresh enables and disables; the log is not
    // among them.
    std::vector<HWND> inputs;
    std::string out;
    memberView view;
    // Set by WM_CLOSE and never cleared, so a window that has begun to close cannot start another
    // run.
    bool closing = false;
    // The view revision last drawn; refresh rewrites the texts only when the view's differs.
    std::uint64_t lastRev = 0;
    bool greek = false;
    // The last answer of attestBuild, kept so that the timer's refresh does not read the game's
    // version files each time.
    bool buildAttested = false;

    uiApi& api;
    RealClock& clock;
    flight::memberFlightEvidence flights;  // the worker's flight evidence, kept across runs
    workerContext context;
    // Declared after the view, the flights and the context, so it is destroyed before them and
    // joins the worker while what it refers to still exists.
    memberRunner runner;
    // Pixels per inch of the window's monitor; the table's positions are for 96.
    int dpi = USER_DEFAULT_SCREEN_DPI;
    HFONT scaledFont = nullptr;  // the default GUI font scaled for a monitor unlike the system's DPI

    // Members are initialised in declaration order, whatever the order written here: the context
    // takes references to the clock and the flights, so both must stay declared above it.
    desktopMember(uiApi& a, RealClock& c, std::string stateDir)
        : out(std::move(stateDir)), view(c), api(a),
          clock(c), context{c, workerSite{std::string(member::siteBaseUrl()), "", member::kSiteRequestLimit},
                            memberWorkerParts(c, std::string(flight::kFlightLocalBase), flights)} {}

    // MulDiv rounds to the nearest pixel: a width of 75 at 120 DPI is 93.75 and becomes 94.
    int scale(int v) const { return MulDiv(v, dpi, USER_DEFAULT_SCREEN_DPI); }

    // The parent handle, the instance, the font and the DPI must be set before the first call. For
    // a child window the menu argument carries the control id. Rows with id 0 are created but not
    // entered in the map, so at cannot find them.
    HWND control(const controlRow& row, const wchar_t* className, DWORD style) {
        const std::optional<std::wstring> text = uiStr(greek ? row.greek : row.english);
        HWND h = CV_UI(user32, CreateWindowExW, 0, className, text ? text->c_str() : L"", WS_CHILD | WS_VISIBLE | style,
                       scale(row.left), scale(row.top), scale(row.width), scale(row.height), hwnd,
                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
        if (h == nullptr) return nullptr;
        CV_UI(user32, SendMessageW, h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (row.id != 0) controls[row.id] = h;
        return h;
    }

    void caption(HWND h, const controlRow& row) {
        // The pair is Greek first, the reverse of the table's columns. Rows without an English
        // text, which are the fields and status lines, are left out, since switching the language
        // would otherwise overwrite what they hold.
        if (h != nullptr && !row.english.empty()) captions[h] = {std::string(row.greek), std::string(row.english)};
    }

    HWND label(const controlRow& row) {
        // SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
        HWND h = control(row, L"STATIC", SS_LEFT | SS_NOPREFIX);
        caption(h, row);
        return h;
    }

    HWND edit(const controlRow& row) {
        DWORD style = WS_BORDER | WS_TABSTOP;
        if (row.kind == controlKind::log) {
            style |= WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
        } else {
            style |= ES_AUTOHSCROLL | (row.password ? ES_PASSWORD : 0);
        }
        HWND h = control(row, L"EDIT", style);
        if (h == nullptr) return nullptr;
        // The log has a limit of 0, so it gets no length limit and stays out of inputs: it remains
        // enabled, and can be scrolled, during a run.
        if (row.limit > 0) {
            CV_UI(user32, SendMessageW, h, EM_SETLIMITTEXT, static_cast<WPARAM>(row.limit), 0);
            inputs.push_back(h);
        }
        return h;
    }

    HWND button(const controlRow& row) {
        const bool box = row.kind == controlKind::checkBox;
        HWND h = control(row, L"BUTTON", WS_TABSTOP | (box ? BS_AUTOCHECKBOX : BS_PUSHBUTTON));
        caption(h, row);
        // A themed check box draws its text in the theme's colour, black on this dark
        // background; unthemed it takes the label colour.
        if (h != nullptr && box) CV_UI(uxtheme, SetWindowTheme, h, L"", L"");
        return h;
    }

    // Gives null for an id that has no control; createControls uses this as its test for a failed
    // creation.
    HWND at(int id) const {
        auto it = controls.find(id);
        return it == controls.end() ? nullptr : it->second;
    }

    std::string_view local(std::string_view greekText, std::string_view englishText) const {
        return greek ? greekText : englishText;
    }
    std::string text(int id) { return uiText(api, at(id)); }
    void set(int id, std::string_view value) { uiSet(api, at(id), value); }
    bool check() { return CV_UI(user32, SendMessageW, at(idRemember), BM_GETCHECK, 0, 0) == BST_CHECKED; }

    // Joins the run's state, which the view owns, with the two flags the window keeps itself.
    enableInputs enableState(const memberViewSnapshot& s) const {
        return enableInputs{s.Active, s.Stopping, closing, buildAttested};
    }

    // Reads the game folder's version files again. It runs when the game field loses focus, after
    // a folder was picked and once at start-up, not on each keystroke. An attested build clears
    // the launcher field as well as locking it, so that an older typed version is not passed on at
    // the next start.
    void updateBuildField() {
        buildAttested = false;
        if (attestBuild(text(idGameDir))) {
            buildAttested = true;
            set(idLauncher, "");
            CV_UI(user32, EnableWindow, at(idLauncher), FALSE);
            return;
        }
        const memberViewSnapshot s = view.snapshot();
        // The flag was reset above, before enableState reads it, so only a run or a closing window
        // can keep the field off here.
        CV_UI(user32, EnableWindow, at(idLauncher), controlEnabled(idLauncher, enableState(s)) ? TRUE : FALSE);
    }

    void browse(int fieldId) {
        if (view.snapshot().Active) return;
        const std::optional<std::wstring> title = uiStr(local("Επιλογή φακέλου", "Select folder"));
        BROWSEINFOW info{};
        info.hwndOwner = hwnd;
        info.lpszTitle = title ? title->c_str() : L"";
        // The newer dialog style needs COM initialised on this thread, which runMemberGUI does
        // before the window exists.
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        PIDLIST_ABSOLUTE item = CV_UI(shell32, SHBrowseForFolderW, &info);
        if (item == nullptr) return;  // cancelled
        wchar_t path[MAX_PATH + 1]{};
        if (CV_UI(shell32, SHGetPathFromIDListW, item, path)) {
            const std::string chosen = platform::narrow(path);
            set(fieldId, chosen);
            if (fieldId == idGameDir) {
                // Runs after the picked folder is in its field and fills the Replays field only if
                // that is still empty.
                if (std::optional<std::string> replays = proposedReplayDir(chosen, text(idReplayDir))) {
                    set(idReplayDir, *replays);
                }
                // Setting the text from code does not move the focus, so the focus notification
                // that normally leads here does not come.
                updateBuildField();
            }
        }
        // The shell allocated the item list and the caller must free it, also when it could not be
        // turned into a path.
        CV_UI(ole32, CoTaskMemFree, item);
    }

    void start() {
        if (closing || view.snapshot().Active) return;
        // The values follow the member order of startFields; all but the last are strings, so a
        // swap would still compile.
        startFields fields{text(idNickname),  text(idKey),      text(idSquadron), text(idGameDir),
                           text(idReplayDir), text(idLauncher), check()};
        std::optional<memberRunPlan> plan = prepareMemberRun(out, fields, protectMember, view);
        // The key read from the field is wiped whether or not a plan came back; the plan carries
        // its own connection for the worker.
        wipeText(fields.key);
        if (!plan) return;
        if (!runner.start(out, std::move(*plan), view, context)) return;
        // Shows the new state at once instead of waiting for the next timer tick.
        refresh();
    }

    void forget() {
        if (view.snapshot().Active) return;
        // The fields are cleared only when the saved connection is really gone; after a failure
        // they stay as they were.
        if (!forgetLocalKey(out, view)) return;
        set(idKey, "");
        set(idNickname, "");
        set(idSquadron, "");
        // With the box still ticked, the next start would save a connection again.
        CV_UI(user32, SendMessageW, at(idRemember), BM_SETCHECK, BST_UNCHECKED, 0);
    }

    // Captions are replaced here directly, while the status lines and the log follow from the
    // forced render at the refresh that ends command.
    void switchLanguage() {
        greek = !greek;
        for (const auto& [h, pair] : captions) uiSet(api, h, greek ? pair.first : pair.second);
        lastRev = UINT64_MAX;  // re-render every line in the new language
    }

    // Runs on each timer tick and after each click. Texts are rewritten only for a new revision,
    // because setting the log anew would throw away the member's scroll position four times a
    // second. The enable rules run every time, since closing and buildAttested can change without
    // a new revision.
    void refresh() {
        const memberViewSnapshot s = view.snapshot();
        if (s.Rev != lastRev) {
            lastRev = s.Rev;
            const memberScreen screen = renderMemberView(s, greek);
            set(idStatus, screen.status);
            set(idServer, screen.server);
            set(idLastBattle, screen.lastBattle);
            set(idPending, screen.pending);
            HWND log = at(idLog);
            uiSet(api, log, screen.log);
            // Setting the text puts the caret at the start, so it is moved to the end and scrolled
            // into view to show the newest line.
            const int end = CV_UI(user32, GetWindowTextLengthW, log);
            CV_UI(user32, SendMessageW, log, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
            CV_UI(user32, SendMessageW, log, EM_SCROLLCARET, 0, 0);
        }
        const enableInputs state = enableState(s);
        for (HWND input : inputs) {
            const int id = CV_UI(user32, GetDlgCtrlID, input);
            CV_UI(user32, EnableWindow, input, controlEnabled(id, state) ? TRUE : FALSE);
        }
        for (const controlRow& row : memberControls()) {
            // Edit fields were handled through inputs above; labels and the log stay enabled.
            if (row.kind != controlKind::button && row.kind != controlKind::checkBox) continue;
            CV_UI(user32, EnableWindow, at(row.id), controlEnabled(row.id, state) ? TRUE : FALSE);
        }
        // This is where a close completes: WM_CLOSE only sets the flag, and the first refresh that
        // sees no active run destroys the window. It comes last because the controls are gone
        // afterwards.
        if (closing && !s.Active) CV_UI(user32, DestroyWindow, hwnd);
    }

    // The table's positions and the font for the window's monitor. The stock font is made for
    // the system's DPI, so it is scaled only on a monitor whose DPI differs from that.
    void applyDpi(int newDpi) {
        // A DPI of zero or less, as a missing system function would give, falls back to 96.
        dpi = newDpi > 0 ? newDpi : USER_DEFAULT_SCREEN_DPI;
        int systemDpi = static_cast<int>(CV_UI(user32, GetDpiForSystem));
        if (systemDpi <= 0) systemDpi = USER_DEFAULT_SCREEN_DPI;
        HFONT stock = static_cast<HFONT>(CV_UI(gdi32, GetStockObject, DEFAULT_GUI_FONT));
        HFONT next = stock;
        if (dpi != systemDpi) {
            LOGFONTW metrics{};
            if (CV_UI(gdi32, GetObjectW, stock, static_cast<int>(sizeof metrics), &metrics) != 0) {
                // With a system DPI of 96 and a monitor of 144, a height of -12 becomes -18. If
                // reading or creating the font fails, the stock font stays in use.
                metrics.lfHeight = MulDiv(metrics.lfHeight, dpi, systemDpi);
                if (HFONT made = CV_UI(gdi32, CreateFontIndirectW, &metrics)) next = made;
            }
        }
        font = next;
        if (scaledFont != nullptr && scaledFont != next) CV_UI(gdi32, DeleteObject, scaledFont);
        // Only a font made here is remembered for deletion. The stock font belongs to the system,
        // so scaledFont is null while that one is in use.
        scaledFont = next == stock ? nullptr : next;
    }

    // Handles and table rows are matched by position. It reads the current DPI and font, so
    // applyDpi has to run first.
    void placeControls(const std::vector<HWND>& created) {
        const auto rows = memberControls();
        for (std::size_t i = 0; i < created.size() && i < rows.size(); ++i) {
            const controlRow& row = rows[i];
            CV_UI(user32, SetWindowPos, created[i], nullptr, scale(row.left), scale(row.top), scale(row.width),
                  scale(row.height), SWP_NOZORDER | SWP_NOACTIVATE);
            CV_UI(user32, SendMessageW, created[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        }
    }

    std::vector<HWND> created;  // every control in table order, for re-placing on a DPI change

    bool createControls() {
        for (const controlRow& row : memberControls()) {
            HWND h = nullptr;
            switch (row.kind) {
                case controlKind::label: h = label(row); break;
                case controlKind::edit:
                case controlKind::log: h = edit(row); break;
                case controlKind::button:
                case controlKind::checkBox: h = button(row); break;
            }
            // A failed control is stored as null too, so the positions keep matching the table in
            // placeControls.
            created.push_back(h);
        }
        // Ids 101 to 119 must all exist. The banner, 120, and the captions without an id may fail
        // without stopping the program.
        for (int id = kFirstRequiredId; id <= kLastRequiredId; ++id) {
            if (at(id) == nullptr) return false;
        }
        return true;
    }

    // Read-only and disabled edit controls ask for their colours as static controls do, so the
    // row's kind is looked at as well as the message; otherwise the log, and the fields during a
    // run, would take the label colours. The returned brush paints the control's background and
    // must live as long as the window.
    LRESULT colours(HDC dc, HWND from, bool askedAsEdit) {
        const int id = CV_UI(user32, GetDlgCtrlID, from);
        const controlRow* row = findControl(id);
        const bool fieldLike = askedAsEdit ||
                               (row != nullptr && (row->kind == controlKind::edit || row->kind == controlKind::log));
        if (fieldLike) {
            CV_UI(gdi32, SetTextColor, dc, colour(kFieldText));
            CV_UI(gdi32, SetBkColor, dc, colour(kFieldBackground));
            return reinterpret_cast<LRESULT>(field);
        }
        CV_UI(gdi32, SetTextColor, dc, colour(textColour(row != nullptr ? row->colour : colourRole::label)));
        CV_UI(gdi32, SetBkColor, dc, colour(kWindowBackground));
        return reinterpret_cast<LRESULT>(background);
    }

    LRESULT command(WPARAM wParam, LPARAM lParam) {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // Leaving the game field is a notification and not a click, so it is handled before the
        // filter below.
        if (id == idGameDir && code == EN_KILLFOCUS) updateBuildField();
        // Enter and Esc sent by the dialog navigation carry the same code as a click and pass this
        // test.
        if (code != BN_CLICKED) return 0;
        // Browsing is checked against the view itself, since the button's enabled state can be up
        // to one refresh old.
        const bool idle = !view.snapshot().Active;
        switch (id) {
            case IDOK: start(); break;  // Enter in a field
            case IDCANCEL: break;       // nothing to cancel in this window
            case idStart: start(); break;
            case idStop: view.requestStop(); break;
            case idForget: forget(); break;
            case idBrowseGame:
                if (idle) browse(idGameDir);
                break;
            case idBrowseReplays:
                if (idle) browse(idReplayDir);
                break;
            case idOpenSite: {
                const std::optional<std::wstring> page = uiStr(memberSitePage());
                if (page) CV_UI(shell32, ShellExecuteW, hwnd, L"open", page->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
                break;
            }
            case idLanguage: switchLanguage(); break;
            default: break;
        }
        (void)lParam;
        refresh();
        return 0;
    }
};

// The one desktopMember of the process, for the message handler; set before the window is
// created and cleared once the window thread has shut down.
desktopMember* liveMember = nullptr;

// Every message of the main window.
LRESULT CALLBACK desktopWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    desktopMember* self = liveMember;
    if (self == nullptr) return 0;  // never: the reference outlives the window
    // Messages arrive while CreateWindowExW is still running, so the handle is taken from the
    // first one.
    if (self->hwnd == nullptr) self->hwnd = hwnd;
    uiApi& api = self->api;
    desktopMember& d = *self;
    switch (message) {
        case WM_CLOSE:
            // Returning without the default handling keeps the window open until the worker has
            // stopped; with no run active, the refresh below destroys it straight away.
            d.closing = true;
            d.view.requestStop();
            d.refresh();
            return 0;
        case WM_DESTROY:
            CV_UI(user32, KillTimer, hwnd, kRefreshTimer);
            // Makes GetMessageW return 0, which ends the loop in runMemberGUI.
            CV_UI(user32, PostQuitMessage, 0);
            return 0;
        case WM_TIMER:
            if (wParam == kRefreshTimer) d.refresh();
            return 0;
        case WM_COMMAND: return d.command(wParam, lParam);
        case WM_CTLCOLOREDIT: return d.colours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), true);
        case WM_CTLCOLORSTATIC: return d.colours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), false);
        // The DPI and the font are updated before the controls are placed, because placeControls
        // computes from them. The suggested rectangle keeps the window in a fitting place on the
        // new monitor.
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            d.applyDpi(HIWORD(wParam));
            CV_UI(user32, SetWindowPos, hwnd, nullptr, suggested->left, suggested->top,
                  suggested->right - suggested->left, suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            d.placeControls(d.created);
            return 0;
        }
        default: break;
    }
    return CV_UI(user32, DefWindowProcW, hwnd, message, wParam, lParam);
}

// There is no sizing border or maximise box, as the control table is laid out for one fixed client
// size.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The outer size for the table's client area at `dpi`.
SIZE windowSize(uiApi& api, int dpi) {
    // The client area of 780 by 650 becomes 1170 by 975 at 144 DPI, before the frame is added.
    RECT r{0, 0, MulDiv(kClientWidth, dpi, USER_DEFAULT_SCREEN_DPI),
           MulDiv(kClientHeight, dpi, USER_DEFAULT_SCREEN_DPI)};
    if (!CV_UI(user32, AdjustWindowRectExForDpi, &r, kWindowStyle, FALSE, 0, static_cast<UINT>(dpi))) {
        // Covers systems without the per-DPI function, where uiCall gives a zero result that reads
        // as failure.
        CV_UI(user32, AdjustWindowRectEx, &r, kWindowStyle, FALSE, 0);
    }
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// What runMemberGUI has taken so far, released in reverse order on every way out.
struct guiResources {
    uiApi& api;
    // Empty until the lock has been taken; calling an empty function would throw, hence the test
    // in the destructor.
    unlockFunction unlock;
    bool comInitialised = false;
    HBRUSH background = nullptr;
    HBRUSH field = nullptr;

    ~guiResources() {
        if (field != nullptr) CV_UI(gdi32, DeleteObject, field);
        if (background != nullptr) CV_UI(gdi32, DeleteObject, background);
        if (comInitialised) CV_UI(ole32, CoUninitialize);
        // The lock goes last, so another collector can start only after everything else here has
        // been released.
        if (unlock) unlock();
    }
};

}  // namespace

int runMemberGUI() {
    // The window work stays on this, the program's main thread, for its whole life.
    uiApi api;
    // Declared after the api and before the window state: on return the window state goes first,
    // then these resources, and the api they are released through last.
    guiResources held{api, {}, false, nullptr, nullptr};

    const std::optional<std::string> localAppData = platform::getEnv("LOCALAPPDATA");
    Result<std::string> state = member::stateDir(localAppData.value_or(""));
    if (!state.ok()) {
        uiAlert(api, kAlertStateFolder);
        return 1;
    }
    // Taken before the saved settings and key are read, so a second collector leaves them
    // untouched.
    Result<unlockFunction> lock = lockMemberApp(*state);
    if (!lock.ok()) {
        uiAlert(api, kAlertLocked);
        return 1;
    }
    held.unlock = std::move(*lock);

    // S_FALSE (already initialised on this thread) is balanced by its own CoUninitialize too.
    const HRESULT com = CV_UI(ole32, CoInitializeEx, nullptr, COINIT_APARTMENTTHREADED);
    // A missing CoInitializeEx gives a zero HRESULT, which equals S_OK and would pass SUCCEEDED;
    // the second test keeps CoUninitialize from running without an initialisation to balance.
    held.comInitialised = SUCCEEDED(com) && api.proc(uiLib::ole32, "CoInitializeEx") != nullptr;

    INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
    CV_UI(comctl32, InitCommonControlsEx, &common);

    held.background = CV_UI(gdi32, CreateSolidBrush, colour(kWindowBackground));
    held.field = CV_UI(gdi32, CreateSolidBrush, colour(kFieldBackground));

    HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::optional<std::wstring> className = uiStr(kWindowClass);
    WNDCLASSW wc{};
    wc.lpfnWndProc = desktopWndProc;
    wc.hInstance = instance;
    wc.hCursor = CV_UI(user32, LoadCursorW, nullptr, IDC_ARROW);
    wc.hIcon = CV_UI(user32, LoadIconW, instance, MAKEINTRESOURCEW(1));
    wc.hbrBackground = held.background;
    wc.lpszClassName = className->c_str();
    if (CV_UI(user32, RegisterClassW, &wc) == 0) {
        uiAlert(api, kAlertRegister);
        return 1;
    }

    RealClock clock;
    desktopMember d(api, clock, *state);
    liveMember = &d;
    d.instance = instance;
    d.background = held.background;
    d.field = held.field;
    // Also sets the font, which must be there before any control is created.
    d.applyDpi(USER_DEFAULT_SCREEN_DPI);  // until the window's monitor is known

    const std::optional<std::wstring> title = uiStr(kWindowTitle);
    const SIZE size = windowSize(api, USER_DEFAULT_SCREEN_DPI);
    HWND hwnd = CV_UI(user32, CreateWindowExW, 0, className->c_str(), title->c_str(), kWindowStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, &d);
    if (hwnd == nullptr) {
        liveMember = nullptr;
        uiAlert(api, kAlertWindow);
        return 1;
    }
    // A window that opens on a scaled monitor gets the table scaled and a sharp font there.
    const int dpi = static_cast<int>(CV_UI(user32, GetDpiForWindow, hwnd));
    // Zero, as from a missing function, leaves the layout at 96 DPI. This precedes createControls,
    // so the controls are created at their final size.
    if (dpi > 0 && dpi != USER_DEFAULT_SCREEN_DPI) {
        d.applyDpi(dpi);
        const SIZE scaled = windowSize(api, dpi);
        CV_UI(user32, SetWindowPos, hwnd, nullptr, 0, 0, scaled.cx, scaled.cy,
              SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    if (!d.createControls()) {
        uiAlert(api, kAlertControls);
        // The window is destroyed while liveMember is still set, because the WM_DESTROY handler
        // works through it.
        CV_UI(user32, DestroyWindow, hwnd);
        liveMember = nullptr;
        return 1;
    }

    startupFields fields =
        loadStartupFields(*state, localAppData.value_or(""), member::memberInstallRoots(), unprotectMember, d.view);
    d.set(idGameDir, fields.folders.GameDir);
    d.set(idReplayDir, fields.folders.ReplayDir);
    // Needs the game folder in its field, so it follows the two lines above.
    d.updateBuildField();
    if (fields.saved) {
        d.set(idNickname, fields.saved->Player);
        d.set(idKey, fields.saved->Key);
        d.set(idSquadron, fields.saved->HUDTag);
        CV_UI(user32, SendMessageW, d.at(idRemember), BM_SETCHECK, BST_CHECKED, 0);
    }
    // The loaded connection is not needed once its values are in the fields, so this copy of the
    // key is dropped before the long message loop.
    fields.saved.reset();
    d.refresh();

    // The worker does not touch the window; its progress reaches the screen through this timer, so
    // a failure here ends the program.
    if (CV_UI(user32, SetTimer, hwnd, kRefreshTimer, kRefreshMillis, nullptr) == 0) {
        uiAlert(api, kAlertTimer);
        CV_UI(user32, DestroyWindow, hwnd);
        liveMember = nullptr;
        return 1;
    }

    // The window was created hidden and appears only now, with its fields, texts and enabled
    // states already filled in.
    CV_UI(user32, ShowWindow, hwnd, SW_SHOWNORMAL);
    CV_UI(user32, UpdateWindow, hwnd);
    CV_UI(user32, SetFocus, d.at(idNickname));

    MSG msg{};
    // The result is 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the loop on
    // both.
    while (CV_UI(user32, GetMessageW, &msg, nullptr, 0, 0) > 0) {
        // Esc has nothing to cancel here. It is dropped before the dialog navigation sees it: in
        // the multi-line log the edit control would answer it by closing the window.
        if ((msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) && msg.wParam == VK_ESCAPE) {
            continue;
        }
        // Tab and the arrow keys move between controls; Enter becomes IDOK.
        if (CV_UI(user32, IsDialogMessageW, hwnd, &msg)) continue;
        CV_UI(user32, TranslateMessage, &msg);
        CV_UI(user32, DispatchMessageW, &msg);
    }

    // After a normal close the run has already finished. If the loop ended otherwise, the worker
    // may still be using the view and the context, so it has to be waited for before they are
    // destroyed.
    d.runner.stopAndWait(d.view);
    liveMember = nullptr;
    // Deleted only here, after the loop, when the controls that used the font are normally gone.
    if (d.scaledFont != nullptr) CV_UI(gdi32, DeleteObject, d.scaledFont);
    return 0;
}

}  // namespace cv::desktop
