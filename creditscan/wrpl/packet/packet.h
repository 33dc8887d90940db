// Packet framing of the decompressed replay stream: size prefix, 2-byte header, optional time
// stamp, payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"

namespace cs::packet {

// A packet's payload bytes. Unlike a vector it grows without zero-filling (the bytes are
// overwritten by the read right after) and keeps its storage when it shrinks, so that one
// Packet reused across a stream allocates only for the largest payload.
class PayloadBytes {
public:
    PayloadBytes() = default;
    PayloadBytes(const PayloadBytes& other) { assign(other.begin(), other.end()); }
    PayloadBytes& operator=(const PayloadBytes& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    PayloadBytes(PayloadBytes&&) noexcept = default;
    PayloadBytes& operator=(PayloadBytes&&) noexcept = default;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }

    void clear() { size_ = 0; }
    // New bytes beyond the old size are left unset.
    void resize(std::size_t n) {
        if (n > capacity_) {
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
            if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
            bytes_ = std::move(grown);
            capacity_ = n;
        }
        size_ = n;
    }
    void assign(const std::uint8_t* first, const std::uint8_t* last) {
        const auto n = static_cast<std::size_t>(last - first);
        size_ = 0;
        resize(n);
        if (n > 0) std::memcpy(bytes_.get(), first, n);
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct Packet {
    std::uint64_t Seq = 0;  // assigned by the caller
    std::uint32_t CurrentTime = 0;
    std::uint8_t PacketType = 0;
    PayloadBytes PacketPayload;
};

struct PacketStreamReader {
    std::array<std::uint8_t, 2> Header{};
    std::uint32_t T = 0;      // last time stamp read
    ByteSource* R = nullptr;  // not owned

    // Fills pk with the next packet. true means the stream ended cleanly between packets.
    // On an error pk may be partly filled and the stream should not be read further.
    cv::Result<bool> ReadPacket(Packet& pk);
};

inline PacketStreamReader NewPacketStreamReader(ByteSource& src) {
    PacketStreamReader r;
    r.R = &src;
    return r;
}

// The size prefix of one packet (1 to 5 bytes).
cv::Result<std::uint32_t> ReadVariableLengthSize(ByteSource& src);

}  // namespace cs::packet
