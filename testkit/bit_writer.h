// Writes bit-packed data the way the probe's BitReader reads it: most significant bit of each
// byte first, multi-byte numbers as little-endian bytes at any bit position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cv::testkit {

class BitWriter {
public:
    // The low n bits of value (n <= 64), most significant first.
    BitWriter& bits(std::uint64_t value, unsigned n);
    // Bits given as text, e.g. "101" or "1010 0001" (spaces are ignored).
    BitWriter& bitText(std::string_view text);
    BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
    BitWriter& bytes(std::span<const std::uint8_t> data);
    BitWriter& u16le(std::uint16_t v);
    BitWriter& u32le(std::uint32_t v);
    BitWriter& u64le(std::uint64_t v);
    // The compressed integer: 7 bits per byte, low group first; minBytes pads with
    // continuation bytes.
    BitWriter& compressed(std::uint64_t v, std::size_t minBytes = 1);
    // A length byte and the text (at most 255 bytes).
    BitWriter& lenStr(std::string_view text);
    // An entity id in the shortest of its three wire forms that holds it.
    BitWriter& eid(std::uint32_t index, std::uint32_t generation);
    // Zero bits up to the next byte boundary.
    BitWriter& pad();

    std::size_t bitCount() const { return bitCount_; }
    // The bytes so far; a partial last byte is padded with zero bits.
    const std::vector<std::uint8_t>& data() const { return out_; }

private:
    std::vector<std::uint8_t> out_;
    std::size_t bitCount_ = 0;
};

// One field of an id-field record: its number, its size in bits and its body (the first
// `size` bits of `body`, most significant first; missing bytes count as zero). sizeCode
// forces the stored size code.
struct IdField {
    std::uint16_t number = 0;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> body;  // MSB-first bits; at least ceil(size/8) bytes
    std::optional<std::uint8_t> sizeCode;
};

// The 3-bit size code for a size (0 with a compressed integer for sizes without a code).
void writeSizeCode(BitWriter& w, std::uint32_t size, std::optional<std::uint8_t> code = std::nullopt);

// A 255-field record: offset word, count word, bodies, index table (width bits per number),
// size table. The count word can be forced for refused records.
std::vector<std::uint8_t> idField255Record(std::span<const IdField> fields, unsigned width,
                                           std::optional<std::uint16_t> countWord = std::nullopt);
// A 32-field record: offset word, mask, bodies in increasing field number, size table. The
// mask can be forced (bits above 31 for instance).
std::vector<std::uint8_t> idField32Record(std::span<const IdField> fields,
                                          std::optional<std::uint64_t> mask = std::nullopt);

}  // namespace cv::testkit
