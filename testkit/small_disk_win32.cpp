// Under Wine the small disk is a tmpfs the host mounts (through its own mount, started as a
// Linux program) on a folder that the Windows side sees through drive Z:.
#include <windows.h>

#include <filesystem>
#include <random>
#include <vector>

#include "base/utf8.h"
#include "testkit/run_program.h"
#include "testkit/site_sim.h"
#include "testkit/small_disk.h"

namespace cv::testkit {

namespace {

std::wstring wide(const std::string& path) {
    const std::u16string w = utf8ToUtf16(path);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const std::wstring& text) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace

smallDisk::smallDisk(std::int64_t bytes, const std::string& at) {
    std::string host;
    if (at.empty()) {
        std::random_device random;
        host = "/tmp/cv-small-disk-" + std::to_string(random()) + std::to_string(random());
        Result<ProgramRun> made = runProgram("/bin/mkdir", {"-m", "700", host});
        if (!made.ok() || made->exitCode != 0) {
            why = "no folder for the small disk (not under Wine?)";
            return;
        }
    } else {
        host = unixPath(std::filesystem::path(wide(at)));
        ownFolder_ = false;
        if (host.empty()) {
            why = "the folder has no host path (not under Wine?)";
            return;
        }
    }
    Result<ProgramRun> mounted = runProgram(
        "/bin/mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0700", "tmpfs", host});
    if (!mounted.ok() || mounted->exitCode != 0) {
        why = "a small tmpfs cannot be mounted here; the full-disk cases need root in a system that permits mounts";
        if (ownFolder_) (void)runProgram("/bin/rmdir", {host});
        return;
    }
    mountPoint_ = host;
    path = at.empty() ? narrow(windowsPathOfUnix(host)) : at;
}

smallDisk::~smallDisk() {
    if (mountPoint_.empty()) return;
    (void)runProgram("/bin/umount", {"-l", mountPoint_});
    if (ownFolder_) (void)runProgram("/bin/rmdir", {mountPoint_});
}

std::int64_t smallDisk::available() const {
    ULARGE_INTEGER free{};
    if (path.empty() || !GetDiskFreeSpaceExW(wide(path).c_str(), &free, nullptr, nullptr)) return 0;
    return static_cast<std::int64_t>(free.QuadPart);
}

bool smallDisk::fill(std::int64_t leave) {
    if (path.empty()) return false;
    free();
    HANDLE h = CreateFileW(wide(path + "\\.filler").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Written, not only sized: tmpfs would keep a sized file sparse.
    const std::vector<char> page(4096, 0);
    std::vector<char> block(1 << 16, 0);
    while (available() - leave >= static_cast<std::int64_t>(block.size()) * 2) {
        DWORD wrote = 0;
        if (!WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &wrote, nullptr) || wrote == 0) break;
    }
    while (available() > leave) {
        DWORD wrote = 0;
        if (!WriteFile(h, page.data(), static_cast<DWORD>(page.size()), &wrote, nullptr) || wrote == 0) break;
    }
    CloseHandle(h);
    return available() <= leave;
}

void smallDisk::free() {
    if (!path.empty()) DeleteFileW(wide(path + "\\.filler").c_str());
}

}  // namespace cv::testkit
