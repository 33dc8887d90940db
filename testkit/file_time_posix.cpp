/*
 * Sets a path's modification time with utimensat, from nanoseconds split into seconds and a
 * remainder.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "testkit/replay_builder.h"

namespace cv::testkit {

Status setModified(const std::string& path, Nanos modified) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
    times[1].tv_sec = static_cast<time_t>(modified / kNanosPerSecond);
    times[1].tv_nsec = static_cast<long>(modified % kNanosPerSecond);
    // Division truncates toward zero, but tv_nsec must not be negative: -1 ns becomes -1 s plus
    // 999,999,999 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += kNanosPerSecond;
        times[1].tv_sec -= 1;
    }
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return Error("set modification time " + path + ": " + std::strerror(errno));
    }
    return okStatus();
}

}  // namespace cv::testkit
