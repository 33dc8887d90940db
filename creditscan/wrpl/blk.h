// The probe's reader of binary BLK documents: a nested mapping from names to values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace cs::wrpl {

class ZstdDecoder;

struct BlkValue;
struct BlkEntry;

// One block: each name once, in byte order of the names. A name that occurs more than once in
// the block holds the list of its values (parameters first, then child blocks).
struct BlkMap {
    std::vector<BlkEntry> entries;

    const BlkValue* find(std::string_view name) const;
    std::size_t size() const;
};

using BlkList = std::vector<BlkValue>;

// Integers are signed 64-bit, reals double; fixed-size groups and repeated names are lists;
// child blocks are maps.
struct BlkValue {
    std::variant<std::string, std::int64_t, double, bool, BlkList, BlkMap> v;

    const std::string* text() const { return std::get_if<std::string>(&v); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v); }
    const double* real() const { return std::get_if<double>(&v); }
    const bool* boolean() const { return std::get_if<bool>(&v); }
    const BlkList* list() const { return std::get_if<BlkList>(&v); }
    const BlkMap* map() const { return std::get_if<BlkMap>(&v); }
};

struct BlkEntry {
    std::string name;
    BlkValue value;
};

// Defined here, where BlkEntry is complete (clang instantiates the vector's size() at once).
inline std::size_t BlkMap::size() const { return entries.size(); }

// One entry of the block table as read.
struct blockDesc {
    std::uint64_t nameID = 0;
    std::uint64_t fieldCount = 0;
    std::uint64_t childCount = 0;
    std::uint64_t firstChildID = 0;
};

struct blkField {
    std::string name;
    BlkValue value;
};

struct blkFlatBlock {
    std::string name;
    std::vector<blkField> fields;
    std::uint64_t childCount = 0;
    std::uint64_t firstChild = 0;
};

// Bounds that keep a hostile document from exhausting memory or the stack.
inline constexpr std::size_t kMaxFatZstdDecoded = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxBlkDepth = 256;
inline constexpr std::uint64_t kMaxBlkPlaced = 1u << 16;
// Every field holds its own copy of its name and text, and a shared block is copied under each
// parent, so a small document could otherwise ask for gigabytes. What one document takes as it
// is read and mapped (tables, fields, names, texts, once per place) is bounded by a fixed
// allowance and an amount per byte of the document as given (compressed for FAT_ZSTD).
inline constexpr std::uint64_t kBlkExpansionBase = 16 * 1024 * 1024;
inline constexpr std::uint64_t kBlkExpansionPerByte = 256;

// The whole document, kind byte included.
cv::Result<BlkMap> ParseBlk(std::span<const std::uint8_t> data);
// nameMap is the outside name table of the SLIM kinds (which are refused in any case);
// decoder, when given, is used for FAT_ZSTD instead of a decoder made for the call.
cv::Result<BlkMap> ParseBlkWithDecoder(std::span<const std::uint8_t> data, std::span<const std::string> nameMap,
                                       ZstdDecoder* decoder);
// A FAT body: the bytes after the kind byte. `expansionLimit` bounds what it expands to;
// 0 means the bound for the body's own size.
cv::Result<BlkMap> parseFatBlk(std::span<const std::uint8_t> body, std::uint64_t expansionLimit = 0);
// The expansion bound of a document of this many bytes.
std::uint64_t blkExpansionLimit(std::size_t documentBytes);

}  // namespace cs::wrpl
