/*
 * Reads values of any bit length from a byte span, taking the highest bit of each byte first.
 * BitOffset is the position that the reads share and move; readInto does the shifting for runs of
 * bits off a byte boundary, and the larger readers are built on ReadByte, ReadBitsInto or Read. A
 * read that hits the end still consumes the bits that were left and reports an end-of-data error.
 */
#include "creditscan/wrpl/danet/bit_reader.h"

#include <cstring>
#include <limits>

namespace cs::danet {

std::uint64_t BitReader::remainingBits() const {
    const auto total = static_cast<std::int64_t>(Data.size()) * 8;
    // A position outside the data counts as nothing left; the read methods test this before
    // turning BitOffset into an unsigned index.
    if (BitOffset < 0 || BitOffset >= total) return 0;
    return static_cast<std::uint64_t>(total - BitOffset);
}

void BitReader::IgnoreBits(std::uint64_t n) {
    // A skip too large for the offset stops at its largest value: still past the end, never
    // wrapped around to bits already read.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (BitOffset >= 0 && n > static_cast<std::uint64_t>(kMax - BitOffset)) {
        BitOffset = kMax;
    } else if (BitOffset < 0 && n > static_cast<std::uint64_t>(kMax) + static_cast<std::uint64_t>(-(BitOffset + 1)) + 1) {
        // The distance from a negative offset up to 0 is built from -(BitOffset + 1), since
        // negating the smallest 64-bit value would overflow. For -5 it is 4 + 1 = 5.
        BitOffset = kMax;
    } else {
        BitOffset = static_cast<std::int64_t>(static_cast<std::uint64_t>(BitOffset) + n);
    }
}

// Returns the number of bits consumed, which does not depend on cap: bytes beyond cap are passed
// over, not stored.
std::size_t BitReader::readInto(std::size_t n, std::uint8_t* out, std::size_t cap) {
    const std::uint64_t left = remainingBits();
    if (n > left) n = static_cast<std::size_t>(left);
    if (n == 0) return 0;
    const auto start = static_cast<std::size_t>(BitOffset);
    const std::size_t k = start % 8;
    const std::uint8_t* src = Data.data() + start / 8;
    if (k == 0 && n % 8 == 0) {
        std::size_t bytes = n / 8;
        if (cap > 0) std::memcpy(out, src, bytes < cap ? bytes : cap);
        BitOffset += static_cast<std::int64_t>(n);
        return n;
    }
    std::size_t w = n;
    std::size_t i = 0;
    for (;;) {
        auto b = static_cast<std::uint8_t>(src[i] << k);
        // The next byte is touched only if the current one lacks bits, so a read ending in the
        // last byte stays inside the data.
        if (k > 0 && 8 - k < w) b = static_cast<std::uint8_t>(b | (src[i + 1] >> (8 - k)));
        if (w >= 8) {
            if (i < cap) out[i] = b;
            ++i;
            w -= 8;
            if (w == 0) break;
        } else {
            // A last group under 8 bits is moved to the low end: 3 bits from bit 2 of 10110100
            // give 11010000 >> 5 = 110, which is 6.
            b = static_cast<std::uint8_t>(b >> (8 - w));
            if (i < cap) out[i] = b;
            break;
        }
    }
    BitOffset += static_cast<std::int64_t>(n);
    return n;
}

BitsResult BitReader::ReadBits(std::size_t n) {
    if (n == 0) return {};
    const std::uint64_t left = remainingBits();
    if (left == 0) return {{}, cv::Status(eofError())};
    const bool complete = n <= left;
    const std::size_t take = complete ? n : static_cast<std::size_t>(left);
    const auto start = static_cast<std::size_t>(BitOffset);
    const std::size_t bytes = (take + 7) / 8;
    std::span<const std::uint8_t> view;
    if (start % 8 == 0 && take % 8 == 0) {
        view = Data.subspan(start / 8, bytes);
        BitOffset += static_cast<std::int64_t>(take);
    } else {
        // The view refers to the shared scratch buffer, so the next such read overwrites it; a
        // byte-aligned read points into Data instead.
        if (scratch_.size() < bytes) scratch_.resize(bytes);
        readInto(take, scratch_.data(), bytes);
        view = std::span<const std::uint8_t>(scratch_.data(), bytes);
    }
    if (complete) return {view, {}};
    return {view, cv::Status(eofError())};
}

CountResult BitReader::ReadBitsInto(std::size_t n, std::span<std::uint8_t> out) {
    if (n == 0) return {};
    const bool complete = n <= remainingBits();
    std::size_t got = readInto(n, out.data(), out.size());
    if (complete) return {got, {}};
    return {got, cv::Status(eofError())};
}

cv::Result<std::uint8_t> BitReader::ReadByte() {
    if (remainingBits() < 8) {
        // Whatever bits are left are consumed, as with any short read.
        std::uint8_t b = 0;
        readInto(8, &b, 1);
        return eofError();
    }
    const auto start = static_cast<std::size_t>(BitOffset);
    const std::size_t k = start % 8;
    const std::uint8_t* src = Data.data() + start / 8;
    BitOffset += 8;
    if (k == 0) return src[0];
    return static_cast<std::uint8_t>((src[0] << k) | (src[1] >> (8 - k)));
}

CountResult BitReader::Read(std::span<std::uint8_t> dst) {
    CountResult r = ReadBitsInto(dst.size() * 8, dst);
    // Bits become bytes, rounded up: 12 bits read count as 2 bytes, the second holding 4 bits in
    // its low half.
    r.count = (r.count + 7) / 8;
    return r;
}

TextResult BitReader::ReadLenStr() {
    TextResult out;
    auto len = ReadByte();
    if (!len.ok()) {
        out.status = len.error();
        return out;
    }
    out.text.resize(*len);
    auto r = Read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.text.data()), out.text.size()));
    out.text.resize(r.count);
    out.status = std::move(r.status);
    return out;
}

cv::Status BitReader::ReadLenStrInto(std::string& dst) {
    auto len = ReadByte();
    if (!len.ok()) return len.error();
    // 255 is the largest length a byte can give. Reading here first leaves dst unchanged on
    // failure, unlike ReadLenStr, which returns the part it got.
    std::uint8_t buf[255];
    auto r = Read(std::span<std::uint8_t>(buf, *len));
    if (!r.ok()) return r.status;
    dst.assign(reinterpret_cast<const char*>(buf), r.count);
    return cv::okStatus();
}

cv::Result<std::uint64_t> BitReader::ReadCompressed() {
    std::uint64_t value = 0;
    for (unsigned i = 0;; ++i) {
        auto b = ReadByte();
        if (!b.ok()) return b.error();
        const unsigned shift = 7 * i;
        // Shifting a 64-bit value by 64 or more is undefined, so groups past the tenth byte are
        // read but dropped.
        if (shift < 64) value |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
        if ((*b & 0x80) == 0) return value;
    }
}

cv::Status BitReader::ReadCompressedInto(std::uint64_t& dst) {
    auto v = ReadCompressed();
    if (!v.ok()) return v.error();
    dst = *v;
    return cv::okStatus();
}

cv::Result<std::uint32_t> BitReader::ReadU32LE() {
    std::uint8_t b[4];
    if (!ReadBitsInto(32, b).ok()) return eofError();
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

cv::Result<std::uint64_t> BitReader::ReadU64LE() {
    std::uint8_t b[8];
    if (!ReadBitsInto(64, b).ok()) return eofError();
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

cv::Status ReadWhole(BitReader& r, std::span<std::uint8_t> dst) {
    auto got = r.Read(dst);
    if (got.ok()) return cv::okStatus();
    // Running out after some bytes is reported differently from finding no data at all, so a
    // caller can tell an end between values from a cut value.
    if (got.status.error().is(ErrEOF) && got.count > 0) return unexpectedEOFError();
    return got.status;
}

cv::Result<std::uint16_t> ReadLE16(BitReader& r) {
    std::uint8_t b[2];
    CV_TRY(ReadWhole(r, b));
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

cv::Result<std::uint32_t> ReadLE32(BitReader& r) {
    std::uint8_t b[4];
    CV_TRY(ReadWhole(r, b));
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace cs::danet
