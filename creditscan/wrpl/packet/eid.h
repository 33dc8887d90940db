// The game's compact entity id: 2, 3 or 4 bytes on the wire, 32 bits in memory.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "creditscan/wrpl/danet/bit_reader.h"

namespace cs::packet {

// Index in the low 22 bits, generation above.
inline constexpr std::uint64_t kEntityIndexBits = 22;
inline constexpr std::uint64_t kEntityIndexMask = (std::uint64_t{1} << kEntityIndexBits) - 1;

cv::Result<std::uint64_t> ReadEID(danet::BitReader& r);

}  // namespace cs::packet
