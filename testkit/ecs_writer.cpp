/*
 * Encodes entity messages from plan structs, working from the inside out. Values are written into
 * their own BitWriter, copied bit by bit into a construction, and joined with a template into a
 * block; a construct message wraps the block, and a batch payload wraps the messages. Optional
 * plan fields decide whether definitions are written and let counts or lengths differ from the
 * real ones. Plans that the format cannot hold abort the process.
 */
#include "testkit/ecs_writer.h"

#include <lz4.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace cv::testkit {

void appendBits(BitWriter& w, const BitWriter& src) {
    const auto& bytes = src.data();
    // Bits are taken from the highest of each byte down: bit 10 is in byte 1, shifted right by 5.
    // Going bit by bit lets the copy start at any bit position in w.
    for (std::size_t i = 0; i < src.bitCount(); ++i) w.bits((bytes[i / 8] >> (7 - i % 8)) & 1, 1);
}

void ecsText(BitWriter& w, std::string_view text) {
    for (char c : text) w.byte(static_cast<std::uint8_t>(c));
    w.byte(0);
}

void ecsFloat(BitWriter& w, float v) { w.u32le(std::bit_cast<std::uint32_t>(v)); }

void ecsCount(BitWriter& w, std::uint64_t n) { w.compressed(n); }

void ecsLiteralKey(BitWriter& w, std::string_view text) {
    w.bits(1, 1);
    ecsText(w, text);
}

void ecsInternedKey(BitWriter& w, std::uint16_t index, std::optional<std::string_view> text) {
    // The index has only 10 bits on the wire, so a larger one would be cut to a different key.
    if (index >= 1024) std::abort();
    w.bits(0, 1);
    // The first 8 bits are the index's low byte, the last 2 its high bits.
    w.bits(index & 0xFF, 8);
    // Index 677 (0x2A5) goes out as 0xA5, then 2.
    w.bits(index >> 8, 2);
    if (text) ecsText(w, *text);
}

// No length is written, so a reader must know from the type where the value ends.
void ecsChild(BitWriter& w, std::uint32_t typeHash, const BitWriter& value) {
    w.u32le(typeHash);
    appendBits(w, value);
}

void writeEcsTemplate(BitWriter& w, const EcsTemplatePlan& t) {
    w.compressed(t.id);
    // Without a name only the id is sent, and the plan's components are ignored.
    if (!t.name) return;
    w.lenStr(*t.name);
    if (t.components.size() > 0xFFFF) std::abort();
    w.u16le(static_cast<std::uint16_t>(t.components.size()));
    for (const EcsTemplateComponent& c : t.components) {
        w.compressed(c.index);
        // The type hash is sent only along with a name hash; for an index already defined,
        // typeHash has no effect.
        if (c.nameHash) w.u32le(*c.nameHash).u32le(c.typeHash);
    }
}

// The template size picks one number format for the count and all positions: single bytes below
// 256, compressed integers from there on. It must match the size of the template the reader knows.
void writeEcsConstruction(BitWriter& w, const EcsConstructionPlan& c) {
    const bool wide = c.templateSize >= 256;
    const auto number = [&](std::uint64_t v) {
        if (wide) {
            w.compressed(v);
        } else {
            // Aborts instead of cutting the number to a byte, which would quietly give another
            // position.
            if (v > 0xFF) std::abort();
            w.byte(static_cast<std::uint8_t>(v));
        }
    };
    if (c.flagsByte) w.byte(c.flags);
    number(c.count.value_or(c.values.size()));
    std::uint64_t prev = 0;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const std::uint64_t pos = c.values[i].position;
        if (c.rawGaps || i == 0) {
            number(pos);
        } else {
            if (pos <= prev) std::abort();
            // Counts the positions skipped since the last value, so 2, 3, 7 is sent as 2, 0, 3.
            // The check above keeps the unsigned subtraction from wrapping on equal or falling
            // positions.
            number(pos - prev - 1);
        }
        prev = pos;
        appendBits(w, c.values[i].bits);
    }
}

std::vector<std::uint8_t> ecsBlock(const EcsTemplatePlan& t, const EcsConstructionPlan& c) {
    BitWriter w;
    writeEcsTemplate(w, t);
    writeEcsConstruction(w, c);
    // Padding comes once, after both parts: the construction follows the template directly, even
    // in the middle of a byte.
    w.pad();
    return w.data();
}

std::vector<std::uint8_t> ecsConstructMessage(std::uint32_t index, std::uint32_t generation,
                                              std::span<const std::uint8_t> block,
                                              std::optional<std::uint64_t> lengthOverride) {
    BitWriter w;
    w.eid(index, generation);
    // The length counts the block's bytes alone, without the entity id.
    w.compressed(lengthOverride.value_or(block.size()));
    w.bytes(block);
    return w.data();
}

namespace {

// The count is stored less one so that a byte covers 1 to 256 messages: 256 is written as 0xFF,
// and an empty batch cannot be expressed.
std::vector<std::uint8_t> batchBody(std::span<const std::vector<std::uint8_t>> messages) {
    if (messages.empty() || messages.size() > 256) std::abort();
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(messages.size() - 1)};
    for (const auto& m : messages) out.insert(out.end(), m.begin(), m.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> ecsBatchPayload(std::span<const std::vector<std::uint8_t>> messages) {
    std::vector<std::uint8_t> out{0x24};
    auto body = batchBody(messages);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> lz4Block(std::span<const std::uint8_t> data) {
    // A buffer of LZ4_compressBound() bytes has room even for data that does not shrink; the
    // unused end is cut off below.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(data.size()), static_cast<int>(out.size()));
    if (n <= 0) std::abort();
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<std::uint8_t> ecsCompressedBatchPayload(std::span<const std::vector<std::uint8_t>> messages) {
    std::vector<std::uint8_t> out{0x25};
    // The count byte is compressed with the messages, while the leading 0x25 stays outside so that
    // the payload can be recognised first.
    auto packed = lz4Block(batchBody(messages));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<std::uint8_t> ecsDestructionPayload(std::span<const std::pair<std::uint32_t, std::uint32_t>> ids) {
    // Same limits as a batch, since this count is also stored less one.
    if (ids.empty() || ids.size() > 256) std::abort();
    BitWriter w;
    w.byte(0x26).byte(static_cast<std::uint8_t>(ids.size() - 1));
    for (const auto& [index, generation] : ids) w.eid(index, generation);
    return w.data();
}

namespace {

std::string hashKey(std::uint32_t h) {
    char buf[16];
    // Zero-padded to eight lower-case digits: 0x1F gives "0x0000001f".
    std::snprintf(buf, sizeof buf, "0x%08x", h);
    return buf;
}

// Test names are plain ASCII; quotes and backslashes are escaped all the same.
std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

// The maps iterate by ascending hash, so equal input always gives the same text.
std::string ecsHashMapsJson(const std::map<std::uint32_t, std::string>& components,
                            const std::map<std::uint32_t, EcsDataComponentPlan>& dataComponents) {
    std::string out = "{\"components\":{";
    bool first = true;
    for (const auto& [hash, name] : components) {
        if (!first) out += ",";
        first = false;
        out += jsonText(hashKey(hash)) + ":" + jsonText(name);
    }
    out += "},\"dataComponents\":{";
    first = true;
    for (const auto& [hash, dc] : dataComponents) {
        if (!first) out += ",";
        first = false;
        out += jsonText(hashKey(hash)) + ":{\"name\":" + jsonText(dc.name) + ",\"comp\":" + jsonText(hashKey(dc.comp)) +
               ",\"has_loader\":" + (dc.hasLoader ? "true" : "false") + "}";
    }
    return out + "}}";
}

}  // namespace cv::testkit
