/*
 * Turns a binary BLK document into nested maps that own all their names and values.
 * ParseBlkWithDecoder chooses by the first byte, unpacks a zstd payload if there is one, and hands
 * the body to parseFatBlk. That reads names, parameter data, parameter records and the block table
 * strictly in this order, because each section starts where the one before it ends. readParam then
 * resolves the fields of each block, buildTree nests the blocks, and groupByName sorts each map so
 * that BlkMap::find can search it. One Expansion account runs through the whole parse, and a
 * failure at any step returns an error, not a partial map.
 */
#include "creditscan/wrpl/blk.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "creditscan/wrpl/danet/io.h"
#include "creditscan/wrpl/decompress.h"

namespace cs::wrpl {

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

// A read position over a borrowed buffer. pos must never pass bytes.size(), or left() would wrap
// to a huge number; uleb() stops at the end, and parseFatBlk adds only sizes it has checked
// against left().
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;

    std::size_t left() const { return bytes.size() - pos; }

    // Joins groups of seven bits, the lowest group first, until a byte without the top bit. The
    // bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300. Ten bytes are enough for 64 bits, so a
    // tenth byte that still asks for more is an error.
    cv::Result<std::uint64_t> uleb() {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < 10; ++i) {
            if (pos >= bytes.size()) return cv::Error("uleb128: buffer too small");
            const std::uint8_t b = bytes[pos++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return value;
        }
        return cv::Error("uleb128: overflow");
    }
};

// Needs four readable bytes at p; nothing is checked here. Each byte is widened to unsigned first,
// so that shifting a high byte by 24 cannot overflow a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The step through int32_t carries the sign into 64 bits: FF FF FF FF becomes -1, not 4294967295.
std::int64_t int32At(const std::uint8_t* p) { return static_cast<std::int32_t>(le32(p)); }

// The bits are copied with memcpy because p may have any alignment and does not point at a float
// object. Widening to double is exact.
double floatAt(const std::uint8_t* p) {
    const std::uint32_t bits = le32(p);
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

// The caller must have checked that 4 * n bytes are readable at p; readParam does so through
// pooledSize.
BlkValue realList(const std::uint8_t* p, std::size_t n) {
    BlkList out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(BlkValue{floatAt(p + 4 * i)});
    return BlkValue{std::move(out)};
}

BlkValue intList(const std::uint8_t* p, std::size_t n) {
    BlkList out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(BlkValue{int32At(p + 4 * i)});
    return BlkValue{std::move(out)};
}

// Bytes a value of this type takes in the parameter data (0 for values held in the word).
std::size_t pooledSize(std::uint8_t type) {
    // These sizes must agree with what readParam reads for the same type: type 11 is 4 rows of 3
    // four-byte reals, 48 bytes. Type 1 falls to 0 although its text may lie in the parameter
    // data, since its length is not known beforehand; readParam checks it separately.
    switch (type) {
        case 4:
        case 7:
        case 12: return 8;
        case 5:
        case 8: return 12;
        case 6:
        case 13: return 16;
        case 11: return 48;
        default: return 0;
    }
}

// The running account of what a document takes in memory, against its bound.
struct Expansion {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;

    // used never exceeds limit, so the subtraction cannot wrap, while used + bytes could. Nothing
    // is ever given back: the account is a running total of what was taken, also for tables that
    // are freed before the parse ends.
    cv::Status charge(std::uint64_t bytes) {
        if (bytes > limit - used) return cv::Error("BLK expands beyond " + num(limit) + " bytes in memory");
        used += bytes;
        return cv::okStatus();
    }
};

// What a value holds beyond its own record: a text's bytes, a list's elements.
std::uint64_t heldBy(const BlkValue& v) {
    // Lists are counted through all their levels: a type 11 value has 4 rows and 12 numbers, so 16
    // BlkValue records. Numbers and booleans hold nothing extra, and field values from readParam
    // are never maps.
    if (const std::string* t = v.text()) return t->size();
    if (const BlkList* l = v.list()) {
        std::uint64_t n = 0;
        for (const BlkValue& item : *l) n += sizeof(BlkValue) + heldBy(item);
        return n;
    }
    return 0;
}

// data and info are views of the body and are valid only while it lives. What goes into the result
// is copied out of them, which lets a decompressed buffer be dropped after the parse.
struct FatTables {
    std::vector<std::string> names;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> info;
    std::uint64_t paramCount = 0;
};

// Decodes the 8-byte record j: three bytes of name index, one byte of type, then a four-byte word.
// Depending on the type the word is the value itself, an offset into t.data, or an index into
// t.names.
cv::Result<blkField> readParam(const FatTables& t, std::uint64_t j) {
    const std::string at = "param[" + num(j) + "]: ";
    if (j >= t.paramCount) return cv::Error(at + "info out of bounds");
    const std::uint8_t* e = t.info.data() + j * 8;
    const std::uint32_t nameIndex = std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 | std::uint32_t{e[2]} << 16;
    const std::uint8_t type = e[3];
    const std::uint32_t word = le32(e + 4);
    if (nameIndex >= t.names.size()) {
        return cv::Error(at + "name id " + num(nameIndex) + " out of range " + num(t.names.size()));
    }
    if (type < 1 || type > 13) return cv::Error(at + "unknown type id 0x" + hex02(type));
    blkField f;
    f.name = t.names[nameIndex];
    const std::size_t pooled = pooledSize(type);
    const std::uint8_t* p = nullptr;
    if (pooled > 0) {
        // Testing word against the size first keeps the subtraction from wrapping. With 20 bytes
        // of data and a 12-byte type, offset 8 is the last one accepted.
        if (word > t.data.size() || t.data.size() - word < pooled) {
            return cv::Error(at + (type == 12 ? "long offset OOB" : "offset OOB"));
        }
        p = t.data.data() + word;
    }
    switch (type) {
        case 1: {
            // The top bit selects the source of the text: 0x80000005 is names[5], while 0x00000005
            // is the zero-terminated text at byte 5 of the data.
            if (word & 0x80000000u) {
                const std::uint32_t idx = word & 0x7FFFFFFFu;
                if (idx >= t.names.size()) return cv::Error(at + "string nm offset " + num(idx) + " OOB");
                f.value.v = t.names[idx];
                break;
            }
            if (word >= t.data.size()) return cv::Error(at + "string offset " + num(word) + " OOB");
            const auto* begin = t.data.data() + word;
            // The search is limited to the rest of the data, so a text without a terminator gives
            // an error and no read beyond the buffer. An empty text is valid.
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, t.data.size() - word));
            if (!end) return cv::Error(at + "unterminated string");
            f.value.v = std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
            break;
        }
        case 2: f.value.v = static_cast<std::int64_t>(static_cast<std::int32_t>(word)); break;
        // Reads the same four bytes as word, this time as a real.
        case 3: f.value.v = floatAt(e + 4); break;
        case 4: f.value = realList(p, 2); break;
        case 5: f.value = realList(p, 3); break;
        case 6: f.value = realList(p, 4); break;
        case 7: f.value = intList(p, 2); break;
        case 8: f.value = intList(p, 3); break;
        case 9: f.value.v = word != 0; break;
        // The four bytes of the word become four integers from 0 to 255, in stored order.
        case 10: {
            BlkList rgba;
            for (int i = 0; i < 4; ++i) rgba.push_back(BlkValue{std::int64_t{e[4 + i]}});
            f.value.v = std::move(rgba);
            break;
        }
        // Rows are 12 bytes apart, so row 2 starts at byte 24. The result is a list of four lists,
        // not one flat list of twelve.
        case 11: {
            BlkList rows;
            for (int r = 0; r < 4; ++r) rows.push_back(realList(p + 12 * r, 3));
            f.value.v = std::move(rows);
            break;
        }
        case 12: {
            std::uint64_t v = 0;
            // Goes from the last byte to the first because the lowest byte is stored first.
            for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
            f.value.v = static_cast<std::int64_t>(v);
            break;
        }
        case 13: f.value = intList(p, 4); break;
        default: break;
    }
    return f;
}

// Puts the named values of one block into a map: a name met once keeps its value, a name met
// again collects all of them in order of occurrence.
BlkMap groupByName(std::vector<BlkEntry> items) {
    // Sorts positions instead of the items. The sort must be stable: for the names b, a, b the
    // order becomes 1, 0, 2, which keeps the first b ahead of the second in its list.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].name < items[b].name; });
    BlkMap out;
    out.entries.reserve(items.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && items[order[j]].name == items[order[i]].name) ++j;
        BlkEntry entry;
        // Moving the name out is possible only now, after the scan for the end of the group has
        // finished comparing with it.
        entry.name = std::move(items[order[i]].name);
        // A single value stays as it is, even if it is a list itself. Repeated values are wrapped
        // once more, so two fields of type 7 with one name give a list of two lists.
        if (j - i == 1) {
            entry.value = std::move(items[order[i]].value);
        } else {
            BlkList list;
            list.reserve(j - i);
            for (std::size_t k = i; k < j; ++k) list.push_back(std::move(items[order[k]].value));
            entry.value.v = std::move(list);
        }
        out.entries.push_back(std::move(entry));
        i = j;
    }
    return out;
}

// Builds the root's map without recursion. A child range that reaches outside the table or back
// to an ancestor is refused. A block may be the child of several blocks; it then appears under
// each of them, and the number of blocks placed in the whole mapping is bounded so that a small
// document cannot expand into an enormous one.
cv::Result<BlkMap> buildTree(std::vector<blkFlatBlock>& blocks, Expansion& expansion) {
    if (blocks.empty()) return cv::Error("BLK has no blocks");
    const std::uint64_t total = blocks.size();
    std::uint64_t placed = 0;
    // Marks the blocks on the current path from the root. The mark is set by enter and cleared
    // when the block is finished, so only a real ancestor counts as a loop.
    std::vector<std::uint8_t> open(total, 0);
    std::vector<std::optional<BlkMap>> built(total);

    // next counts the children already entered, relative to the block's firstChild.
    struct Frame {
        std::uint64_t block;
        std::uint64_t next;
    };
    std::vector<Frame> stack;
    // Makes every check before it marks or pushes the block.
    const auto enter = [&](std::uint64_t b) -> cv::Status {
        const blkFlatBlock& fb = blocks[b];
        // Compared by subtraction because firstChild + childCount could overflow. With 5 blocks, a
        // range from block 3 may hold at most 2 children. Without children, firstChild is not
        // looked at.
        if (fb.childCount > 0 && (fb.firstChild >= total || fb.childCount > total - fb.firstChild)) {
            return cv::Error("block[" + num(b) + "]: " + num(fb.childCount) + " children from block " +
                             num(fb.firstChild) + " lie outside the " + num(total) + " blocks");
        }
        // Counts entries, not distinct blocks, and the root is the first.
        if (++placed > kMaxBlkPlaced) {
            return cv::Error("block[" + num(b) + "]: block graph expands beyond " + num(kMaxBlkPlaced) + " blocks");
        }
        // Tested before the push, so the path holds at most kMaxBlkDepth blocks, the root
        // included.
        if (stack.size() >= kMaxBlkDepth) {
            return cv::Error("block[" + num(b) + "]: blocks nested deeper than " + num(kMaxBlkDepth) + " levels");
        }
        open[b] = 1;
        stack.push_back({b, 0});
        return cv::okStatus();
    };
    // Block 0 is the root. Blocks that cannot be reached from it have been read and checked by
    // parseFatBlk but do not appear in the result.
    CV_TRY(enter(0));
    while (!stack.empty()) {
        Frame& top = stack.back();
        const blkFlatBlock& fb = blocks[top.block];
        if (top.next < fb.childCount) {
            // The child's number and the own number are taken before enter, whose push may
            // reallocate the stack and leave top dangling. The loop then starts again and fetches
            // top anew.
            const std::uint64_t child = fb.firstChild + top.next++;
            const std::uint64_t self = top.block;
            if (open[child]) {
                return cv::Error("block[" + num(self) + "]: child " + num(child) + " leads back to an ancestor");
            }
            CV_TRY(enter(child));
            continue;
        }
        // Reached once no child is left to enter. Fields are added before child blocks, and
        // groupByName keeps that order within a repeated name.
        std::vector<BlkEntry> items;
        const std::uint64_t count = fb.fields.size() + fb.childCount;
        // The size_t for each item covers the position table that groupByName allocates.
        CV_TRY(expansion.charge(count * (sizeof(BlkEntry) + sizeof(std::size_t))));
        items.reserve(static_cast<std::size_t>(count));
        // Copied, not moved: a block shared by several parents is built once for each.
        for (const blkField& f : fb.fields) {
            CV_TRY(expansion.charge(f.name.size() + heldBy(f.value)));
            items.push_back({f.name, f.value});
        }
        for (std::uint64_t c = 0; c < fb.childCount; ++c) {
            const std::uint64_t child = fb.firstChild + c;
            CV_TRY(expansion.charge(blocks[child].name.size()));
            items.push_back({blocks[child].name, BlkValue{std::move(*built[child])}});
            built[child].reset();
        }
        built[top.block] = groupByName(std::move(items));
        open[top.block] = 0;
        stack.pop_back();
    }
    return std::move(*built[0]);
}

}  // namespace

const BlkValue* BlkMap::find(std::string_view name) const {
    // Works only because groupByName leaves the entries sorted with each name once. The returned
    // pointer refers into this map and is valid only while the entries stay unchanged; an absent
    // name gives null.
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const BlkEntry& e, std::string_view n) { return e.name < n; });
    if (it == entries.end() || it->name != name) return nullptr;
    return &it->value;
}

std::uint64_t blkExpansionLimit(std::size_t documentBytes) {
    // A document of 1000 bytes may take 16777216 + 256000 = 17033216 bytes.
    return kBlkExpansionBase + kBlkExpansionPerByte * static_cast<std::uint64_t>(documentBytes);
}

cv::Result<BlkMap> parseFatBlk(std::span<const std::uint8_t> body, std::uint64_t expansionLimit) {
    Expansion expansion{expansionLimit != 0 ? expansionLimit : blkExpansionLimit(body.size())};
    Cursor c{body};
    auto namesCount = c.uleb();
    if (!namesCount.ok()) return namesCount.error().wrap("names_count");
    auto namesSize = c.uleb();
    if (!namesSize.ok()) return namesSize.error().wrap("names_size");
    // Checked in 64 bits before the size is narrowed for subspan, which has no range check of its
    // own.
    if (*namesSize > c.left()) return cv::Error("names buffer truncated");

    FatTables t;
    {
        const auto names = body.subspan(c.pos, static_cast<std::size_t>(*namesSize));
        std::size_t start = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Each zero byte ends a name. Two in a row produce an empty name that still takes up
            // an index, as later indexes depend on it; bytes after the last zero byte form no
            // name.
            if (names[i] != 0) continue;
            CV_TRY(expansion.charge(sizeof(std::string) + (i - start)));
            t.names.emplace_back(reinterpret_cast<const char*>(names.data() + start), i - start);
            start = i + 1;
        }
        c.pos += names.size();
    }
    auto blockCount = c.uleb();
    if (!blockCount.ok()) return blockCount.error().wrap("total blocks");
    auto paramCount = c.uleb();
    if (!paramCount.ok()) return paramCount.error().wrap("params_count");
    auto dataSize = c.uleb();
    if (!dataSize.ok()) return dataSize.error().wrap("params_data_size");
    if (*dataSize > c.left()) return cv::Error("params data truncated");
    t.data = body.subspan(c.pos, static_cast<std::size_t>(*dataSize));
    c.pos += t.data.size();
    // Dividing the room avoids the overflow that paramCount * 8 could have with a huge count.
    // Later, readParam relies on info holding all paramCount records.
    if (*paramCount > c.left() / 8) return cv::Error("params info truncated");
    t.paramCount = *paramCount;
    t.info = body.subspan(c.pos, static_cast<std::size_t>(*paramCount * 8));
    c.pos += t.info.size();

    // Each table entry takes at least three bytes, so the table itself bounds the loop and the
    // room that both block tables need.
    std::vector<blockDesc> descs;
    const std::uint64_t room = std::min<std::uint64_t>(*blockCount, c.left() / 3);
    CV_TRY(expansion.charge(room * (sizeof(blockDesc) + sizeof(blkFlatBlock))));
    descs.reserve(static_cast<std::size_t>(room));
    for (std::uint64_t i = 0; i < *blockCount; ++i) {
        const std::string at = "block[" + num(i) + "] ";
        blockDesc d;
        auto nameID = c.uleb();
        if (!nameID.ok()) return nameID.error().wrap(at + "name_id");
        auto fieldCount = c.uleb();
        if (!fieldCount.ok()) return fieldCount.error().wrap(at + "field_count");
        auto childCount = c.uleb();
        if (!childCount.ok()) return childCount.error().wrap(at + "child_count");
        d.nameID = *nameID;
        d.fieldCount = *fieldCount;
        d.childCount = *childCount;
        // The first child is stored only when there are children. Reading it regardless would take
        // the next entry's name number and shift the rest of the table.
        if (d.childCount != 0) {
            auto first = c.uleb();
            if (!first.ok()) return first.error().wrap(at + "first_child");
            d.firstChildID = *first;
        }
        descs.push_back(d);
    }

    std::vector<blkFlatBlock> blocks;
    blocks.reserve(descs.size());
    // Index of the first parameter record not yet given to a block. Records are handed out in
    // table order: field counts of 2, 0 and 3 take records 0 to 1, none, and 2 to 4.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < descs.size(); ++i) {
        const blockDesc& d = descs[i];
        blkFlatBlock fb;
        // Name numbers are shifted by one: 0 stands for no stored name, and 1 is names[0].
        if (d.nameID == 0) {
            fb.name = "root";
        } else if (d.nameID - 1 >= t.names.size()) {
            return cv::Error("block[" + num(i) + "]: name index " + num(d.nameID - 1) + " out of range");
        } else {
            fb.name = t.names[static_cast<std::size_t>(d.nameID - 1)];
        }
        CV_TRY(expansion.charge(fb.name.size()));
        // More fields than the table holds fail at the first one beyond it.
        const std::uint64_t fields = std::min<std::uint64_t>(d.fieldCount, t.paramCount - next);
        CV_TRY(expansion.charge(fields * sizeof(blkField)));
        fb.fields.reserve(static_cast<std::size_t>(fields));
        for (std::uint64_t k = 0; k < d.fieldCount; ++k) {
            auto f = readParam(t, next + k);
            if (!f.ok()) return f.error();
            CV_TRY(expansion.charge(f->name.size() + heldBy(f->value)));
            fb.fields.push_back(std::move(*f));
        }
        // Reached only after readParam accepted every record up to here, so next never exceeds
        // paramCount and the subtraction for the next block cannot wrap.
        next += d.fieldCount;
        fb.childCount = d.childCount;
        fb.firstChild = d.firstChildID;
        blocks.push_back(std::move(fb));
    }
    return buildTree(blocks, expansion);
}

cv::Result<BlkMap> ParseBlkWithDecoder(std::span<const std::uint8_t> data, std::span<const std::string> nameMap,
                                       ZstdDecoder* decoder) {
    if (data.empty()) return cv::Error("empty BLK buffer");
    switch (data[0]) {
        case 0: return cv::Error("BBF BLK not supported");
        // The limit is passed explicitly so that it follows the whole document with its kind byte,
        // not just the body.
        case 1: return parseFatBlk(data.subspan(1), blkExpansionLimit(data.size()));
        case 2: {
            if (data.size() < 4) return cv::Error("FAT_ZSTD: truncated header");
            // A three-byte length, lowest byte first: 10 02 00 is 528, so the document needs at
            // least 532 bytes with its header. Bytes after the payload are ignored.
            const std::uint64_t len = std::uint64_t{data[1]} | std::uint64_t{data[2]} << 8 |
                                      std::uint64_t{data[3]} << 16;
            if (data.size() < len + 4) {
                return cv::Error("FAT_ZSTD: compressed payload truncated: need " + num(len + 4) + ", have " +
                                 num(data.size()));
            }
            // Declared outside the if because decoder points at it until DecodeAll has run.
            std::optional<ZstdDecoder> own;
            if (!decoder) {
                auto made = ZstdDecoder::Make();
                if (!made.ok()) return made.error().wrap("FAT_ZSTD: new zstd reader");
                own.emplace(std::move(*made));
                decoder = &*own;
            }
            auto plain = decoder->DecodeAll(data.subspan(4, static_cast<std::size_t>(len)), kMaxFatZstdDecoded);
            if (!plain.ok()) return plain.error().wrap("FAT_ZSTD: decode");
            // The unpacked data starts with a kind byte of its own, which must be 1; a compressed
            // document inside another is refused.
            if (plain->empty() || (*plain)[0] != 1) return cv::Error("FAT_ZSTD: decoded payload missing FAT header");
            // The bound follows the document as stored, not its decompressed size.
            return parseFatBlk(std::span<const std::uint8_t>(*plain).subspan(1), blkExpansionLimit(data.size()));
        }
        case 3: return cv::Error("SLIM BLK is not yet supported (and won't lol)");
        case 4:
        case 5: {
            // Refused whether or not a name table is given: this reader has no SLIM decoding.
            (void)nameMap;
            const std::string kind = data[0] == 4 ? "SLIM_ZSTD" : "SLIM_ZSTD_DICT";
            return cv::Error(kind + " BLK is not supported without an external name map");
        }
        default: return cv::Error("unknown header 0x" + hex02(data[0]));
    }
}

// Without a shared decoder, each FAT_ZSTD document makes its own; a caller with many documents can
// pass one to ParseBlkWithDecoder instead.
cv::Result<BlkMap> ParseBlk(std::span<const std::uint8_t> data) { return ParseBlkWithDecoder(data, {}, nullptr); }

}  // namespace cs::wrpl
