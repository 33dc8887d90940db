// The digest by which the probe program and its data file are proven to be the pinned ones.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "collector/credit/credit_held.h"

namespace cv::credit {

// The SHA-256 of a regular file of 1 to `limit` bytes that stays the same file while it is read.
Result<std::string> creditFileHash(const std::string& path, std::int64_t limit);

}  // namespace cv::credit
