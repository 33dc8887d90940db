// The game's hash-to-name tables of component types and data components, and the value parser
// bound to each hash. hash_maps_file.h reads them and binds the parsers.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "creditscan/wrpl/danet/bit_reader.h"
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
};

}  // namespace cs::ecs2
