/*
 * Mounts a size-limited tmpfs for one object's lifetime and uses up its space on request. The
 * constructor sets path only after the mount succeeds, and the other methods treat an empty path
 * as no disk. Filling works through a single filler file, which free() deletes to give the room
 * back.
 */
#include "testkit/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cv::testkit {

smallDisk::smallDisk(std::int64_t bytes, const std::string& at) {
    if (at.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cv-small-disk-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr) {
            why = std::string("no folder for the small disk: ") + std::strerror(errno);
            return;
        }
        mountPoint_ = pattern;
    } else {
        mountPoint_ = at;
        ownFolder_ = false;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("a small tmpfs cannot be mounted here (") + std::strerror(errno) +
              "); the full-disk cases need root in a system that permits mounts";
        if (ownFolder_) rmdir(mountPoint_.c_str());
        // Cleared so that the destructor does not unmount or remove anything.
        mountPoint_.clear();
        return;
    }
    path = mountPoint_;
}

smallDisk::~smallDisk() {
    if (mountPoint_.empty()) return;
    // Detaching succeeds even while files on the disk are open, where a plain unmount would report
    // it busy.
    umount2(mountPoint_.c_str(), MNT_DETACH);
    if (ownFolder_) rmdir(mountPoint_.c_str());
}

std::int64_t smallDisk::available() const {
    struct statvfs s {};
    if (path.empty() || statvfs(path.c_str(), &s) != 0) return 0;
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

bool smallDisk::fill(std::int64_t leave) {
    // Never a disk that is not a small one of its own.
    struct statvfs s {};
    // A file system larger than 64 MiB in total is refused.
    if (path.empty() || statvfs(path.c_str(), &s) != 0 ||
        static_cast<std::int64_t>(s.f_blocks) * static_cast<std::int64_t>(s.f_frsize) > (std::int64_t{64} << 20)) {
        return false;
    }
    free();
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const int fd = open((path + "/.filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Most of it at once, then page by page: whoever else writes meanwhile takes some too.
    std::int64_t size = std::max<std::int64_t>(0, (available() - leave) / page - 64) * page;
    // With 1 MiB available, leave 0 and 4096-byte pages, size is (256 - 64) * 4096 = 786432; the
    // loop adds the last 64 pages singly. If this allocation fails, the loop starts from offset 0.
    if (size > 0 && posix_fallocate(fd, 0, size) != 0) size = 0;
    while (available() > leave && posix_fallocate(fd, size, page) == 0) size += page;
    close(fd);
    // Measured space decides, so a loop ended by a full disk still counts as success.
    return available() <= leave;
}

void smallDisk::free() {
    if (!path.empty()) unlink((path + "/.filler").c_str());
}

}  // namespace cv::testkit
