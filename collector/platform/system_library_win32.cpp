/*
 * A failed load stays as a null module, which proc and the destructor both check; function
 * pointers must not outlive the object, whose end may unload the DLL.
 */
#include "collector/platform/system_library.h"

#include <windows.h>

namespace cv::platform {

systemLibrary::systemLibrary(const wchar_t* name)
    : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}

systemLibrary::~systemLibrary() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

anyFunction systemLibrary::proc(const char* name) const {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<anyFunction>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

}  // namespace cv::platform
