/*
 * Unpacks a variable-length id whose two lowest bits pick the form, then joins generation and
 * index into one value.
 */
#include "creditscan/wrpl/packet/eid.h"

namespace cs::packet {

cv::Result<std::uint64_t> ReadEID(danet::BitReader& r) {
    auto w = danet::ReadLE16(r);
    if (!w.ok()) return w.error();
    const std::uint64_t word = *w;
    std::uint64_t index = word >> 2;
    std::uint64_t generation = 0;
    // With bit 0 set, bit 1 is the whole generation: word 0x0017 gives index 5, generation 1.
    if (word & 1) {
        generation = (word >> 1) & 1;
    } else if (word & 2) {
        auto g = r.ReadByte();
        if (!g.ok()) return g.error();
        generation = *g;
    } else {
        auto w2 = danet::ReadLE16(r);
        if (!w2.ok()) return w2.error();
        // The first word gave the low 14 index bits, so these 8 go above them and complete the 22.
        index += (std::uint64_t{*w2} & 0xFF) << 14;
        generation = std::uint64_t{*w2} >> 8;
    }
    return generation << kEntityIndexBits | index;
}

}  // namespace cs::packet
