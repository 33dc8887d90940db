// Packet framing of a decompressed packet stream. The first input byte sets the largest piece a
// read of the source hands out (0: no limit), as the decoders hand out their output in pieces;
// the rest is the stream.
#include <algorithm>
#include <cstring>

#include "creditscan/wrpl/packet/packet.h"
#include "fuzz/harness/harness.h"

using namespace cv;

namespace {

class PieceSource : public cs::ByteSource {
public:
    PieceSource(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        if (dst.empty()) return std::size_t{0};
        if (pos_ == bytes_.size()) return cs::eofError();
        std::size_t n = std::min(dst.size(), bytes_.size() - pos_);
        if (piece_ > 0) n = std::min(n, piece_);
        std::memcpy(dst.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

}  // namespace

void fuzzOne(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    PieceSource src(input.subspan(1), input[0]);
    cs::packet::PacketStreamReader reader = cs::packet::NewPacketStreamReader(src);
    cs::packet::Packet pk;
    for (std::uint64_t seq = 0;; ++seq) {
        pk.Seq = seq;
        cv::Result<bool> end = reader.ReadPacket(pk);
        if (!end.ok() || *end) break;
        fuzz::check(pk.PacketPayload.size() < input.size(), "a payload comes from the stream's bytes");
        fuzz::check((pk.PacketType & 0x10) == 0, "the type never carries the no-time-stamp flag");
    }
}
