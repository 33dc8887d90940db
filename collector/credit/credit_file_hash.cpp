#include "collector/credit/credit_file_hash.h"

#include <algorithm>
#include <vector>

#include "base/sha256.h"
#include "collector/platform/platform.h"

namespace cv::credit {

Result<std::string> creditFileHash(const std::string& path, std::int64_t limit) {
    Result<platform::FileInfo> before = platform::examine(path);
    if (!before.ok() || before->type != platform::FileType::regular || before->size == 0 || before->size > limit) {
        return Error(errReplayCreditHeld);
    }
    Result<platform::File> file = platform::openRead(path);
    if (!file.ok()) return file.error();
    Result<platform::FileInfo> opened = file->examine();
    if (!opened.ok() || !platform::same(*before, *opened)) return Error(errReplayCreditHeld);

    // Never more than limit + 1 bytes, however the file grows meanwhile.
    Sha256 hash;
    std::vector<std::uint8_t> chunk(65536);
    std::int64_t total = 0;
    while (total <= limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(chunk.size()), limit + 1 - total));
        Result<std::size_t> got = file->readAt(total, std::span<std::uint8_t>(chunk.data(), want));
        if (!got.ok()) return Error(errReplayCreditHeld);
        if (*got == 0) break;
        hash.update(std::span<const std::uint8_t>(chunk.data(), *got));
        total += static_cast<std::int64_t>(*got);
    }
    if (total != before->size) return Error(errReplayCreditHeld);
    Result<platform::FileInfo> after = file->examine();
    if (!after.ok() || !platform::same(*before, *after)) return Error(errReplayCreditHeld);
    return hash.hexDigest();
}

}  // namespace cv::credit
