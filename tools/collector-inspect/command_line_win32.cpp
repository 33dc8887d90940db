#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "base/utf8.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {

// argv holds the arguments in the ANSI code page, which cannot carry every folder name; the
// wide command line can.
std::vector<std::string> commandLine(int, char**) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 1; i < count; ++i) {
        std::u16string text(reinterpret_cast<const char16_t*>(wide[i]));
        out.push_back(utf16ToUtf8(text));
    }
    LocalFree(wide);
    return out;
}

}  // namespace cv::inspect
