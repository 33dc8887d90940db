// The probe's standard output, bounded while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "collector/credit/credit_held.h"

namespace cv::credit {

inline constexpr std::size_t kCreditOutputLimit = 8388608;      // 8 MiB of probe output

// The probe's standard output; refuses every write that would make it hold more than 8 MiB.
class creditBuffer {
public:
    Status write(std::span<const std::uint8_t> bytes);
    std::string_view view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    void reset() { bytes_.clear(); }

private:
    std::string bytes_;
};

}  // namespace cv::credit
