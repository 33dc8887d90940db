#include "collector/desktop/member_credentials.h"

#include <windows.h>
#include <wincrypt.h>

#include "collector/desktop/secret_wipe.h"

namespace cv::desktop {

namespace {

using protectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                DATA_BLOB*);
using unprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                  DATA_BLOB*);
using localFreeFn = HLOCAL(WINAPI*)(HLOCAL);

// A system library loaded by name from the system folder only, so a DLL planted beside the
// program is never picked up; released when the scope ends.
class systemLibrary {
public:
    explicit systemLibrary(const wchar_t* name)
        : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~systemLibrary() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    systemLibrary(const systemLibrary&) = delete;
    systemLibrary& operator=(const systemLibrary&) = delete;

    template <typename Fn>
    Fn function(const char* name) const {
        if (module_ == nullptr) return nullptr;
        FARPROC proc = GetProcAddress(module_, name);
        // Through the generic function type, which converts to any other without a warning.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
    }

private:
    HMODULE module_;
};

}  // namespace

Result<std::vector<std::uint8_t>> memberDPAPI(std::span<const std::uint8_t> input, dpapiDirection direction) {
    if (input.empty() || input.size() > kMaxProtectedBytes) return Error(kErrInvalidDPAPIInput);
    const Error unavailable(kErrProtectionUnavailable);

    systemLibrary crypt32(L"crypt32.dll");
    systemLibrary kernel32(L"kernel32.dll");
    const auto localFree = kernel32.function<localFreeFn>("LocalFree");
    if (localFree == nullptr) return unavailable;

    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(input.size());
    // The service only reads its input.
    in.pbData = const_cast<BYTE*>(input.data());
    DATA_BLOB out{0, nullptr};
    // Never a dialog; scoped to the current user (no machine-wide flag); no entropy.
    const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;

    BOOL done = FALSE;
    if (direction == dpapiDirection::protect) {
        const auto protect = crypt32.function<protectFn>("CryptProtectData");
        if (protect == nullptr) return unavailable;
        done = protect(&in, nullptr, nullptr, nullptr, nullptr, flags, &out);
    } else {
        const auto unprotect = crypt32.function<unprotectFn>("CryptUnprotectData");
        if (unprotect == nullptr) return unavailable;
        done = unprotect(&in, nullptr, nullptr, nullptr, nullptr, flags, &out);
    }

    Result<std::vector<std::uint8_t>> result = unavailable;
    if (done && out.pbData != nullptr && out.cbData > 0 && out.cbData <= kMaxProtectedBytes) {
        result = std::vector<std::uint8_t>(out.pbData, out.pbData + out.cbData);
    }
    if (out.pbData != nullptr) {
        // The unprotected output is the plain text: zeroed before the service's buffer goes back.
        secureWipe(out.pbData, out.cbData);
        localFree(out.pbData);
    }
    return result;
}

}  // namespace cv::desktop
