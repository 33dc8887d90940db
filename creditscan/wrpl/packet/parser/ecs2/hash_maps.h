// The game's hash-to-name tables of component types and data components, and the value parser
// bound to each hash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/danet/io.h"
#include "creditscan/wrpl/packet/parser/ecs2/values.h"

namespace cs::ecs2 {

class PacketECSParser;

// A plain value parser: reads one component value from the reader.
using ComponentParserFunc = cv::Result<ComponentValue> (*)(danet::BitReader& r, PacketECSParser& p);

struct ComponentParser {
    ComponentParserFunc Func = nullptr;
    cv::Result<ComponentValue> Parse(danet::BitReader& r, PacketECSParser& p) const { return Func(r, p); }
};

struct DataComponentDef {
    std::string Name;
    std::uint32_t ComponentHash = 0;  // the type hash ("comp")
    bool CustomLoader = false;        // "has_loader"
};

struct ComponentHashMaps {
    std::unordered_map<std::uint32_t, std::string> ComponentNames;
    std::unordered_map<std::uint32_t, DataComponentDef> DataComponents;
    std::unordered_map<std::uint32_t, ComponentParser> ComponentParsers;
    std::unordered_map<std::uint32_t, ComponentParser> DataComponentParsers;

    // Binds every known type name and every data component to its parser. Never fails.
    cv::Status InitializeParsers();
};

// The hash maps file (JSON): "components" {hash: type name} and "dataComponents"
// {hash: {"name", "comp", "has_loader"}}, hashes written "0x" + hex. Calls InitializeParsers.
cv::Result<ComponentHashMaps> ParseComponentHashMaps(std::span<const std::uint8_t> json);
// The same, read to its end from a byte source.
cv::Result<ComponentHashMaps> ReadComponentHashMaps(ByteSource& src);

// "0x" followed by a hexadecimal number of at most 32 bits; the rest of the text is ignored.
cv::Result<std::uint32_t> parseHexHash(std::string_view text);

}  // namespace cs::ecs2
