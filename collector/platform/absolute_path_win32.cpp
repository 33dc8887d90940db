#include <windows.h>

#include "collector/platform/absolute_path.h"
#include "collector/platform/platform.h"
#include "collector/platform/wide_text.h"

namespace cv::platform {

Result<std::string> absolutePath(std::string_view path) {
    if (isAbsolute(path)) return cleanPath(path);
    const std::wstring wide = widen(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return Error("cannot resolve the path");
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size) return Error("cannot resolve the path");
    full.resize(written);
    return cleanPath(narrow(full));
}

}  // namespace cv::platform
