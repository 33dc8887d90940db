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
#include "testkit/wide_text_win32.h"

namespace cv::testkit {

namespace {

// A host program started from Wine may still be running when the start returns, and its exit
// code does not come back: the mount shows by a probe file made in the folder beforehand, which
// the mounted disk hides. Waits up to five seconds for the probe to be hidden (or seen again).
bool probeHiddenWithin(const std::wstring& probe, bool hidden) {
    for (int i = 0; i < 100; ++i) {
        if ((GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES) == hidden) return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

smallDisk::smallDisk(std::int64_t bytes, const std::string& at) {
    std::string host;
    if (at.empty()) {
        std::random_device random;
        host = "/tmp/cv-small-disk-" + std::to_string(random()) + std::to_string(random());
        Result<ProgramRun> made = runProgram("/bin/mkdir", {"-m", "700", host});
        const std::wstring folder = windowsPathOfUnix(host);
        for (int i = 0; i < 100 && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
        if (!made.ok() || GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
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
    const std::wstring folder = at.empty() ? windowsPathOfUnix(host) : wide(at);
    probe_ = folder + L"\\.cv-small-disk-probe";
    HANDLE made = CreateFileW(probe_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        why = "no probe file in the folder of the small disk";
        return;
    }
    CloseHandle(made);
    (void)runProgram("/bin/mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0700", "tmpfs", host});
    mountPoint_ = host;
    if (!probeHiddenWithin(probe_, true)) {
        why = "a small tmpfs cannot be mounted here; the full-disk cases need root in a system that permits mounts";
        return;
    }
    path = at.empty() ? narrow(folder) : at;
}

smallDisk::~smallDisk() {
    if (mountPoint_.empty()) return;
    if (!path.empty()) {
        (void)runProgram("/bin/umount", {"-l", mountPoint_});
        if (!probeHiddenWithin(probe_, false)) return;
    }
    DeleteFileW(probe_.c_str());
    if (ownFolder_) RemoveDirectoryW(windowsPathOfUnix(mountPoint_).c_str());
}

std::int64_t smallDisk::available() const {
    ULARGE_INTEGER free{};
    if (path.empty() || !GetDiskFreeSpaceExW(wide(path).c_str(), &free, nullptr, nullptr)) return 0;
    return static_cast<std::int64_t>(free.QuadPart);
}

bool smallDisk::fill(std::int64_t leave) {
    // Never a disk that is not a small one of its own.
    ULARGE_INTEGER total{};
    if (path.empty() || GetFileAttributesW(probe_.c_str()) != INVALID_FILE_ATTRIBUTES ||
        !GetDiskFreeSpaceExW(wide(path).c_str(), nullptr, &total, nullptr) ||
        total.QuadPart > (std::uint64_t{64} << 20)) {
        return false;
    }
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
