// BitReader: a cursor over bit-packed network data, most significant bit of each byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"

namespace cs::danet {

// Bytes handed out by ReadBits together with the outcome. On end of input `bytes` holds
// whatever bits were left (possibly none) and `status` carries ErrEOF.
struct BitsResult {
    std::span<const std::uint8_t> bytes;
    cv::Status status;
    bool ok() const { return status.ok(); }
};

// A count (of bits or bytes) together with the outcome of the read that produced it.
struct CountResult {
    std::size_t count = 0;
    cv::Status status;
    bool ok() const { return status.ok(); }
};

struct TextResult {
    std::string text;
    cv::Status status;
    bool ok() const { return status.ok(); }
};

class BitReader {
public:
    BitReader() = default;
    explicit BitReader(std::span<const std::uint8_t> data) : Data(data) {}

    // Not owned: a packet payload, a decompressed block or part of another reader's bytes.
    std::span<const std::uint8_t> Data;
    // Bits consumed from the start of Data. May be moved by hand, also past the end.
    std::int64_t BitOffset = 0;

    // n bits, delivered as ceil(n/8) bytes, the last one right-aligned when n is not a multiple
    // of 8. A byte-aligned read of whole bytes is a view of Data; otherwise the bytes live in
    // the reader's own buffer and stay valid until its next ReadBits.
    BitsResult ReadBits(std::size_t n);
    // The same into out (which should hold ceil(n/8) bytes; bytes beyond it are dropped).
    // Returns the number of bits read.
    CountResult ReadBitsInto(std::size_t n, std::span<std::uint8_t> out);
    cv::Result<std::uint8_t> ReadByte();
    // 8*dst.size() bits into dst; returns the bytes filled (the last one possibly partial).
    CountResult Read(std::span<std::uint8_t> dst);
    // A length byte, then that many bytes.
    TextResult ReadLenStr();
    cv::Status ReadLenStrInto(std::string& dst);
    // The compressed integer: 7 bits per byte, low group first, top bit set while more follow.
    cv::Result<std::uint64_t> ReadCompressed();
    cv::Status ReadCompressedInto(std::uint64_t& dst);
    cv::Result<std::uint32_t> ReadU32LE();
    cv::Result<std::uint64_t> ReadU64LE();
    // Skips n bits without any bounds check; later reads past the end fail with ErrEOF.
    void IgnoreBits(std::uint64_t n);

    // Bits left before the end of Data (0 when the offset is at or past it).
    std::uint64_t remainingBits() const;

private:
    // Reads n bits into out (at most cap bytes stored); returns the bits read.
    std::size_t readInto(std::size_t n, std::uint8_t* out, std::size_t cap);

    std::vector<std::uint8_t> scratch_;
};

inline BitReader NewBitReader(std::span<const std::uint8_t> data) { return BitReader(data); }

// dst.size() whole bytes through Read, for fixed-width values: nothing left gives ErrEOF, some
// but not all of the bytes ErrUnexpectedEOF.
cv::Status ReadWhole(BitReader& r, std::span<std::uint8_t> dst);
// Fixed-width little-endian words read that way.
cv::Result<std::uint16_t> ReadLE16(BitReader& r);
cv::Result<std::uint32_t> ReadLE32(BitReader& r);

}  // namespace cs::danet
