/*
 * Makes one DPAPI call per request, through functions looked up in DLLs that stay loaded only
 * until the return. The direction picks the function, and its output is copied into a vector if it
 * fits the caller's limit. The service's own buffer is then wiped and freed, whether or not the
 * copy was made.
 */
#include "collector/platform/user_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include "base/secret_wipe.h"
#include "collector/platform/system_library.h"

namespace cv::platform {

namespace {

using protectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using unprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using localFreeFn = HLOCAL(WINAPI*)(HLOCAL);

}  // namespace

std::optional<std::vector<std::uint8_t>> userDataProtection(std::span<const std::uint8_t> input,
                                                            protectionDirection direction, std::size_t outputLimit) {
    // cbData is a 32-bit DWORD: without this check an input of 0x100000001 bytes would be cut to a
    // length of 1.
    if (input.size() > 0xffffffffu) return std::nullopt;
    systemLibrary crypt32(L"crypt32.dll");
    systemLibrary kernel32(L"kernel32.dll");
    // Looked up before the service runs, because without LocalFree its output buffer could not be
    // given back.
    const auto localFree = kernel32.function<localFreeFn>("LocalFree");
    if (localFree == nullptr) return std::nullopt;

    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(input.size());
    // The service only reads its input.
    in.pbData = const_cast<BYTE*>(input.data());
    DATA_BLOB out{0, nullptr};
    // Never a dialog; scoped to the current user (no machine-wide flag); no entropy.
    const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;

    BOOL done = FALSE;
    if (direction == protectionDirection::protect) {
        const auto protect = crypt32.function<protectFn>("CryptProtectData");
        if (protect == nullptr) return std::nullopt;
        done = protect(&in, nullptr, nullptr, nullptr, nullptr, flags, &out);
    } else {
        const auto unprotect = crypt32.function<unprotectFn>("CryptUnprotectData");
        if (unprotect == nullptr) return std::nullopt;
        done = unprotect(&in, nullptr, nullptr, nullptr, nullptr, flags, &out);
    }

    std::optional<std::vector<std::uint8_t>> result;
    // Exactly outputLimit bytes still pass; one more leaves the result empty, and the buffer is
    // wiped and freed below all the same.
    if (done && out.pbData != nullptr && out.cbData > 0 && out.cbData <= outputLimit) {
        result = std::vector<std::uint8_t>(out.pbData, out.pbData + out.cbData);
    }
    if (out.pbData != nullptr) {
        // The unprotected output is the plain text: zeroed before the service's buffer goes back.
        secureWipe(out.pbData, out.cbData);
        localFree(out.pbData);
    }
    return result;
}

}  // namespace cv::platform
