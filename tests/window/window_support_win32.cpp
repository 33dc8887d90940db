/*
 * Lets a test start a program, find its windows and read them from outside the process.
 * collectorProcess launches it with a changed LOCALAPPDATA, findWindowOf turns its process id into
 * a window, and the text, placement and child helpers work on the handles that gives. Window text
 * is exchanged by messages with a time limit, so a hung program fails a check instead of blocking
 * the test. Pictures and single pixels come from the screen, so they show what is really visible,
 * and pictures are written by a small PNG encoder that needs no library.
 */
#include "tests/window/window_support_win32.h"

#include <cstdint>
#include <fstream>

#include "base/utf8.h"

namespace cv::window {

// wchar_t is 16 bits on Windows, so UTF-16 units are copied one for one and surrogate pairs stay
// whole.
std::wstring wide(const std::string& utf8) {
    const std::u16string w = utf8ToUtf16(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const std::wstring& text) { return utf16ToUtf8(std::u16string(text.begin(), text.end())); }

// Wine by default maps drive Z: to the Unix root, so "/tmp/a" becomes "Z:\tmp\a".
std::wstring hostPath(const std::string& unixPath) {
    std::wstring out = L"Z:";
    for (wchar_t c : wide(unixPath)) out.push_back(c == L'/' ? L'\\' : c);
    return out;
}

namespace {

// The test's own environment with LOCALAPPDATA replaced, as a Windows environment block.
std::wstring environmentWith(const std::wstring& appData) {
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    // The block is a run of zero-terminated strings ended by an empty one; each step jumps over a
    // string and its terminator.
    for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) {
        std::wstring entry(p);
        // Names of environment variables ignore case on Windows. The 13 characters include the
        // equals sign, so a longer name with the same beginning is kept.
        if (_wcsnicmp(entry.c_str(), L"LOCALAPPDATA=", 13) == 0) continue;
        block += entry;
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
    block += L"LOCALAPPDATA=" + appData;
    block.push_back(L'\0');
    // The second zero ends the whole block; without it CreateProcessW would read on past the last
    // entry.
    block.push_back(L'\0');
    return block;
}

}  // namespace

collectorProcess::collectorProcess(const std::wstring& exe, const std::filesystem::path& appData) {
    std::wstring environment = environmentWith(appData.wstring());
    // The quotes keep a path with spaces as one argument. CreateProcessW may write to this buffer,
    // so it is a local string and not a constant.
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup, &info_)) {
        // Null handles mark a failed start; wait() and the destructor both test for them.
        info_ = {};
        return;
    }
    CloseHandle(info_.hThread);
    info_.hThread = nullptr;
}

// A program still running here, after a failed assertion for example, is ended by force. The wait
// after TerminateProcess, which does not itself wait, gives it time to let go of its files.
collectorProcess::~collectorProcess() {
    if (info_.hProcess == nullptr) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hProcess);
}

// Returns the exit code, or STILL_ACTIVE if the process never started or is still running when the
// time is up, so comparing with an expected 0 or 1 fails in those cases.
DWORD collectorProcess::wait(DWORD millis) {
    if (info_.hProcess == nullptr) return STILL_ACTIVE;
    if (WaitForSingleObject(info_.hProcess, millis) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

namespace {

struct windowSearch {
    DWORD pid;
    const std::wstring* className;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<windowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == search->pid && IsWindowVisible(hwnd) && classOf(hwnd) == *search->className) {
        search->found = hwnd;
        // FALSE stops the enumeration at the first match; TRUE moves on to the next window.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Repeats the search because a new process needs time to show its window. Hidden windows do not
// count, and null is returned if none appears in time.
HWND findWindowOf(DWORD pid, const std::wstring& className, DWORD millis) {
    windowSearch search{pid, &className, nullptr};
    waitUntil(
        [&] {
            EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        millis);
    return search.found;
}

std::wstring classOf(HWND hwnd) {
    wchar_t name[256]{};
    const int n = GetClassNameW(hwnd, name, 256);
    return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Sends the messages itself because GetWindowText does not fetch the text of a control in another
// process. A window that does not answer yields a marker text, which then appears in the failed
// comparison.
std::string textOf(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return "<no answer>";
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                        5000, &got);
    // Cuts the buffer to the characters copied, dropping the place kept for the terminating zero.
    buffer.resize(got);
    return narrow(buffer);
}

void setText(HWND hwnd, const std::string& text) {
    const std::wstring w = wide(text);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 5000, &ignored);
}

RECT placeOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    // Treats the rectangle as two points and moves both from screen to parent coordinates, which
    // is how the layout is written.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> out;
    for (HWND h = GetWindow(parent, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) out.push_back(h);
    return out;
}

namespace {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers the four type letters and the data.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    png += body;
    put32(png, crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// A PNG of 8-bit RGB rows; the zlib stream uses stored blocks, which every reader takes.
std::string encodePng(int width, int height, const std::string& rgbRows) {
    std::string raw;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        raw.append(rgbRows, static_cast<std::size_t>(y) * stride, stride);
    }
    std::string z = "\x78\x01";
    // The two running sums of Adler-32, taken over the uncompressed bytes, filter bytes included.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes. A 780 by 650 picture has 650 * (1 + 2340) =
    // 1521650 bytes, which makes 23 full blocks and a last one of 14345. The test for pos == 0
    // gives empty input its one final block.
    for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n >= raw.size();
        z.push_back(last ? '\x01' : '\x00');
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        // The length is followed by its bitwise complement, which decoders compare with it.
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, pos, n);
        pos += n;
        if (last) break;
    }
    put32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    // The explicit length is needed because the text contains zero bytes, at which a plain literal
    // would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

// The client area's pixels, top row first, as RGB bytes.
bool grabClient(HWND hwnd, int& width, int& height, std::string& rgbRows) {
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    width = client.right;
    height = client.bottom;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
        // GDI may batch its drawing, so the copy must be completed before the bitmap's memory is
        // read directly.
        GdiFlush();
        SelectObject(memory, old);
        if (ok) {
            const auto* px = static_cast<const std::uint8_t*>(bits);
            rgbRows.resize(static_cast<std::size_t>(width) * height * 3);
            for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
                // The bitmap stores blue, green, red and an unused byte for each pixel; the order
                // is reversed to RGB and the fourth byte dropped. Rows of 32-bit pixels have no
                // padding, so one index runs through the whole picture.
                rgbRows[i * 3] = static_cast<char>(px[i * 4 + 2]);
                rgbRows[i * 3 + 1] = static_cast<char>(px[i * 4 + 1]);
                rgbRows[i * 3 + 2] = static_cast<char>(px[i * 4]);
            }
        }
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

// The folder must already exist, since opening the stream does not create it. False means that the
// grab failed or the stream reported an error.
bool saveClientPng(HWND hwnd, const std::filesystem::path& file) {
    int width = 0, height = 0;
    std::string rows;
    if (!grabClient(hwnd, width, height, rows)) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << encodePng(width, height, rows);
    return static_cast<bool>(out);
}

// Reads the screen at the window's position, so a window lying on top would supply the colour.
COLORREF clientPixel(HWND hwnd, int x, int y) {
    POINT p{x, y};
    ClientToScreen(hwnd, &p);
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
}

}  // namespace cv::window
