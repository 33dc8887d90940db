/*
 * Pins down how BitReader cuts fields out of a byte buffer at arbitrary bit positions. The tests
 * build bytes by hand or with BitWriter, move the reader with IgnoreBits or by setting BitOffset,
 * then check values, status and the final offset. Reads on one reader share that offset, so calls
 * depend on their order and on how far an earlier failed read moved. Fields come most significant
 * bit first, and a leftover of fewer than eight bits sits right-aligned in its own last byte. The
 * last test compares the reader with the writer over pseudo-random fields.
 */
#include "creditscan/wrpl/danet/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/bit_writer.h"

namespace {

using cs::danet::BitReader;
using Bytes = std::vector<std::uint8_t>;

// std::span has no operator==, so contents are copied into a vector to be compared.
Bytes toBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(BitReader, ReadsFieldsMostSignificantBitFirstRightAligned) {
    const Bytes data = {0b10110011, 0b11001010, 0xFF};
    BitReader r(data);
    auto three = r.ReadBits(3);
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(toBytes(three.bytes), Bytes({5}));
    EXPECT_EQ(r.BitOffset, 3);
    // 12 bits across the byte boundary: 10011110 then 0101 right-aligned.
    auto twelve = r.ReadBits(12);
    ASSERT_TRUE(twelve.ok());
    EXPECT_EQ(toBytes(twelve.bytes), Bytes({0b10011110, 0b0101}));
    EXPECT_EQ(r.BitOffset, 15);
}

// Skipping 3 bits leaves 11111 of the first byte, which joins 000 of the second to give 0xF8; the
// remaining 00000 joins 111 of the third to give 0x07.
TEST(BitReader, UnalignedSixteenBits) {
    const Bytes data = {0xFF, 0x00, 0xFF};
    BitReader r(data);
    r.IgnoreBits(3);
    auto got = r.ReadBits(16);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(toBytes(got.bytes), Bytes({0xF8, 0x07}));
    EXPECT_EQ(r.BitOffset, 19);
}

TEST(BitReader, AlignedWholeBytesAreAViewOfTheData) {
    const Bytes data = {1, 2, 3, 4};
    BitReader r(data);
    r.IgnoreBits(8);
    auto got = r.ReadBits(16);
    ASSERT_TRUE(got.ok());
    // Comparing addresses, not contents, proves that an aligned read of whole bytes makes no copy.
    // The returned span therefore lives no longer than the buffer behind the reader.
    EXPECT_EQ(got.bytes.data(), data.data() + 1);
    EXPECT_EQ(toBytes(got.bytes), Bytes({2, 3}));
}

TEST(BitReader, ShortReadsReturnWhatIsLeftWithEOF) {
    const Bytes data = {0xAB, 0xC0};
    struct Case {
        std::int64_t offset;
        std::size_t n;
        Bytes bytes;
        std::int64_t offsetAfter;
    };
    // A short read still delivers the remaining bits and moves the offset to the end, 16. An
    // offset already beyond the end stays where it is: the last row expects 40, not a pull back to
    // 16.
    const Case cases[] = {
        {0, 24, {0xAB, 0xC0}, 16},  // aligned remainder is handed out whole
        {4, 16, {0xBC, 0x0}, 16},   // 12 bits left: 8 then 4 right-aligned
        {13, 8, {0x0}, 16},         // 3 bits left
        {16, 1, {}, 16},            // nothing left
        {40, 8, {}, 40},            // skipped past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        BitReader r(data);
        r.BitOffset = c.offset;
        auto got = r.ReadBits(c.n);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.status.error().text(), "EOF");
        EXPECT_TRUE(got.status.error().is(cs::ErrEOF));
        EXPECT_EQ(toBytes(got.bytes), c.bytes);
        EXPECT_EQ(r.BitOffset, c.offsetAfter);
    }
}

TEST(BitReader, ZeroBitsIsEmptyWithoutError) {
    // This reader has no data at all, so a zero-bit read must succeed even at the end of input and
    // must not report EOF.
    BitReader r;
    auto got = r.ReadBits(0);
    EXPECT_TRUE(got.ok());
    EXPECT_TRUE(got.bytes.empty());
}

TEST(BitReader, ReadBitsIntoCountsBitsAndRespectsTheBuffer) {
    const Bytes data = {0xFF, 0x81};
    BitReader r(data);
    r.IgnoreBits(1);
    std::uint8_t out[2] = {0, 0};
    auto got = r.ReadBitsInto(12, out);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.count, 12u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x0);  // bits 1000 after the first 8
    // The skip and the first read used 1 + 12 = 13 of 16 bits. Asking for 8 more fails, yet count
    // is 3 and the last three bits, 001, are stored right-aligned.
    auto rest = r.ReadBitsInto(8, out);
    EXPECT_FALSE(rest.ok());
    EXPECT_EQ(rest.count, 3u);
    EXPECT_EQ(out[0], 0b001);
    // A buffer smaller than the read keeps only what fits, never writing past it.
    BitReader aligned(data);
    std::uint8_t one[1] = {0};
    // The result is ok and the offset moves by the full 16 bits although one byte was stored, so a
    // clipped buffer does not leave the reader in the middle of the field.
    auto clipped = aligned.ReadBitsInto(16, one);
    EXPECT_TRUE(clipped.ok());
    EXPECT_EQ(one[0], 0xFF);
    EXPECT_EQ(aligned.BitOffset, 16);
    BitReader unaligned(data);
    unaligned.IgnoreBits(1);
    one[0] = 0;
    EXPECT_TRUE(unaligned.ReadBitsInto(12, one).ok());
    EXPECT_EQ(one[0], 0xFF);
}

TEST(BitReader, FixedWidthReads) {
    cv::testkit::BitWriter w;
    // The single leading bit pushes the later fields off the byte boundary, so the fixed-width
    // reads have to assemble their bytes from two neighbours. The final ReadByte fails because
    // fewer than 8 bits are left after the 105 written.
    w.bits(1, 1).u32le(0xDEADBEEF).u64le(0x0102030405060708ull).byte(0x5A);
    BitReader r(w.data());
    r.IgnoreBits(1);
    auto u32 = r.ReadU32LE();
    ASSERT_TRUE(u32.ok());
    EXPECT_EQ(*u32, 0xDEADBEEFu);
    auto u64 = r.ReadU64LE();
    ASSERT_TRUE(u64.ok());
    EXPECT_EQ(*u64, 0x0102030405060708ull);
    auto b = r.ReadByte();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, 0x5A);
    EXPECT_FALSE(r.ReadByte().ok());
}

TEST(BitReader, WholeByteWordsTellEOFFromUnexpectedEOF) {
    const Bytes data = {0x34, 0x12, 0x99};
    BitReader r(data);
    auto w = cs::danet::ReadLE16(r);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(*w, 0x1234);
    // One byte, 0x99, is left for a two-byte word, which gives "unexpected EOF". That failed read
    // uses the byte up, so the next word starts with nothing left and gets plain "EOF".
    auto partial = cs::danet::ReadLE16(r);
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().text(), "unexpected EOF");
    auto none = cs::danet::ReadLE32(r);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "EOF");
    // ReadU32LE itself reports the end of input either way.
    BitReader r2(data);
    auto u = r2.ReadU32LE();
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text(), "EOF");
}

// Seven value bits per byte, lowest group first, with the top bit set while more bytes follow:
// 0xAC 0x02 is 0x2C + (2 << 7) = 44 + 256 = 300.
TEST(BitReader, CompressedIntegers) {
    struct Case {
        Bytes bytes;
        std::uint64_t value;
    };
    // Twelve bytes: the tenth group starts at bit 63 and adds one bit, the later ones lie beyond
    // the value. The offset check still expects 96 bits consumed, so that the next field starts in
    // the right place.
    Bytes longRun(11, 0xFF);
    longRun.push_back(0x01);
    const Case cases[] = {
        {{0x7F}, 127},
        {{0x80, 0x01}, 128},
        {{0xAC, 0x02}, 300},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::uint64_t{1} << 63},
        // Groups at bit 64 and beyond are dropped, however many bytes follow.
        {longRun, ~std::uint64_t{0}},
    };
    for (const Case& c : cases) {
        BitReader r(c.bytes);
        auto v = r.ReadCompressed();
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*v, c.value);
        EXPECT_EQ(r.BitOffset, static_cast<std::int64_t>(c.bytes.size() * 8));
    }
    const Bytes cut = {0x80, 0x80};
    BitReader r(cut);
    // A nonzero start value shows that a failed read leaves the destination untouched.
    std::uint64_t dst = 7;
    auto st = r.ReadCompressedInto(dst);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "EOF");
    EXPECT_EQ(dst, 7u);
}

TEST(BitReader, HugeSkipsStayPastTheEnd) {
    const Bytes data = {0xFF, 0xFF};
    for (std::int64_t start : {std::int64_t{8}, std::int64_t{-8}}) {
        // As signed 64-bit numbers these counts are negative: 2^64 - 8 turns into -8, so a plain
        // sum with start 8 would land on 0 and read the data again. The offset has to end beyond
        // bit 16 instead, also from a negative start.
        for (std::uint64_t n : {~0ull, ~0ull - 7, 1ull << 63}) {
            BitReader r(data);
            r.BitOffset = start;
            r.IgnoreBits(n);
            EXPECT_GT(r.BitOffset, 16) << start << " + " << n;
            auto b = r.ReadByte();
            ASSERT_FALSE(b.ok());
            EXPECT_EQ(b.error().text(), "EOF");
        }
    }
}

TEST(BitReader, LengthPrefixedText) {
    cv::testkit::BitWriter w;
    w.bits(0, 5).lenStr("hello").lenStr("");
    BitReader r(w.data());
    r.IgnoreBits(5);
    auto t = r.ReadLenStr();
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.text, "hello");
    // The old content makes sure that reading an empty text clears the string and does not just
    // leave it alone.
    std::string into = "x";
    ASSERT_TRUE(r.ReadLenStrInto(into).ok());
    EXPECT_EQ(into, "");
    // A length that runs past the end: the error comes back and Into stores nothing.
    const Bytes cut = {5, 'a', 'b'};
    BitReader r2(cut);
    auto t2 = r2.ReadLenStr();
    EXPECT_FALSE(t2.ok());
    EXPECT_EQ(t2.text, "ab");
    BitReader r3(cut);
    std::string keep = "kept";
    EXPECT_FALSE(r3.ReadLenStrInto(keep).ok());
    EXPECT_EQ(keep, "kept");
}

// After 4 skipped bits the stream is F F 0 A A, so the bytes are 0xFF, 0x0A and a last half byte
// 0xA, right-aligned. The count is in bytes here and includes the partial one, whereas
// ReadBitsInto counts bits.
TEST(BitReader, ReadFillsWholeBytesThroughTheBitStream) {
    const Bytes data = {0x0F, 0xF0, 0xAA};
    BitReader r(data);
    r.IgnoreBits(4);
    std::uint8_t out[3] = {};
    auto got = r.Read(out);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.count, 3u);  // 20 bits: two whole bytes and a partial one
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x0A);
    EXPECT_EQ(out[2], 0x0A);
}

TEST(BitReader, MatchesTheWriterOverRandomFieldSequences) {
    // The fixed seed keeps the sequence repeatable, so the round and width in a failure message
    // are enough to find the case again.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int round = 0; round < 200; ++round) {
        cv::testkit::BitWriter w;
        std::vector<std::pair<std::uint64_t, unsigned>> fields;
        for (int i = 0; i < 30; ++i) {
            const unsigned n = 1 + static_cast<unsigned>(next() % 64);
            // Width 64 needs its own mask because shifting a 64-bit value by 64 is undefined in
            // C++.
            const std::uint64_t v = (next() << 31 ^ next()) & (n == 64 ? ~0ull : (1ull << n) - 1);
            fields.push_back({v, n});
            w.bits(v, n);
        }
        BitReader r(w.data());
        for (auto [v, n] : fields) {
            auto got = r.ReadBits(n);
            ASSERT_TRUE(got.ok());
            ASSERT_EQ(got.bytes.size(), (n + 7) / 8);
            // Whole bytes carry the high bits in stream order; the last byte holds the rest.
            std::uint64_t back = 0;
            unsigned left = n;
            for (auto b : got.bytes) {
                const unsigned take = left >= 8 ? 8 : left;
                // Shifts by the bits taken, not by a fixed 8: a 12-bit 0x9E5 arrives as 0x9E and
                // 0x05 and is rebuilt as 0x9E << 4 | 5.
                back = back << take | b;
                left -= take;
            }
            ASSERT_EQ(back, v) << "round " << round << " width " << n;
        }
    }
}

}  // namespace
