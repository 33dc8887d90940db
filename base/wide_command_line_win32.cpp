/*
 * Splits the wide command line through the Windows shell API and converts the arguments after the
 * program name to UTF-8.
 */
#include "base/wide_command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "base/utf8.h"

namespace cv {

std::vector<std::string> wideCommandLineArguments() {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    // CommandLineToArgvW allocates the array, and its caller must free it.
    LocalFree(wide);
    return out;
}

}  // namespace cv
