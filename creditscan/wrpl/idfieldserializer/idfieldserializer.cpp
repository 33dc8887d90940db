/*
 * Decodes records whose field bodies follow the header while the field sizes sit in a table
 * reached by a byte offset. Both deserializers note the start, read the header, jump to the table,
 * collect the sizes, jump back and pass the present fields to the callback in order. The callback
 * reads from the same BitReader, so the reader's position is shared state, and on success it ends
 * after the bodies, not after the table.
 */
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"

#include <string>

namespace cs::idfieldserializer {

namespace {

// Every position inside a record is its start plus a 16-bit count of bits.
std::int64_t wrapped(std::int64_t start, std::int64_t bits) { return start + (((bits % 65536) + 65536) % 65536); }

std::string num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

cv::Result<std::uint32_t> ReadSize(danet::BitReader& r) {
    std::uint8_t code = 0;
    auto got = r.ReadBitsInto(3, std::span<std::uint8_t>(&code, 1));
    if (!got.ok()) return got.status.error();
    static constexpr std::uint32_t sizes[8] = {0, 1, 8, 16, 32, 64, 96, 128};
    // Code 3, for example, means 16 bits. Code 0 is the escape, so sizes[0] is never returned and
    // the size is read as a compressed integer instead.
    if (code != 0) return sizes[code];
    auto v = r.ReadCompressed();
    if (!v.ok()) return v.error();
    return static_cast<std::uint32_t>(*v);
}

cv::Status DeserializeIdFieldSerializer255(danet::BitReader& r, FieldReader255 readField) {
    const std::int64_t start = r.BitOffset;
    if (start % 8 != 0) return cv::Error("IdFieldSerializer255 not alligned to byte");
    auto offset = danet::ReadLE16(r);
    if (!offset.ok()) return offset.error().wrap("reading offset");
    auto count = danet::ReadLE16(r);
    if (!count.ok()) return count.error().wrap("reading count");
    // The low 12 bits count the fields and the top 4 give the bit width of a field number: 0x5003
    // means 3 fields with 5-bit numbers. The limit below keeps the loops inside the 255-entry
    // arrays.
    const std::uint32_t fields = *count & 0x0FFF;
    if (fields >= 255) {
        return cv::Error("IdFieldSerializer255 fieldsCount >= 255 with " + num(fields) + " (count is " + num(*count) +
                         ")");
    }
    const std::uint32_t width = *count >> 12;
    const std::int64_t bodyStart = r.BitOffset;

    std::array<std::uint32_t, 255> sizes{};
    std::array<std::uint16_t, 255> numbers{};
    const std::int64_t sizeTable = 8 * static_cast<std::int64_t>(*offset);
    r.BitOffset = wrapped(start, sizeTable);
    for (std::uint32_t i = 0; i < fields; ++i) {
        auto s = ReadSize(r);
        if (!s.ok()) return s.error().wrap("reading size " + num(i) + "/" + num(fields));
        sizes[i] = *s;
    }
    const std::int64_t indexBits = 8 * ((static_cast<std::int64_t>(fields) * width + 7) / 8);
    // The number table is padded to whole bytes and ends where the size table begins. Three 5-bit
    // numbers take 16 bits, so with an offset of 10 they start at bit 64 and the sizes at bit 80.
    // A difference of -8 wraps to 65528.
    r.BitOffset = wrapped(start, sizeTable - indexBits);
    for (std::uint32_t j = 0; j < fields; ++j) {
        std::uint8_t b[2] = {0, 0};
        if (width > 0) {
            auto got = r.ReadBitsInto(width, b);
            if (!got.ok()) return got.status.error().wrap("reading index " + num(j) + "/" + num(fields));
        }
        numbers[j] = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }

    r.BitOffset = bodyStart;
    for (std::uint32_t k = 0; k < fields; ++k) {
        const std::int64_t p = r.BitOffset;
        cv::Status st = readField(numbers[k], sizes[k]);
        if (!st.ok()) {
            // Only the skip value itself steps over the field; anything else, even an error
            // that wraps it, ends the record.
            const cv::Error& e = st.error();
            if (!(e.is(ErrSkipField) && e.text() == ErrSkipField.text)) return e;
            // Counted from p, so bits the callback read before it declined the field do not
            // matter.
            r.BitOffset = p + sizes[k];
        }
        if (r.BitOffset != p + static_cast<std::int64_t>(sizes[k])) {
            return cv::Error("field " + num(numbers[k]) + " reader wrong len read " + std::to_string(r.BitOffset - p) +
                             " but should " + num(sizes[k]));
        }
    }
    return cv::okStatus();
}

cv::Result<std::uint32_t> IdFieldSerializer32::ReadFieldsSizeAndFlag(danet::BitReader& r) {
    const std::int64_t start = r.BitOffset;
    if (start % 8 != 0) return cv::Error("IdFieldSerializer32 not alligned to byte");
    auto offset = danet::ReadLE16(r);
    if (!offset.ok()) return offset.error();
    auto mask = r.ReadCompressed();
    if (!mask.ok()) return mask.error();
    const std::int64_t bodyStart = r.BitOffset;
    const auto low = static_cast<std::uint32_t>(*mask);
    r.BitOffset = wrapped(start, 8 * static_cast<std::int64_t>(*offset));
    std::size_t i = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!(low >> bit & 1)) continue;
        auto s = ReadSize(r);
        if (!s.ok()) return s.error();
        // Packed by order of presence, not by bit number: mask 0b1010 puts field 1 in Sizes[0] and
        // field 3 in Sizes[1]. Whoever uses Sizes must walk the mask in the same ascending order.
        Sizes[i++] = *s;
    }
    r.BitOffset = bodyStart;
    return low;
}

cv::Status DeserializeIdFieldSerializer32(danet::BitReader& r, FieldReader32 readField) {
    IdFieldSerializer32 s;
    auto mask = s.ReadFieldsSizeAndFlag(r);
    if (!mask.ok()) return mask.error();
    std::size_t i = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!(*mask >> bit & 1)) continue;
        const std::uint32_t size = s.Sizes[i++];
        cv::Status st = readField(static_cast<std::uint8_t>(bit), size);
        if (st.ok()) continue;
        if (!st.error().is(ErrSkipField)) return st.error();
        // Counted from where the callback left the reader, so a callback must decline a field
        // before consuming any of it.
        r.IgnoreBits(size);
    }
    return cv::okStatus();
}

}  // namespace cs::idfieldserializer
