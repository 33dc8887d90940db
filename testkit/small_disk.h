// A small file system of its own for tests of a full disk: a size-limited tmpfs mounted on a
// fresh folder (Linux, as root). Where mounting is not permitted, `ready()` is false and
// `why` says so, and the test skips with that reason.
#pragma once

#include <cstdint>
#include <string>

namespace cv::testkit {

class smallDisk {
public:
    // On a fresh folder of its own, or on the existing empty folder `at`, which it then hides.
    explicit smallDisk(std::int64_t bytes, const std::string& at = {});
    ~smallDisk();  // unmounted and removed
    smallDisk(const smallDisk&) = delete;
    smallDisk& operator=(const smallDisk&) = delete;

    bool ready() const { return !path.empty(); }
    // Fills the disk so that at most `leave` bytes stay free (in whole pages); false when the
    // filler could not be made.
    bool fill(std::int64_t leave = 0);
    // Gives the room back.
    void free();
    std::int64_t available() const;

    std::string path;  // the mounted folder; empty when not mounted
    std::string why;

private:
    std::string mountPoint_;  // the host's path
    bool ownFolder_ = true;
#ifdef _WIN32
    std::wstring probe_;  // a file the mounted disk hides
#endif
};

}  // namespace cv::testkit
