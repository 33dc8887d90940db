#include "testkit/blk_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace cv::testkit {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <typename T>
void putLe(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    // The test hosts are little-endian (x86-64 Linux and Windows).
    // Byte by byte: GCC 12 at -O2 warns falsely (stringop-overflow) on a range insert here.
    for (std::uint8_t byte : b) out.push_back(byte);
}

void putCount(std::vector<std::uint8_t>& out, const std::map<FatCount, UlebOverride>& overrides, FatCount which,
              std::uint64_t natural) {
    auto it = overrides.find(which);
    if (it == overrides.end()) {
        appendUleb(out, natural);
        return;
    }
    const UlebOverride& o = it->second;
    if (o.raw) {
        out.insert(out.end(), o.raw->begin(), o.raw->end());
        return;
    }
    appendUleb(out, o.value.value_or(natural), o.minBytes);
}

}  // namespace

// Seven bits go out per byte, lowest first, with the top bit set while more follow. 300 becomes AC
// 02; 5 with minBytes 3 becomes 85 80 00.
void appendUleb(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t minBytes) {
    std::size_t written = 0;
    // The test comes after the body so that zero still yields one byte.
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        ++written;
        if (value != 0 || written < minBytes) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0 || written < minBytes);
}

std::vector<std::uint8_t> uleb(std::uint64_t value, std::size_t minBytes) {
    std::vector<std::uint8_t> out;
    appendUleb(out, value, minBytes);
    return out;
}

std::vector<std::uint8_t> FatLayout::encode() const {
    // The names are joined first because their total size is written ahead of them. Setting
    // rawNames changes that size but not namesCount, which still comes from names.
    std::vector<std::uint8_t> namesBytes;
    if (rawNames) {
        namesBytes = *rawNames;
    } else {
        for (const std::string& n : names) {
            namesBytes.insert(namesBytes.end(), n.begin(), n.end());
            namesBytes.push_back(0);
        }
    }
    std::vector<std::uint8_t> out;
    out.push_back(kind);
    putCount(out, overrides, FatCount::namesCount, names.size());
    putCount(out, overrides, FatCount::namesSize, namesBytes.size());
    out.insert(out.end(), namesBytes.begin(), namesBytes.end());
    putCount(out, overrides, FatCount::blockCount, blocks.size());
    putCount(out, overrides, FatCount::paramCount, params.size());
    putCount(out, overrides, FatCount::paramDataSize, paramData.size());
    out.insert(out.end(), paramData.begin(), paramData.end());
    for (const FatParam& p : params) {
        // Three bytes of name index and one of type, then the word, keep each entry at 8 bytes.
        // Index bits above 24 are dropped here.
        out.push_back(static_cast<std::uint8_t>(p.nameIndex));
        out.push_back(static_cast<std::uint8_t>(p.nameIndex >> 8));
        out.push_back(static_cast<std::uint8_t>(p.nameIndex >> 16));
        out.push_back(p.type);
        put32(out, p.word);
    }
    for (const FatBlock& b : blocks) {
        if (b.raw) {
            out.insert(out.end(), b.raw->begin(), b.raw->end());
            continue;
        }
        appendUleb(out, b.nameIndex);
        appendUleb(out, b.paramCount);
        appendUleb(out, b.childCount);
        // Readers can tell from childCount whether this field follows, so forcing it on or off
        // shifts how the rest of the table is read.
        if (b.writeFirstChild.value_or(b.childCount > 0)) appendUleb(out, b.firstChild);
    }
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

// The root exists from the start with id 0 and name index 0, so addBlock() has a parent for the
// first call.
BlkWriter::BlkWriter() { blocks_.emplace_back(); }

// Equal texts share one entry, whether they name a block, a parameter or a textByName() value.
// Entries are never removed or reordered, so an index stays valid once given.
std::uint32_t BlkWriter::name(std::string_view text) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == text) return static_cast<std::uint32_t>(i);
    }
    names_.emplace_back(text);
    return static_cast<std::uint32_t>(names_.size() - 1);
}

std::size_t BlkWriter::addBlock(std::size_t parent, std::string_view blockName) {
    if (parent >= blocks_.size()) {
        std::fprintf(stderr, "BlkWriter: no block %zu\n", parent);
        std::abort();
    }
    Node node;
    // Block names are stored one higher than their index, as 0 marks the root: the name at index 0
    // is stored as 1.
    node.nameIndex = name(blockName) + 1;
    blocks_.push_back(std::move(node));
    std::size_t id = blocks_.size() - 1;
    // The parent is looked up by index after the push, since push_back may move the nodes and
    // would invalidate a reference taken before it.
    blocks_[parent].children.push_back(id);
    return id;
}

// Bytes are appended without alignment or sharing of equal data. After the text "ab", which takes
// 3 bytes with its NUL, the next value starts at offset 3.
std::uint32_t BlkWriter::addData(std::span<const std::uint8_t> bytes) {
    auto offset = static_cast<std::uint32_t>(data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return offset;
}

BlkWriter& BlkWriter::add(std::size_t block, std::string_view param, BlkType type, std::uint32_t word) {
    return rawNamed(block, name(param), static_cast<std::uint8_t>(type), word);
}

BlkWriter& BlkWriter::rawNamed(std::size_t block, std::uint32_t nameIndex, std::uint8_t type, std::uint32_t word) {
    if (block >= blocks_.size()) {
        std::fprintf(stderr, "BlkWriter: no block %zu\n", block);
        std::abort();
    }
    blocks_[block].params.push_back(FatParam{nameIndex, type, word});
    return *this;
}

BlkWriter& BlkWriter::raw(std::size_t block, std::string_view param, std::uint8_t type, std::uint32_t word) {
    return rawNamed(block, name(param), type, word);
}

BlkWriter& BlkWriter::text(std::size_t block, std::string_view param, std::string_view value) {
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    std::uint32_t offset = addData(bytes);
    return add(block, param, BlkType::text, offset);
}

BlkWriter& BlkWriter::textByName(std::size_t block, std::string_view param, std::string_view value) {
    // Two separate statements fix the order in which new names enter the table: the parameter's
    // first, then the value's.
    std::uint32_t paramName = name(param);
    std::uint32_t index = name(value);
    return rawNamed(block, paramName, static_cast<std::uint8_t>(BlkType::text), 0x80000000u | index);
}

BlkWriter& BlkWriter::integer(std::size_t block, std::string_view param, std::int32_t value) {
    return add(block, param, BlkType::integer, static_cast<std::uint32_t>(value));
}

BlkWriter& BlkWriter::real(std::size_t block, std::string_view param, float value) {
    std::uint32_t word;
    // Copies the bit pattern instead of converting the number: 1.0f gives 0x3F800000.
    std::memcpy(&word, &value, sizeof word);
    return add(block, param, BlkType::real, word);
}

template <typename T, std::size_t N>
BlkWriter& BlkWriter::pooled(std::size_t block, std::string_view param, BlkType type, const std::array<T, N>& value) {
    std::vector<std::uint8_t> bytes;
    for (const T& v : value) putLe(bytes, v);
    std::uint32_t offset = addData(bytes);
    return add(block, param, type, offset);
}

BlkWriter& BlkWriter::real2(std::size_t b, std::string_view p, std::array<float, 2> v) {
    return pooled(b, p, BlkType::real2, v);
}
BlkWriter& BlkWriter::real3(std::size_t b, std::string_view p, std::array<float, 3> v) {
    return pooled(b, p, BlkType::real3, v);
}
BlkWriter& BlkWriter::real4(std::size_t b, std::string_view p, std::array<float, 4> v) {
    return pooled(b, p, BlkType::real4, v);
}
BlkWriter& BlkWriter::int2(std::size_t b, std::string_view p, std::array<std::int32_t, 2> v) {
    return pooled(b, p, BlkType::int2, v);
}
BlkWriter& BlkWriter::int3(std::size_t b, std::string_view p, std::array<std::int32_t, 3> v) {
    return pooled(b, p, BlkType::int3, v);
}
BlkWriter& BlkWriter::int4(std::size_t b, std::string_view p, std::array<std::int32_t, 4> v) {
    return pooled(b, p, BlkType::int4, v);
}
BlkWriter& BlkWriter::matrix(std::size_t b, std::string_view p, std::array<float, 12> v) {
    return pooled(b, p, BlkType::matrix, v);
}
BlkWriter& BlkWriter::longInteger(std::size_t b, std::string_view p, std::int64_t v) {
    return pooled(b, p, BlkType::longInteger, std::array<std::int64_t, 1>{v});
}

BlkWriter& BlkWriter::boolean(std::size_t block, std::string_view param, bool value) {
    return add(block, param, BlkType::boolean, value ? 1u : 0u);
}

BlkWriter& BlkWriter::color(std::size_t block, std::string_view param, std::array<std::uint8_t, 4> rgba) {
    // The first component lands in the lowest byte, so the encoded bytes keep the array's order:
    // 11 22 33 44 makes the word 0x44332211.
    std::uint32_t word = static_cast<std::uint32_t>(rgba[0]) | (static_cast<std::uint32_t>(rgba[1]) << 8) |
                         (static_cast<std::uint32_t>(rgba[2]) << 16) | (static_cast<std::uint32_t>(rgba[3]) << 24);
    return add(block, param, BlkType::color, word);
}

// Walks the tree breadth first from the root. Each id appears exactly once, because addBlock()
// links every new block to one existing parent.
std::vector<std::size_t> BlkWriter::order() const {
    std::vector<std::size_t> out;
    std::deque<std::size_t> queue{0};
    while (!queue.empty()) {
        std::size_t id = queue.front();
        queue.pop_front();
        out.push_back(id);
        // Queuing all children together is what keeps siblings adjacent in the table, as a block
        // stores only its first child and a count.
        for (std::size_t c : blocks_[id].children) queue.push_back(c);
    }
    return out;
}

// Computed afresh on each call, so an index is good only until the next addBlock(). If A (1) gets
// child C (2) before the root gets B (3), the order is 0, 1, 3, 2 and position(2) is 3.
std::size_t BlkWriter::position(std::size_t block) const {
    std::vector<std::size_t> ids = order();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == block) return i;
    }
    std::fprintf(stderr, "BlkWriter: no block %zu\n", block);
    std::abort();
}

FatLayout BlkWriter::layout() const {
    FatLayout layout;
    layout.names = names_;
    layout.paramData = data_;
    std::vector<std::size_t> ids = order();
    std::vector<std::size_t> pos(blocks_.size());
    // Inverts the order, from table index to id into id to table index, so that firstChild can be
    // filled in before the child's own entry is reached.
    for (std::size_t i = 0; i < ids.size(); ++i) pos[ids[i]] = i;
    for (std::size_t id : ids) {
        const Node& node = blocks_[id];
        // Parameters are joined in the same order as the block entries. Those carry a count but no
        // start, so a block's parameters begin where the counts of the blocks before it add up to.
        layout.params.insert(layout.params.end(), node.params.begin(), node.params.end());
        FatBlock b;
        b.nameIndex = node.nameIndex;
        b.paramCount = node.params.size();
        b.childCount = node.children.size();
        if (!node.children.empty()) b.firstChild = pos[node.children.front()];
        layout.blocks.push_back(std::move(b));
    }
    return layout;
}

}  // namespace cv::testkit
