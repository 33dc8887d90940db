/*
 * Pins down the bit layout that two id-field record decoders accept and how they treat the
 * callback that consumes each field. Hand-made bytes and testkit records go into a BitReader, and
 * callbacks log the number, size and bit position they are given. Both layouts begin with a
 * little-endian 16-bit byte offset to a table of size codes. Callback and decoder share one
 * reader, so what a callback reads, or the skip error it returns, decides whether and where
 * decoding goes on.
 */
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/bit_writer.h"

namespace {

using cs::danet::BitReader;
using cs::idfieldserializer::DeserializeIdFieldSerializer255;
using cs::idfieldserializer::DeserializeIdFieldSerializer32;
using cv::testkit::IdField;
using Bytes = std::vector<std::uint8_t>;

IdField field(std::uint16_t number, std::uint32_t size, Bytes body) {
    IdField f;
    f.number = number;
    f.size = size;
    f.body = std::move(body);
    return f;
}

// One callback invocation; at is the reader's bit offset on entry, so comparing lists of these
// also checks where each body starts.
struct Call {
    unsigned field;
    std::uint32_t size;
    std::int64_t at;
    bool operator==(const Call&) const = default;
};

TEST(IdField255, WorkedExample) {
    // The offset word 0x0006 puts the size table at byte 6, where 0x40 begins with 010, the code
    // for 8 bits. The count word 0x4001 means one field with 4-bit numbers. The number table takes
    // whole bytes just before the size table, so byte 5 gives 0101, number 5. The body starts at
    // bit 32, after the two words, and the reader is left at its end, bit 40.
    const Bytes rec = {0x06, 0x00, 0x01, 0x40, 0xAB, 0x50, 0x40};
    BitReader r(rec);
    std::vector<Call> calls;
    std::uint8_t value = 0;
    auto st = DeserializeIdFieldSerializer255(r, [&](std::uint16_t f, std::uint32_t size) -> cv::Status {
        calls.push_back({f, size, r.BitOffset});
        auto b = r.ReadByte();
        if (!b.ok()) return b.error();
        value = *b;
        return cv::okStatus();
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(calls, std::vector<Call>({{5, 8, 32}}));
    EXPECT_EQ(value, 0xAB);
    EXPECT_EQ(r.BitOffset, 40);
}

TEST(IdField255, ReadsWriterRecordsWithEveryIndexWidth) {
    const std::vector<IdField> fields = {
        field(3, 1, {0x80}),
        field(0, 13, {0xAB, 0xC8}),
        field(200, 64, Bytes(8, 0x11)),
        field(7, 128, Bytes(16, 0x22)),
        field(1, 300, Bytes(38, 0x33)),  // size code 0 with a compressed size
    };
    for (unsigned width : {0u, 3u, 8u, 9u, 15u}) {
        SCOPED_TRACE(width);
        const Bytes rec = cv::testkit::idField255Record(fields, width);
        BitReader r(rec);
        std::vector<Call> calls;
        auto st = DeserializeIdFieldSerializer255(r, [&](std::uint16_t f, std::uint32_t size) -> cv::Status {
            calls.push_back({f, size, r.BitOffset});
            return cv::Error(cs::idfieldserializer::ErrSkipField);
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
        ASSERT_EQ(calls.size(), fields.size());
        std::int64_t at = 32;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A record keeps just the low bits of a number: at width 3, 200 comes back as 0 (200 =
            // 25 * 8), and at width 0 each field is number 0.
            const unsigned expectNumber = fields[i].number & ((1u << width) - 1);
            EXPECT_EQ(calls[i], (Call{expectNumber, fields[i].size, at}));
            // Bodies are packed without padding, so the starts are 32, 33, 46, 110 and 238, and
            // the last body ends at 538.
            at += fields[i].size;
        }
        EXPECT_EQ(r.BitOffset, at);
    }
}

TEST(IdField255, Refusals) {
    const std::vector<IdField> one = {field(5, 8, {0xAB})};
    // Reads one bit less than the 8-bit field holds and still reports success, which the decoder
    // must catch by comparing the distance read with the size.
    const auto readsSeven = [](BitReader& r) {
        return [&r](std::uint16_t, std::uint32_t) -> cv::Status {
            r.IgnoreBits(7);
            return cv::okStatus();
        };
    };
    {
        const Bytes rec = cv::testkit::idField255Record(one, 4);
        BitReader r(rec);
        auto st = DeserializeIdFieldSerializer255(r, readsSeven(r));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), "field 5 reader wrong len read 7 but should 8");
    }
    {
        // Skipping after reading part of the field still lands at its end.
        const Bytes rec = cv::testkit::idField255Record(one, 4);
        BitReader r(rec);
        auto st = DeserializeIdFieldSerializer255(r, [&](std::uint16_t, std::uint32_t) -> cv::Status {
            r.IgnoreBits(3);
            return cv::Error(cs::idfieldserializer::ErrSkipField);
        });
        EXPECT_TRUE(st.ok());
        EXPECT_EQ(r.BitOffset, 40);
    }
    {
        // Only the skip value itself is a skip here; a wrapping error ends the record as it is.
        const Bytes rec = cv::testkit::idField255Record(one, 4);
        BitReader r(rec);
        auto st = DeserializeIdFieldSerializer255(r, [](std::uint16_t, std::uint32_t) -> cv::Status {
            return cv::Error(cs::idfieldserializer::ErrSkipField).wrap("slot field");
        });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), "slot field: field skip");
    }
    {
        const Bytes rec = {0x00, 0x01, 0x06, 0x00, 0x01, 0x40};
        BitReader r2(rec);
        r2.IgnoreBits(3);
        EXPECT_EQ(DeserializeIdFieldSerializer255(r2, readsSeven(r2)).error().text(),
                  "IdFieldSerializer255 not alligned to byte");
    }
    struct Case {
        Bytes rec;
        std::string text;
    };
    // EOF means that nothing was left for the value, unexpected EOF that part of it was there.
    // 0x10FF is 4351, which carries a count of 255, one above the limit. In the fourth case offset
    // 6 equals the length of the data, so the first of two sizes finds nothing.
    const Case cases[] = {
        {{0x06}, "reading offset: unexpected EOF"},
        {{0x06, 0x00}, "reading count: EOF"},
        {{0x06, 0x00, 0xFF, 0x10}, "IdFieldSerializer255 fieldsCount >= 255 with 255 (count is 4351)"},
        {{0x06, 0x00, 0x02, 0x40, 0xAB, 0x50}, "reading size 0/2: EOF"},
        // One 15-bit number before a size table at bit 8 wraps round to bit 65528.
        {{0x01, 0x00, 0x01, 0xF0}, "reading index 0/1: EOF"},
    };
    for (const Case& c : cases) {
        BitReader r(c.rec);
        auto st = DeserializeIdFieldSerializer255(r, readsSeven(r));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), c.text);
    }
}

TEST(IdField255, TwoHundredFiftyFourFieldsAreAccepted) {
    std::vector<IdField> fields;
    for (std::uint16_t i = 0; i < 254; ++i) fields.push_back(field(i, 1, {0x80}));
    // 254 is the largest count that passes, and 8-bit numbers hold 0 to 253 without being cut.
    const Bytes rec = cv::testkit::idField255Record(fields, 8);
    BitReader r(rec);
    unsigned calls = 0;
    auto st = DeserializeIdFieldSerializer255(r, [&](std::uint16_t f, std::uint32_t) -> cv::Status {
        EXPECT_EQ(f, calls);
        ++calls;
        return r.ReadBits(1).status;
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(calls, 254u);
}

TEST(IdField255, OffsetsWrapAtSixteenBits) {
    // O = 8193: 8 * 8193 mod 65536 = 8 bits, so the size table is the offset word's high byte
    // 0x20, whose first bits 001 give a 1-bit field.
    const Bytes rec = {0x01, 0x20, 0x01, 0x00, 0x80};
    BitReader r(rec);
    std::vector<Call> calls;
    auto st = DeserializeIdFieldSerializer255(r, [&](std::uint16_t f, std::uint32_t size) -> cv::Status {
        calls.push_back({f, size, r.BitOffset});
        return cv::Error(cs::idfieldserializer::ErrSkipField);
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(calls, std::vector<Call>({{0, 1, 32}}));
}

TEST(IdField32, WorkedExample) {
    // The offset word 8 puts the size table at byte 8. The mask byte 0x0A has bits 1 and 3 set,
    // and those positions are the field numbers. 0x88 starts with 100 and 010, the codes for 32
    // and 8 bits, so the bodies start at bits 24 and 56.
    const Bytes rec = {0x08, 0x00, 0x0A, 0xD1, 0xD2, 0xD3, 0xD4, 0xE1, 0x88};
    BitReader r(rec);
    std::vector<Call> calls;
    auto st = DeserializeIdFieldSerializer32(r, [&](std::uint8_t f, std::uint32_t size) -> cv::Status {
        calls.push_back({f, size, r.BitOffset});
        r.IgnoreBits(size);
        return cv::okStatus();
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(calls, std::vector<Call>({{1, 32, 24}, {3, 8, 56}}));
}

TEST(IdField32, SkipsUnreadPositionsAndMaskBits) {
    const std::vector<IdField> fields = {
        field(0, 16, {0x12, 0x34}),
        field(1, 128, Bytes(16, 0x55)),
        field(31, 8, {0xA5}),
    };
    Bytes rec = cv::testkit::idField32Record(fields);
    BitReader r(rec);
    std::vector<Call> calls;
    std::uint32_t last = 0;
    auto st = DeserializeIdFieldSerializer32(r, [&](std::uint8_t f, std::uint32_t size) -> cv::Status {
        calls.push_back({f, size, r.BitOffset});
        if (f == 0) {
            r.IgnoreBits(4);  // a wrapping skip advances from where the reader stopped
            return cv::Error(cs::idfieldserializer::ErrSkipField).wrap("not wanted");
        }
        if (f == 1) return cv::Error(cs::idfieldserializer::ErrSkipField);
        auto b = r.ReadByte();
        last = b.ok() ? *b : 0;
        return cv::okStatus();
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    const std::int64_t body = 8 * 3 + 8 * 4 + 8 - 8;  // offset word, 5-byte mask (bit 31), bodies
    // Field 0 starts at bit 56; the 4 bits read plus its full 16 give body + 20 for field 1. The
    // plain skip there goes to its start + 128, which is body + 148. The 255 form would end the
    // record at a wrapped skip.
    EXPECT_EQ(calls, std::vector<Call>({{0, 16, body}, {1, 128, body + 20}, {31, 8, body + 148}}));
    // The reader of field 31 started 4 bits late: A5's low half, then the size table's 0111.
    EXPECT_EQ(last, 0x57u);

    // Mask bits above 31 are not fields.
    const std::vector<IdField> one = {field(1, 8, {0x42})};
    // This mask has bits 1 and 32 set, and only the first of them has a field behind it.
    Bytes wide = cv::testkit::idField32Record(one, 0x100000002ull);
    BitReader r2(wide);
    std::vector<unsigned> seen;
    EXPECT_TRUE(DeserializeIdFieldSerializer32(r2, [&](std::uint8_t f, std::uint32_t) -> cv::Status {
                    seen.push_back(f);
                    return cv::Error(cs::idfieldserializer::ErrSkipField);
                }).ok());
    EXPECT_EQ(seen, std::vector<unsigned>({1}));
}

TEST(IdField32, FailuresPassThroughUnchanged) {
    struct Case {
        Bytes rec;
        std::int64_t offset;
        std::string text;
    };
    // These messages carry no prefix naming the step, unlike those of the 255 form. 0x80 as the
    // mask announces a further byte that is not there, hence plain EOF.
    const Case cases[] = {
        {{0x08, 0x00, 0x0A}, 4, "IdFieldSerializer32 not alligned to byte"},
        {{0x08}, 0, "unexpected EOF"},
        {{0x08, 0x00, 0x80}, 0, "EOF"},
        {{0x08, 0x00, 0x0A, 0xD1}, 0, "EOF"},  // size table beyond the data
    };
    for (const Case& c : cases) {
        BitReader r(c.rec);
        r.BitOffset = c.offset;
        auto st = DeserializeIdFieldSerializer32(r, [](std::uint8_t, std::uint32_t) { return cv::okStatus(); });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), c.text);
    }
    const Bytes rec = {0x08, 0x00, 0x0A, 0xD1, 0xD2, 0xD3, 0xD4, 0xE1, 0x88};
    BitReader r(rec);
    auto st = DeserializeIdFieldSerializer32(
        r, [](std::uint8_t, std::uint32_t) -> cv::Status { return cv::Error("vehicle name too long"); });
    EXPECT_EQ(st.error().text(), "vehicle name too long");
}

TEST(ReadSize, CodesAndCompressedEscape) {
    cv::testkit::BitWriter w;
    // Codes 1 to 7 stand for fixed sizes. Code 0 is followed by a compressed number with 7 bits
    // per byte, low part first: 0x80 0x01 gives 0 + (1 << 7) = 128, the same size that code 7 says
    // directly.
    for (unsigned code = 1; code < 8; ++code) w.bits(code, 3);
    w.bits(0, 3).byte(0x80).byte(0x01);
    BitReader r(w.data());
    const std::uint32_t want[] = {1, 8, 16, 32, 64, 96, 128, 128};
    for (std::uint32_t size : want) {
        auto s = cs::idfieldserializer::ReadSize(r);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(*s, size);
    }
    EXPECT_EQ(cs::idfieldserializer::ReadSize(r).error().text(), "EOF");
}

}  // namespace
