#include <windows.h>

#include "collector/platform/system_library.h"
#include "collector/platform/user_shell.h"
#include "collector/platform/wide_text.h"

namespace cv::platform {

bool opensDocuments() { return true; }

Status openWithDefaultProgram(const std::string& path) {
    // Loaded by name from the system folder, as the window loads its libraries.
    const systemLibrary shell32(L"shell32.dll");
    using shellExecute = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    const auto execute = shell32.function<shellExecute>("ShellExecuteW");
    if (execute == nullptr) return Error("cannot open the file with its default program");
    const std::wstring wide = widen(path);
    // ShellExecuteW answers a value above 32 when it started the program.
    const INT_PTR started =
        reinterpret_cast<INT_PTR>(execute(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (started <= 32) return Error("cannot open the file with its default program");
    return {};
}

void showFailure(std::string_view title, std::string_view text) {
    const systemLibrary user32(L"user32.dll");
    using messageBox = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    const auto show = user32.function<messageBox>("MessageBoxW");
    const std::wstring wideTitle = widen(title);
    const std::wstring wideText = widen(text);
    if (show != nullptr) {
        show(nullptr, wideText.c_str(), wideTitle.c_str(), MB_OK | MB_ICONERROR);
        return;
    }
    // Without user32 there is no box to show; a console, if any, still gets the text.
    OutputDebugStringW(wideText.c_str());
}

}  // namespace cv::platform
