// The probe's id-field records in both layouts, entity ids and the bit reader's other readers.
// The first input byte picks the reader; the rest is the bit stream. Field readers read a field
// fully, skip it, or read it short, as the field's number and size decide, so every path of the
// record readers is reachable.
#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"
#include "creditscan/wrpl/packet/eid.h"
#include "fuzz/harness/harness.h"

using namespace cv;
namespace ids = cs::idfieldserializer;

namespace {

cv::Status readField(cs::danet::BitReader& r, std::uint32_t field, std::uint32_t size) {
    switch ((field + size) % 3) {
        case 0: {
            const std::int64_t before = r.BitOffset;
            cs::danet::BitsResult got = r.ReadBits(size);
            if (!got.ok()) return got.status;
            fuzz::check(r.BitOffset == before + static_cast<std::int64_t>(size), "a full read moves by its bits");
            return cv::okStatus();
        }
        case 1: return ids::skipField();
        default: {
            cs::danet::BitsResult got = r.ReadBits(size / 2);
            if (!got.ok()) return got.status;
            return cv::okStatus();
        }
    }
}

void bitOps(cs::danet::BitReader& r, std::span<const std::uint8_t> ops) {
    for (std::uint8_t op : ops) {
        switch (op & 7) {
            case 0: (void)r.ReadBits(op >> 3); break;
            case 1: (void)r.ReadLenStr(); break;
            case 2: (void)r.ReadCompressed(); break;
            case 3: r.IgnoreBits(op >> 3); break;
            case 4: (void)cs::packet::ReadEID(r); break;
            case 5: (void)r.ReadU32LE(); break;
            case 6: (void)r.ReadU64LE(); break;
            default: {
                std::uint8_t out[4];
                (void)r.ReadBitsInto(op >> 3, out);
                break;
            }
        }
    }
}

}  // namespace

void fuzzOne(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    const std::uint8_t mode = input[0];
    cs::danet::BitReader r(input.subspan(1));
    switch (mode % 4) {
        case 0:
            (void)ids::DeserializeIdFieldSerializer255(
                r, [&](std::uint16_t field, std::uint32_t size) { return readField(r, field, size); });
            break;
        case 1:
            (void)ids::DeserializeIdFieldSerializer32(
                r, [&](std::uint8_t field, std::uint32_t size) { return readField(r, field, size); });
            break;
        case 2:
            while (cs::packet::ReadEID(r).ok()) {
            }
            break;
        default: {
            // Up to 32 operations from the front of the stream, then the stream itself.
            const std::size_t count = std::min<std::size_t>(mode >> 2, input.size() - 1);
            cs::danet::BitReader data(input.subspan(1 + count));
            bitOps(data, input.subspan(1, count));
            break;
        }
    }
}
