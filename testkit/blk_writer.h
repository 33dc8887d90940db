// Builds binary BLK documents in FAT form for tests: well-formed trees from a few calls, and
// every count, encoding and table entry open to change for documents that must be refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::testkit {

// Parameter type ids of the FAT form.
enum class BlkType : std::uint8_t {
    text = 1,
    integer = 2,
    real = 3,
    real2 = 4,
    real3 = 5,
    real4 = 6,
    int2 = 7,
    int3 = 8,
    boolean = 9,
    color = 10,
    matrix = 11,
    longInteger = 12,
    int4 = 13,
};

// Appends `value` as unsigned LEB128. With minBytes above the natural length the value is
// padded with continuation bytes (an over-long but still decodable form).
void appendUleb(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t minBytes = 1);
std::vector<std::uint8_t> uleb(std::uint64_t value, std::size_t minBytes = 1);

// --- the raw layout: exactly what is encoded -------------------------------------------------

// One 8-byte parameter table entry.
struct FatParam {
    std::uint32_t nameIndex = 0;  // 0-based into the names; only the low 24 bits are stored
    std::uint8_t type = 0;
    std::uint32_t word = 0;
};

// One block table entry. firstChild is written only when childCount > 0, unless
// writeFirstChild forces it either way. `raw`, when set, replaces the whole encoded entry.
struct FatBlock {
    std::uint64_t nameIndex = 0;  // 0 for the root, else 1-based into the names
    std::uint64_t paramCount = 0;
    std::uint64_t childCount = 0;
    std::uint64_t firstChild = 0;
    std::optional<bool> writeFirstChild;
    std::optional<std::vector<std::uint8_t>> raw;
};

// The five counts at the head of the body.
enum class FatCount { namesCount, namesSize, blockCount, paramCount, paramDataSize };

// Changes how one count is written: another value, an over-long encoding, or raw bytes.
struct UlebOverride {
    std::optional<std::uint64_t> value;
    std::size_t minBytes = 1;
    std::optional<std::vector<std::uint8_t>> raw;
};

// Shorthands that spell every member, for tables of broken variants.
inline FatBlock fatBlock(std::uint64_t nameIndex, std::uint64_t paramCount, std::uint64_t childCount = 0,
                         std::uint64_t firstChild = 0) {
    FatBlock b;
    b.nameIndex = nameIndex;
    b.paramCount = paramCount;
    b.childCount = childCount;
    b.firstChild = firstChild;
    return b;
}
inline UlebOverride ulebValue(std::uint64_t value, std::size_t minBytes = 1) {
    UlebOverride o;
    o.value = value;
    o.minBytes = minBytes;
    return o;
}
inline UlebOverride ulebRaw(std::vector<std::uint8_t> bytes) {
    UlebOverride o;
    o.raw = std::move(bytes);
    return o;
}

struct FatLayout {
    std::uint8_t kind = 1;
    std::vector<std::string> names;
    // Replaces the encoded names bytes (each name + NUL) when set.
    std::optional<std::vector<std::uint8_t>> rawNames;
    std::vector<std::uint8_t> paramData;
    std::vector<FatParam> params;
    std::vector<FatBlock> blocks;
    std::map<FatCount, UlebOverride> overrides;
    std::vector<std::uint8_t> trailing;  // appended after the block table

    // Kind byte, counts, names, parameter data, parameter table, block table, trailing bytes.
    std::vector<std::uint8_t> encode() const;
};

// --- the tree builder ------------------------------------------------------------------------

// Builds a block tree. Block ids are given in creation order, the root being 0. The encoded
// block table lists blocks breadth first, so that each block's children are consecutive;
// position() maps an id to its index in the table (equal when blocks are added breadth first).
class BlkWriter {
public:
    BlkWriter();

    // The 0-based index of a name, added to the names table on first use.
    std::uint32_t name(std::string_view text);

    static constexpr std::size_t root = 0;
    std::size_t addBlock(std::size_t parent, std::string_view blockName);

    // Appends bytes to the parameter data and returns their offset.
    std::uint32_t addData(std::span<const std::uint8_t> bytes);

    // Text stored in the parameter data (NUL-terminated), word = offset.
    BlkWriter& text(std::size_t block, std::string_view param, std::string_view value);
    // Text taken from the names table: word = top bit | name index.
    BlkWriter& textByName(std::size_t block, std::string_view param, std::string_view value);
    BlkWriter& integer(std::size_t block, std::string_view param, std::int32_t value);
    BlkWriter& real(std::size_t block, std::string_view param, float value);
    BlkWriter& real2(std::size_t block, std::string_view param, std::array<float, 2> value);
    BlkWriter& real3(std::size_t block, std::string_view param, std::array<float, 3> value);
    BlkWriter& real4(std::size_t block, std::string_view param, std::array<float, 4> value);
    BlkWriter& int2(std::size_t block, std::string_view param, std::array<std::int32_t, 2> value);
    BlkWriter& int3(std::size_t block, std::string_view param, std::array<std::int32_t, 3> value);
    BlkWriter& int4(std::size_t block, std::string_view param, std::array<std::int32_t, 4> value);
    BlkWriter& boolean(std::size_t block, std::string_view param, bool value);
    BlkWriter& color(std::size_t block, std::string_view param, std::array<std::uint8_t, 4> rgba);
    BlkWriter& matrix(std::size_t block, std::string_view param, std::array<float, 12> value);
    BlkWriter& longInteger(std::size_t block, std::string_view param, std::int64_t value);
    // Any type id and word, for entries the reader must refuse.
    BlkWriter& raw(std::size_t block, std::string_view param, std::uint8_t type, std::uint32_t word);
    // A parameter with a raw name index (which may index no name).
    BlkWriter& rawNamed(std::size_t block, std::uint32_t nameIndex, std::uint8_t type, std::uint32_t word);

    std::size_t position(std::size_t block) const;
    std::size_t blockCount() const { return blocks_.size(); }

    // The layout to encode; change it before encode() for broken variants.
    FatLayout layout() const;
    std::vector<std::uint8_t> encodeFat() const { return layout().encode(); }

private:
    struct Node {
        std::uint64_t nameIndex = 0;  // 1-based, 0 for the root
        std::vector<FatParam> params;
        std::vector<std::size_t> children;
    };
    BlkWriter& add(std::size_t block, std::string_view param, BlkType type, std::uint32_t word);
    template <typename T, std::size_t N>
    BlkWriter& pooled(std::size_t block, std::string_view param, BlkType type, const std::array<T, N>& value);
    std::vector<std::size_t> order() const;

    std::vector<std::string> names_;
    std::vector<std::uint8_t> data_;
    std::vector<Node> blocks_;
};

}  // namespace cv::testkit
