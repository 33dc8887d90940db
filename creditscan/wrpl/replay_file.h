// The replay file as the opener reads it: a byte source that can be positioned by absolute
// offset. One implementation reads an operating-system file, one a buffer in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"

namespace cs::wrpl {

class ReplayFile : public ByteSource {
public:
    virtual cv::Status Seek(std::int64_t offset) = 0;
};

class MemoryReplayFile : public ReplayFile {
public:
    explicit MemoryReplayFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override;
    cv::Status Seek(std::int64_t offset) override;

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

class OsReplayFile : public ReplayFile {
public:
    ~OsReplayFile() override;
    OsReplayFile(const OsReplayFile&) = delete;
    OsReplayFile& operator=(const OsReplayFile&) = delete;

    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override;
    cv::Status Seek(std::int64_t offset) override;
    cv::Status Close();

    // Opens the file for reading; the path is UTF-8.
    static cv::Result<std::unique_ptr<OsReplayFile>> Open(const std::string& path);

private:
    explicit OsReplayFile(std::FILE* f) : f_(f) {}
    std::FILE* f_;
};

// Platform parts: open by UTF-8 path and position by 64-bit offset.
std::FILE* openForReading(const std::string& path);
int seekAbsolute(std::FILE* f, std::int64_t offset);

}  // namespace cs::wrpl
