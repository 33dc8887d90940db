#include "collector/credit/credit_file_hash.h"

#include <utility>

#include "collector/platform/platform.h"

namespace cv::credit {

Result<std::string> creditFileHash(const std::string& path, std::int64_t limit) {
    // The pinned file must stay the very file examined, unchanged, from the first look to the last
    // byte hashed.
    platform::checkedRead digest =
        platform::digestChecked(path, platform::readBounds{.limit = limit, .refuseEmpty = true, .unchanged = true});
    if (digest.ok()) return std::move(digest.bytes);
    if (digest.fault == platform::readFault::open) return digest.error;
    return Error(errReplayCreditHeld);
}

}  // namespace cv::credit
