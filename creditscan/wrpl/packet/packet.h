// Packet framing of the decompressed replay stream: size prefix, 2-byte header, optional time
// stamp, payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"

namespace cs::packet {

// Grows without zero-filling: payload bytes are overwritten by the read right after.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PayloadBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

struct Packet {
    std::uint64_t Seq = 0;  // assigned by the caller
    std::uint32_t CurrentTime = 0;
    std::uint8_t PacketType = 0;
    PayloadBytes PacketPayload;
};

struct PacketStreamReader {
    std::array<std::uint8_t, 2> Header{};
    std::uint32_t T = 0;             // last time stamp read
    ByteSource* R = nullptr;         // not owned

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
