// The input form of the probe's message-parser targets: a decompressed packet stream, framed as
// the replay stores it. Each packet is handed on as the probe's packet loop hands it on, until
// the stream ends or its framing fails.
#pragma once

#include <cstring>

#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/replay_file.h"
#include "fuzz/harness/harness.h"

namespace cv::fuzz {

template <class Handle>
void eachPacket(std::span<const std::uint8_t> input, Handle handle) {
    cs::wrpl::MemoryReplayFile src(input);
    cs::packet::PacketStreamReader stream = cs::packet::NewPacketStreamReader(src);
    cs::packet::Packet pk;
    for (std::uint64_t seq = 0;; ++seq) {
        pk.Seq = seq;
        cv::Result<bool> end = stream.ReadPacket(pk);
        if (!end.ok() || *end) return;
        handle(static_cast<const cs::packet::Packet&>(pk));
    }
}

inline bool startsWith(const cs::packet::Packet& pk, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    const auto& p = pk.PacketPayload;
    return p.size() >= 4 && p[0] == b0 && p[1] == b1 && p[2] == b2 && p[3] == b3;
}

}  // namespace cv::fuzz
