// The probe's player slot parser (type-4 packets starting 02 58 2D F0, plain or zstd) over a
// packet stream, with a field callback as the credit trace installs one.
#include "creditscan/wrpl/packet/parser/slot/slot.h"
#include "fuzz/targets/packet_stream.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    cs::slot::PacketSlotParser slots;
    std::uint64_t bits = 0;
    slots.OnField = [&bits](std::uint16_t, const cs::slot::Player&, std::uint16_t, std::uint32_t size,
                            std::span<const std::uint8_t> b) {
        fuzz::check(b.size() <= (std::size_t{size} + 7) / 8, "a field's bits are at most its size");
        bits += size;
    };
    cs::packet::ParserMatcher matcher = cs::packet::NewParserMatcher({&slots});
    fuzz::eachPacket(input, [&](const cs::packet::Packet& pk) { (void)matcher.MatchIgnoreData(pk); });
    for (std::size_t n = 0; n < cs::slot::kSlotCount; ++n) (void)slots.slot(n);
}
