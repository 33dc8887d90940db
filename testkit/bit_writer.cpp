#include "testkit/bit_writer.h"

#include <algorithm>
#include <cstdlib>

namespace cv::testkit {

// A new zero byte is added whenever the count reaches a byte boundary, so a partial last byte
// already ends in zero bits. On an empty writer, bits(5, 3) gives 0xA0.
BitWriter& BitWriter::bits(std::uint64_t value, unsigned n) {
    for (unsigned i = n; i > 0; --i) {
        const bool bit = (value >> (i - 1)) & 1;
        if (bitCount_ % 8 == 0) out_.push_back(0);
        if (bit) out_.back() = static_cast<std::uint8_t>(out_.back() | (0x80 >> (bitCount_ % 8)));
        ++bitCount_;
    }
    return *this;
}

BitWriter& BitWriter::bitText(std::string_view text) {
    for (char c : text) {
        if (c == '0' || c == '1') bits(c == '1', 1);
    }
    return *this;
}

BitWriter& BitWriter::bytes(std::span<const std::uint8_t> data) {
    for (auto b : data) byte(b);
    return *this;
}

BitWriter& BitWriter::u16le(std::uint16_t v) { return byte(v & 0xFF).byte(static_cast<std::uint8_t>(v >> 8)); }

BitWriter& BitWriter::u32le(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

BitWriter& BitWriter::u64le(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

// Zero still takes one byte. 300 becomes AC 02, and with minBytes 3 it becomes AC 82 00, the same
// value in a longer form.
BitWriter& BitWriter::compressed(std::uint64_t v, std::size_t minBytes) {
    std::size_t written = 0;
    for (;;) {
        std::uint8_t group = v & 0x7F;
        v >>= 7;
        ++written;
        const bool more = v != 0 || written < minBytes;
        byte(static_cast<std::uint8_t>(group | (more ? 0x80 : 0)));
        if (!more) return *this;
    }
}

BitWriter& BitWriter::lenStr(std::string_view text) {
    // The length has a single byte, so a longer text ends the program instead of being cut.
    if (text.size() > 255) std::abort();
    byte(static_cast<std::uint8_t>(text.size()));
    for (char c : text) byte(static_cast<std::uint8_t>(c));
    return *this;
}

BitWriter& BitWriter::eid(std::uint32_t index, std::uint32_t generation) {
    if (index < (1u << 14) && generation <= 1)
        return u16le(static_cast<std::uint16_t>(index << 2 | generation << 1 | 1));
    if (index < (1u << 14) && generation < 256) {
        return u16le(static_cast<std::uint16_t>(index << 2 | 2)).byte(static_cast<std::uint8_t>(generation));
    }
    if (index >= (1u << 22) || generation >= 256) std::abort();
    return u16le(static_cast<std::uint16_t>((index & 0x3FFF) << 2))
        .u16le(static_cast<std::uint16_t>(generation << 8 | (index >> 14)));
}

BitWriter& BitWriter::pad() {
    while (bitCount_ % 8 != 0) bits(0, 1);
    return *this;
}

namespace {

void writeBody(BitWriter& w, const IdField& f) {
    std::size_t left = f.size;
    for (std::size_t i = 0; left > 0; ++i) {
        const unsigned take = static_cast<unsigned>(std::min<std::size_t>(8, left));
        const std::uint8_t b = i < f.body.size() ? f.body[i] : 0;
        // The last bits come from the top of their byte: a 12-bit field with body AB C0 writes AB,
        // then C.
        w.bits(static_cast<std::uint64_t>(b >> (8 - take)), take);
        left -= take;
    }
}

}  // namespace

void writeSizeCode(BitWriter& w, std::uint32_t size, std::optional<std::uint8_t> code) {
    static constexpr std::uint32_t sizes[8] = {0, 1, 8, 16, 32, 64, 96, 128};
    std::uint8_t c = 0;
    if (code) {
        c = *code;
    } else {
        // Starts at 1 because entry 0 marks a size without a code. Size 16 gets code 3, while 432
        // gets code 0 followed by B0 03.
        for (std::uint8_t i = 1; i < 8; ++i) {
            if (sizes[i] == size) c = i;
        }
    }
    w.bits(c, 3);
    if (c == 0) w.compressed(size);
}

std::vector<std::uint8_t> idField255Record(std::span<const IdField> fields, unsigned width,
                                           std::optional<std::uint16_t> countWord) {
    BitWriter body;
    for (const IdField& f : fields) writeBody(body, f);
    body.pad();
    BitWriter index;
    // A number wider than a byte is stored as its low byte, then the remaining high bits.
    for (const IdField& f : fields) {
        if (width <= 8) {
            index.bits(f.number, width);
        } else {
            index.bits(f.number & 0xFF, 8).bits(f.number >> 8, width - 8);
        }
    }
    index.pad();
    BitWriter sizes;
    for (const IdField& f : fields) writeSizeCode(sizes, f.size, f.sizeCode);
    sizes.pad();
    // Counts the two leading words as well, so it gives the start of the size table from the start
    // of the record.
    const std::size_t offsetBytes = 4 + body.data().size() + index.data().size();
    // The width sits in the top four bits and the field count below: three fields of width 8 give
    // 0x8003.
    const auto count = countWord.value_or(static_cast<std::uint16_t>(width << 12 | fields.size()));
    BitWriter w;
    w.u16le(static_cast<std::uint16_t>(offsetBytes)).u16le(count);
    w.bytes(body.data()).bytes(index.data()).bytes(sizes.data());
    return w.data();
}

std::vector<std::uint8_t> idField32Record(std::span<const IdField> fields, std::optional<std::uint64_t> mask) {
    std::vector<IdField> sorted(fields.begin(), fields.end());
    // The mask tells which numbers are present but not their order, so bodies and sizes must
    // follow increasing numbers.
    std::sort(sorted.begin(), sorted.end(), [](const IdField& a, const IdField& b) { return a.number < b.number; });
    std::uint64_t m = 0;
    for (const IdField& f : sorted) m |= std::uint64_t{1} << f.number;
    // A forced mask changes just the mask; the bodies and sizes still describe the given fields.
    if (mask) m = *mask;
    BitWriter maskBits;
    maskBits.compressed(m);
    BitWriter body;
    for (const IdField& f : sorted) writeBody(body, f);
    body.pad();
    BitWriter sizes;
    for (const IdField& f : sorted) writeSizeCode(sizes, f.size, f.sizeCode);
    sizes.pad();
    const std::size_t offsetBytes = 2 + maskBits.data().size() + body.data().size();
    BitWriter w;
    w.u16le(static_cast<std::uint16_t>(offsetBytes)).bytes(maskBits.data()).bytes(body.data()).bytes(sizes.data());
    return w.data();
}

}  // namespace cv::testkit
