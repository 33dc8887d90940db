// The two small reads that the entity parser and the component parsers share.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "creditscan/wrpl/danet/bit_reader.h"

namespace cs::ecs2 {

// Up to 16 bits, delivered right-aligned as ReadBits does and combined little-endian (the
// first 8 bits are the low byte).
cv::Result<std::uint16_t> ReadSmallBits(danet::BitReader& r, unsigned n);

// A NUL-terminated text; running out of data first fails with the reader's error.
cv::Status read_string(danet::BitReader& r, std::string& out);

}  // namespace cs::ecs2
