// The fixed table of component types the probe can decode, and the custom loaders of a few
// data components.
#pragma once

#include <span>
#include <string_view>

#include "creditscan/wrpl/packet/parser/ecs2/hash_maps.h"
#include "creditscan/wrpl/packet/parser/ecs2/small_reads.h"

namespace cs::ecs2 {

struct ComponentTypeEntry {
    std::string_view Name;  // as written in the hash maps file
    ComponentParserFunc Parser;
};

// All 55 type names of the table.
std::span<const ComponentTypeEntry> ComponentTypeTable();
// The parser of a type name, or nullptr.
ComponentParserFunc FindComponentTypeParser(std::string_view typeName);

// Data components decoded by their own loader ("ri_extra__riSyncDesc", "transform",
// "ri_extra__handle"): the loader of a data component name, or nullptr.
std::span<const ComponentTypeEntry> CustomLoaderTable();
ComponentParserFunc FindCustomLoader(std::string_view dataComponentName);

// Special parsers, exposed for their own tests.
cv::Result<ComponentValue> RocketSerializer(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> StorageParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> BoolParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> EidParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> StringParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> ObjectParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> ArrayParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> StringListParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> EidListParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> BoolListParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> DmPartIdListParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> DmPartIdParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> RendInstDescParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> TransformParser(danet::BitReader& r, PacketECSParser& p);
cv::Result<ComponentValue> RendInstSerializer(danet::BitReader& r, PacketECSParser& p);

}  // namespace cs::ecs2
