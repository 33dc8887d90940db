/*
 * Takes a chunk whole or refuses it whole; the subtraction cannot wrap, because the stored size
 * never exceeds the limit.
 */
#include "collector/credit/credit_buffer.h"

namespace cv::credit {

Status creditBuffer::write(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kCreditOutputLimit - bytes_.size()) return Error(errReplayCreditHeld);
    bytes_.append(bytes.begin(), bytes.end());
    return okStatus();
}

}  // namespace cv::credit
