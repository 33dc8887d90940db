// Reading the hash maps file and binding each hash to its value parser.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"
#include "creditscan/wrpl/packet/parser/ecs2/hash_maps.h"

namespace cs::ecs2 {

// Binds every known type name and every data component to its parser. Never fails.
cv::Status InitializeParsers(ComponentHashMaps& maps);

// The hash maps file (JSON): "components" {hash: type name} and "dataComponents"
// {hash: {"name", "comp", "has_loader"}}, hashes written "0x" + hex. Calls InitializeParsers.
cv::Result<ComponentHashMaps> ParseComponentHashMaps(std::span<const std::uint8_t> json);
// The same, read to its end from a byte source.
cv::Result<ComponentHashMaps> ReadComponentHashMaps(ByteSource& src);

// "0x" followed by a hexadecimal number of at most 32 bits; the rest of the text is ignored.
cv::Result<std::uint32_t> parseHexHash(std::string_view text);

}  // namespace cs::ecs2
