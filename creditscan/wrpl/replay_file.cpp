/*
 * Implements the two replay sources, one over a caller's buffer and one over a C file handle. Both
 * return as many bytes as they can, which may be fewer than asked, and report the end of input as
 * an error only when nothing is left.
 */
#include "creditscan/wrpl/replay_file.h"

#include <cerrno>
#include <cstring>

namespace cs::wrpl {

cv::Result<std::size_t> MemoryReplayFile::Read(std::span<std::uint8_t> dst) {
    if (dst.empty()) return std::size_t{0};
    // Seek accepts positions past the end, so this test also keeps the subtraction below from
    // wrapping.
    if (pos_ >= bytes_.size()) return eofError();
    std::size_t n = std::min<std::size_t>(dst.size(), bytes_.size() - static_cast<std::size_t>(pos_));
    std::memcpy(dst.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

cv::Status MemoryReplayFile::Seek(std::int64_t offset) {
    if (offset < 0) return cv::Error("seek: negative position");
    pos_ = static_cast<std::uint64_t>(offset);
    return cv::okStatus();
}

OsReplayFile::~OsReplayFile() {
    if (f_) std::fclose(f_);
}

cv::Result<std::unique_ptr<OsReplayFile>> OsReplayFile::Open(const std::string& path) {
    // Cleared so that a failed open cannot report a stale error code.
    errno = 0;
    std::FILE* f = openForReading(path);
    if (!f) {
        const int e = errno;
        return cv::Error("open " + path + ": " + (e ? std::strerror(e) : "cannot open file"),
                         e == ENOENT ? cv::ErrorKind::not_exist : cv::ErrorKind::other);
    }
    return std::unique_ptr<OsReplayFile>(new OsReplayFile(f));
}

cv::Result<std::size_t> OsReplayFile::Read(std::span<std::uint8_t> dst) {
    if (!f_) return cv::Error("read: file already closed");
    if (dst.empty()) return std::size_t{0};
    std::size_t n = std::fread(dst.data(), 1, dst.size(), f_);
    // Bytes that did arrive are handed out before any error or end is looked at.
    if (n > 0) return n;
    if (std::ferror(f_)) {
        std::clearerr(f_);
        return cv::Error("read: input/output error");
    }
    return eofError();
}

cv::Status OsReplayFile::Seek(std::int64_t offset) {
    if (!f_) return cv::Error("seek: file already closed");
    if (offset < 0 || seekAbsolute(f_, offset) != 0) return cv::Error("seek: cannot position file");
    return cv::okStatus();
}

cv::Status OsReplayFile::Close() {
    if (!f_) return cv::okStatus();
    const int rc = std::fclose(f_);
    // Cleared even when fclose fails, so the destructor cannot close the handle twice.
    f_ = nullptr;
    if (rc != 0) return cv::Error("close: input/output error");
    return cv::okStatus();
}

}  // namespace cs::wrpl
