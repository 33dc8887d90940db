/*
 * Cuts a byte stream into packets. ReadPacket takes a size prefix, the header, a time stamp if the
 * header announces one, and then the payload, whose length is what remains of the prefixed size. A
 * packet without a stamp gets the last one read, which lives in the reader, so a stream must be
 * read in order through one PacketStreamReader.
 */
#include "creditscan/wrpl/packet/packet.h"

#include <algorithm>
#include <string>

namespace cs::packet {

namespace {

// A payload larger than the buffer already held is read in steps of at least this size, so a
// declared size is only backed by memory as its bytes actually arrive.
constexpr std::size_t kPayloadStep = 64 * 1024;

std::string sizeSuffix(std::uint32_t size) { return " (packet size was " + std::to_string(size) + ")"; }

cv::Error withSize(const cv::Error& inner, const char* outer, std::uint32_t size) {
    // The new error is built from text alone: the outer message, the inner one and the packet
    // size.
    return cv::Error(inner.wrap(outer).text() + sizeSuffix(size));
}

cv::Status readPayload(ByteSource& src, PayloadBytes& payload, std::size_t len) {
    if (len <= payload.capacity()) {
        payload.resize(len);
        return ReadFull(src, std::span<std::uint8_t>(payload.data(), len));
    }
    std::size_t have = 0;
    payload.clear();
    // Clearing first spares resize from copying the previous packet's bytes. With no storage held,
    // a 200000-byte payload is read up to 65536, then 131072, then 200000 bytes, so later growth
    // at most doubles what has already arrived.
    payload.resize(std::min(len, std::max(payload.capacity(), kPayloadStep)));
    for (;;) {
        auto st = ReadFull(src, std::span<std::uint8_t>(payload.data() + have, payload.size() - have));
        if (!st.ok()) {
            // An end of input exactly between two steps looks to ReadFull like a stream with
            // nothing more in it, but here part of the payload has been read, so it is reported as
            // a truncation.
            if (have > 0 && st.error().is(ErrEOF)) return unexpectedEOFError();
            return st;
        }
        have = payload.size();
        if (have == len) return cv::okStatus();
        payload.resize(std::min(len, have * 2));
    }
}

}  // namespace

// The highest set bit of the first byte picks the length, and its remaining bits lead a big-endian
// value in the forms of up to four bytes: 0x85 gives 5, 0x41 0x02 gives 258, and 0x21 0x00 0x01
// gives 65537.
cv::Result<std::uint32_t> ReadVariableLengthSize(ByteSource& src) {
    std::uint8_t first = 0;
    auto n = src.Read(std::span<std::uint8_t>(&first, 1));
    if (!n.ok()) return n.error();
    if (*n != 1) {
        return cv::Error("unexpected read count when reading first byte of size prefix: " + std::to_string(*n));
    }
    const std::uint32_t b = first;
    std::uint8_t rest[4];
    if (b >= 0x80) {
        if (b >= 0xC0) return cv::Error("invalid first size prefix byte encountered: 0x" + hex02(first));
        return b - 0x80;
    }
    if (b >= 0x40) {
        auto st = ReadFull(src, std::span<std::uint8_t>(rest, 1));
        if (!st.ok()) return st.error().wrap("failed to read 2nd byte of 2-byte size prefix");
        return (b - 0x40) << 8 | rest[0];
    }
    if (b >= 0x20) {
        auto st = ReadFull(src, std::span<std::uint8_t>(rest, 2));
        if (!st.ok()) return st.error().wrap("failed to read bytes 2-3 of 3-byte size prefix");
        return (b - 0x20) << 16 | std::uint32_t{rest[0]} << 8 | rest[1];
    }
    if (b >= 0x10) {
        auto st = ReadFull(src, std::span<std::uint8_t>(rest, 3));
        if (!st.ok()) return st.error().wrap("failed to read bytes 2-4 of 4-byte size prefix");
        return (b - 0x10) << 24 | std::uint32_t{rest[0]} << 16 | std::uint32_t{rest[1]} << 8 | rest[2];
    }
    // The long form is little-endian and ignores the low bits of its first byte.
    auto st = ReadFull(src, std::span<std::uint8_t>(rest, 4));
    if (!st.ok()) return st.error().wrap("failed to read bytes 2-5 of 5-byte size prefix");
    return std::uint32_t{rest[0]} | std::uint32_t{rest[1]} << 8 | std::uint32_t{rest[2]} << 16 |
           std::uint32_t{rest[3]} << 24;
}

cv::Result<bool> PacketStreamReader::ReadPacket(Packet& pk) {
    std::uint32_t size = 0;
    // Zero sizes carry no header or payload and are passed over until a real packet or the end.
    do {
        auto s = ReadVariableLengthSize(*R);
        if (!s.ok()) {
            if (s.error().is(ErrEOF)) return true;
            return s.error().wrap("reading packet size");
        }
        size = *s;
    } while (size == 0);

    if (size < 2) {
        return cv::Error("reading packet header: packet size " + std::to_string(size) +
                         " leaves no room for the 2-byte header");
    }
    Header = {0, 0};
    auto st = ReadFull(*R, Header);
    if (!st.ok()) return withSize(st.error(), "reading packet header", size);

    const std::uint8_t h = Header[0];
    std::size_t len = 0;
    // Bit 0x10 says that no time stamp follows and is not part of the type: 0x14 is a type 4
    // packet that keeps the previous time, while 0x04 is the same type with 4 more bytes to read.
    if (h & 0x10) {
        pk.PacketType = static_cast<std::uint8_t>(h & ~0x10);
        len = size - 2;
    } else {
        pk.PacketType = h;
        if (size < 6) {
            return cv::Error("reading packet timestamp: packet size " + std::to_string(size) +
                             " leaves no room for the 4-byte timestamp");
        }
        std::uint8_t ts[4];
        auto tst = ReadFull(*R, ts);
        if (!tst.ok()) return tst.error().wrap("reading packet timestamp");
        T = std::uint32_t{ts[0]} | std::uint32_t{ts[1]} << 8 | std::uint32_t{ts[2]} << 16 | std::uint32_t{ts[3]} << 24;
        len = size - 6;
    }
    pk.CurrentTime = T;
    if (len == 0) {
        // A reused Packet would otherwise still show the previous payload.
        pk.PacketPayload.clear();
        return false;
    }
    auto pst = readPayload(*R, pk.PacketPayload, len);
    if (!pst.ok()) return withSize(pst.error(), "reading packet payload", size);
    return false;
}

}  // namespace cs::packet
