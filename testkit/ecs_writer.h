// Writes the type-6 replication messages the probe reads: templates, constructions with their
// component values, construct messages, plain and LZ4-compressed batches, destructions, and
// the hash maps file that names the hashes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/bit_writer.h"

namespace cv::testkit {

// Appends every bit of src to w, bit-exact (src need not end on a byte boundary).
void appendBits(BitWriter& w, const BitWriter& src);

// Component values.
void ecsText(BitWriter& w, std::string_view text);  // NUL-terminated
void ecsFloat(BitWriter& w, float v);
void ecsCount(BitWriter& w, std::uint64_t n);  // a compressed integer
// "ecs::Object" keys: a literal text (bit 1), or an interned index (bit 0, 10 bits) with its
// text when the index is new to the reader.
void ecsLiteralKey(BitWriter& w, std::string_view text);
void ecsInternedKey(BitWriter& w, std::uint16_t index, std::optional<std::string_view> text);
// A child component: u32 LE type hash, then its value's bits.
void ecsChild(BitWriter& w, std::uint32_t typeHash, const BitWriter& value);

struct EcsTemplateComponent {
    std::uint64_t index = 0;
    // Present: the component's definition follows its index (first use of the index).
    std::optional<std::uint32_t> nameHash;
    std::uint32_t typeHash = 0;
};

struct EcsTemplatePlan {
    std::uint64_t id = 0;
    // Present: the template's definition follows its id (first use of the id).
    std::optional<std::string> name;
    std::vector<EcsTemplateComponent> components;
};

void writeEcsTemplate(BitWriter& w, const EcsTemplatePlan& t);

struct EcsValue {
    std::uint64_t position = 0;  // into the template's component list
    BitWriter bits;              // the encoded value
};

struct EcsConstructionPlan {
    std::size_t templateSize = 0;  // n: 256 or more selects compressed counts and positions
    bool flagsByte = true;
    std::uint8_t flags = 0;
    std::optional<std::uint64_t> count;  // default: values.size()
    // Each value follows its position. Positions are absolute and increasing; the writer sends
    // them as gaps. With rawGaps the
    // positions are written as given (for refused orders).
    bool rawGaps = false;
    std::vector<EcsValue> values;
};

void writeEcsConstruction(BitWriter& w, const EcsConstructionPlan& c);

// A message's block: the template reference or definition, then the construction.
std::vector<std::uint8_t> ecsBlock(const EcsTemplatePlan& t, const EcsConstructionPlan& c);
// A construct message: entity id, compressed block length (or the one given), block.
std::vector<std::uint8_t> ecsConstructMessage(std::uint32_t index, std::uint32_t generation,
                                              std::span<const std::uint8_t> block,
                                              std::optional<std::uint64_t> lengthOverride = std::nullopt);

// Type-6 payloads: a construction batch ('$', count − 1, messages), the same batch
// LZ4-compressed as one block ('%'), and a destruction ('&', count − 1, entity ids).
std::vector<std::uint8_t> ecsBatchPayload(std::span<const std::vector<std::uint8_t>> messages);
std::vector<std::uint8_t> ecsCompressedBatchPayload(std::span<const std::vector<std::uint8_t>> messages);
std::vector<std::uint8_t> ecsDestructionPayload(std::span<const std::pair<std::uint32_t, std::uint32_t>> ids);
// One LZ4 block of data (no frame).
std::vector<std::uint8_t> lz4Block(std::span<const std::uint8_t> data);

struct EcsDataComponentPlan {
    std::string name;
    std::uint32_t comp = 0;
    bool hasLoader = false;
};

// The hash maps file: {"components": {...}, "dataComponents": {...}}, hashes as "0x%08x".
std::string ecsHashMapsJson(const std::map<std::uint32_t, std::string>& components,
                            const std::map<std::uint32_t, EcsDataComponentPlan>& dataComponents);

}  // namespace cv::testkit
