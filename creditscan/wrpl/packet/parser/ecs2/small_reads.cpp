/*
 * Reads a small bit field as a number and a zero-terminated string, passing the bit reader's
 * errors on unchanged.
 */
#include "creditscan/wrpl/packet/parser/ecs2/small_reads.h"

namespace cs::ecs2 {

using danet::BitReader;

cv::Result<std::uint16_t> ReadSmallBits(BitReader& r, unsigned n) {
    std::uint8_t b[2] = {0, 0};
    auto got = r.ReadBitsInto(n, b);
    if (!got.ok()) return got.status.error();
    // Bytes 0x34 and 0x12 combine to 0x1234; a byte that was not filled stays 0.
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

cv::Status read_string(BitReader& r, std::string& out) {
    out.clear();
    for (;;) {
        auto b = r.ReadByte();
        if (!b.ok()) return b.error();
        if (*b == 0) return cv::okStatus();
        out.push_back(static_cast<char>(*b));
    }
}

}  // namespace cs::ecs2
