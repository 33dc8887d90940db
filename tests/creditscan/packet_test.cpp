/*
 * Checks the path from a byte source to handled packets: reading size prefixes, framing packets
 * with their time stamps, decoding ids and choosing the parsers that run. ScriptedSource hands out
 * bytes in pieces and can fail, so short reads and ends of data occur at chosen places. The
 * framing reader carries the last time stamp from packet to packet, and frameAll collects packets
 * until it reports the end or an error. RecordingParser notes which packets reached it, which the
 * matcher's returned errors alone would not show.
 */
#include "creditscan/wrpl/packet/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "creditscan/wrpl/packet/eid.h"
#include "creditscan/wrpl/packet/parser.h"
#include "testkit/bit_writer.h"
#include "testkit/packet_writer.h"

namespace {

using cs::packet::Packet;
using Bytes = std::vector<std::uint8_t>;

// A source that hands out at most `chunk` bytes per call, optionally fails with `failure`
// once its bytes are gone, and can be told to answer some calls with nothing at all.
class ScriptedSource : public cs::ByteSource {
public:
    explicit ScriptedSource(Bytes bytes, std::size_t chunk = 1 << 20) : bytes_(std::move(bytes)), chunk_(chunk) {}
    std::optional<cv::Error> failure;
    int emptyReads = 0;

    // A call gives fewer bytes than asked for when the chunk or the data runs short, and the end
    // or the failure shows up only on a later call. Empty reads come first, as successes with a
    // count of 0.
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        if (emptyReads > 0) {
            --emptyReads;
            return std::size_t{0};
        }
        if (pos_ == bytes_.size()) {
            if (failure) return *failure;
            return cs::eofError();
        }
        const std::size_t n = std::min({dst.size(), chunk_, bytes_.size() - pos_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dst.begin());
        pos_ += n;
        return n;
    }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
};

TEST(SizePrefix, EveryForm) {
    struct Case {
        Bytes bytes;
        std::uint32_t value;
    };
    // The leading bits of the first byte pick the form: 10 holds 6 value bits, 01 holds 14, 001
    // holds 21 and 0001 holds 28, high byte first. So 0x41 0x02 gives 0x0102 = 258. With 0000 the
    // value is the next four bytes, this time low byte first.
    const Case cases[] = {
        {{0x85}, 5},
        {{0x80}, 0},
        {{0xBF}, 63},
        {{0x41, 0x02}, 258},
        {{0x7F, 0xFF}, 16383},
        {{0x21, 0x00, 0x01}, 65537},
        {{0x1F, 0xFF, 0xFF, 0xFF}, 0x0FFFFFFF},
        {{0x0A, 0x01, 0x00, 0x00, 0x00}, 1},  // little-endian, low nibble ignored
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // Chunk 1 splits each multi-byte prefix over several reads, so the code has to keep
        // reading until it has the rest.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{64}}) {
            ScriptedSource src(c.bytes, chunk);
            auto v = cs::packet::ReadVariableLengthSize(src);
            ASSERT_TRUE(v.ok()) << v.error().text();
            EXPECT_EQ(*v, c.value);
        }
    }
    // The writer's forms read back for every length that holds the value.
    for (std::uint32_t v : {0u, 63u, 64u, 16383u, 16384u, 2097151u, 268435455u}) {
        // One past the largest value of each length, from 6, 14, 21, 28 and 32 value bits. A
        // longer form than needed is valid: 0 may take 1 to 5 bytes.
        static constexpr std::uint64_t kLimit[] = {64, 16384, 1u << 21, 1u << 28, std::uint64_t{1} << 32};
        for (int len = 1; len <= 5; ++len) {
            if (v >= kLimit[len - 1]) continue;
            ScriptedSource src(cv::testkit::sizePrefix(v, len));
            auto got = cs::packet::ReadVariableLengthSize(src);
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(*got, v) << "length " << len;
        }
    }
}

TEST(SizePrefix, Failures) {
    struct Case {
        Bytes bytes;
        std::string text;
        bool eof;
    };
    // The eof column matters to the framing reader, which takes an ErrEOF from here as the end of
    // the stream. That covers no bytes at all and a lone first byte. Once part of the remaining
    // bytes was there, the error is unexpected EOF and does not count as an end.
    const Case cases[] = {
        {{}, "EOF", true},
        {{0xC0}, "invalid first size prefix byte encountered: 0xc0", false},
        {{0xFF}, "invalid first size prefix byte encountered: 0xff", false},
        {{0x41}, "failed to read 2nd byte of 2-byte size prefix: EOF", true},
        {{0x21}, "failed to read bytes 2-3 of 3-byte size prefix: EOF", true},
        {{0x21, 0x00}, "failed to read bytes 2-3 of 3-byte size prefix: unexpected EOF", false},
        {{0x11, 0x00}, "failed to read bytes 2-4 of 4-byte size prefix: unexpected EOF", false},
        {{0x01, 0x00, 0x00, 0x00}, "failed to read bytes 2-5 of 5-byte size prefix: unexpected EOF", false},
    };
    for (const Case& c : cases) {
        ScriptedSource src(c.bytes);
        auto v = cs::packet::ReadVariableLengthSize(src);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().text(), c.text);
        EXPECT_EQ(v.error().is(cs::ErrEOF), c.eof) << c.text;
    }
    // A successful read of 0 bytes is reported as an error and not retried, even though the byte
    // 0x85 is still to come.
    ScriptedSource silent(Bytes{0x85});
    silent.emptyReads = 1;
    auto v = cs::packet::ReadVariableLengthSize(silent);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text(), "unexpected read count when reading first byte of size prefix: 0");
}

struct Framed {
    std::vector<Packet> packets;
    std::optional<std::string> error;
};

// Each round uses a new Packet, because the finished one is moved into the result. A true result
// means the end of the stream, so that round's packet is dropped and error stays empty.
Framed frameAll(const Bytes& stream, std::size_t chunk = 1 << 20) {
    ScriptedSource src(stream, chunk);
    auto reader = cs::packet::NewPacketStreamReader(src);
    Framed out;
    for (std::uint64_t seq = 0;; ++seq) {
        Packet pk;
        pk.Seq = seq;
        auto r = reader.ReadPacket(pk);
        if (!r.ok()) {
            out.error = r.error().text();
            return out;
        }
        if (*r) return out;
        out.packets.push_back(std::move(pk));
    }
}

TEST(ReadPacket, HeadersTimeStampsAndPayloads) {
    cv::testkit::PacketStreamWriter w;
    w.packet(3, 1000, {0xAA, 0xBB});    // own time stamp
    w.packet(6, std::nullopt, {0x01});  // h = 0x16: type 6, inherits 1000
    w.raw(cv::testkit::sizePrefix(0));  // a size of 0 carries no packet
    w.raw(cv::testkit::sizePrefix(0, 5));
    // The second header byte 0x99 must not affect the result, and the prefixes from here on are
    // longer than the sizes need.
    w.packet({.type = 4, .time = 2000, .payload = Bytes(300, 7), .prefixLength = 3, .secondByte = 0x99});
    w.packet({.type = 8, .time = std::nullopt, .payload = {}, .prefixLength = 5});
    w.packet({.type = 1, .time = 3000, .payload = Bytes(70000, 1), .prefixLength = 4});
    // The same stream has to frame alike however the source cuts it, even a byte at a time. Seven
    // items were written, and the two of size 0 leave five packets.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        Framed f = frameAll(w.bytes(), chunk);
        ASSERT_FALSE(f.error) << *f.error;
        ASSERT_EQ(f.packets.size(), 5u);
        EXPECT_EQ(f.packets[0].PacketType, 3);
        EXPECT_EQ(f.packets[0].CurrentTime, 1000u);
        EXPECT_EQ(Bytes(f.packets[0].PacketPayload.begin(), f.packets[0].PacketPayload.end()), Bytes({0xAA, 0xBB}));
        EXPECT_EQ(f.packets[1].PacketType, 6);
        EXPECT_EQ(f.packets[1].CurrentTime, 1000u);
        EXPECT_EQ(f.packets[1].PacketPayload.size(), 1u);
        EXPECT_EQ(f.packets[2].PacketType, 4);
        EXPECT_EQ(f.packets[2].CurrentTime, 2000u);
        EXPECT_EQ(f.packets[2].PacketPayload.size(), 300u);
        EXPECT_EQ(f.packets[3].PacketType, 8);
        EXPECT_EQ(f.packets[3].CurrentTime, 2000u);
        EXPECT_TRUE(f.packets[3].PacketPayload.empty());
        EXPECT_EQ(f.packets[4].CurrentTime, 3000u);
        ASSERT_EQ(f.packets[4].PacketPayload.size(), 70000u);
        EXPECT_TRUE(std::all_of(f.packets[4].PacketPayload.begin(), f.packets[4].PacketPayload.end(),
                                [](std::uint8_t b) { return b == 1; }));
    }
}

TEST(ReadPacket, TimeStartsAtZeroBeforeAnyTimeStamp) {
    cv::testkit::PacketStreamWriter w;
    w.packet(2, std::nullopt, {9});
    Framed f = frameAll(w.bytes());
    ASSERT_EQ(f.packets.size(), 1u);
    EXPECT_EQ(f.packets[0].CurrentTime, 0u);
    EXPECT_EQ(f.packets[0].PacketType, 2);
}

TEST(ReadPacket, EndsOfStream) {
    cv::testkit::PacketStreamWriter one;
    one.packet(3, 5, {1, 2, 3});
    const Bytes full = one.bytes();
    struct Case {
        std::string name;
        Bytes stream;
        std::size_t packets;
        std::optional<std::string> error;
    };
    const auto plus = [&](Bytes tail) {
        Bytes b = full;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // In the tails 0x85 and 0x88 announce sizes 5 and 8. Header byte 0x03 is type 3 followed by a
    // 4-byte time stamp; in 0x13 the bit 0x10 says that there is none. The declared size covers
    // header and time stamp: size 5 less the 2-byte header leaves 3, too few for the 4 needed. A
    // fault in the tail does not cost the packet before it.
    const std::vector<Case> cases = {
        {"empty", {}, 0, std::nullopt},
        {"exactly after a packet", full, 1, std::nullopt},
        {"first byte of a 2-byte prefix", plus({0x41}), 1, std::nullopt},
        {"first byte of a 5-byte prefix", plus({0x00}), 1, std::nullopt},
        {"inside a 3-byte prefix", plus({0x20, 0x00}), 1,
         "reading packet size: failed to read bytes 2-3 of 3-byte size prefix: unexpected EOF"},
        {"invalid prefix", plus({0xC3}), 1, "reading packet size: invalid first size prefix byte encountered: 0xc3"},
        {"no header", plus({0x85}), 1, "reading packet header: EOF (packet size was 5)"},
        {"half a header", plus({0x85, 0x03}), 1, "reading packet header: unexpected EOF (packet size was 5)"},
        {"inside the time stamp", plus({0x88, 0x03, 0x00, 0x01, 0x02}), 1, "reading packet timestamp: unexpected EOF"},
        {"no payload", plus({0x88, 0x13, 0x00}), 1, "reading packet payload: EOF (packet size was 8)"},
        {"inside the payload", plus({0x88, 0x13, 0x00, 0x01}), 1,
         "reading packet payload: unexpected EOF (packet size was 8)"},
        {"size 1", plus({0x81, 0x13}), 1, "reading packet header: packet size 1 leaves no room for the 2-byte header"},
        {"size 5 with time stamp", plus({0x85, 0x03, 0x00, 1, 2, 3}), 1,
         "reading packet timestamp: packet size 5 leaves no room for the 4-byte timestamp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framed f = frameAll(c.stream);
        EXPECT_EQ(f.packets.size(), c.packets);
        EXPECT_EQ(f.error, c.error);
    }
}

TEST(ReadPacket, SourceErrorsPassThroughWrapped) {
    cv::testkit::PacketStreamWriter w;
    w.packet(3, 5, Bytes(40, 1));
    Bytes cut = w.bytes();
    // The size 46 is 2 header bytes, 4 of time stamp and 40 of payload. Cutting 10 leaves 30
    // payload bytes, so the source fails in the middle of the payload, and its own text must
    // survive in the message.
    cut.resize(cut.size() - 10);
    ScriptedSource src(cut);
    src.failure = cv::Error("zstd: Corrupted block detected");
    auto reader = cs::packet::NewPacketStreamReader(src);
    Packet pk;
    auto r = reader.ReadPacket(pk);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "reading packet payload: zstd: Corrupted block detected (packet size was 46)");
}

TEST(ReadPacket, HugeDeclaredSizeIsNotReservedUpFront) {
    // 4 GiB announced, 100 bytes present: the read fails without trying to hold 4 GiB.
    Bytes stream = cv::testkit::sizePrefix(0xFFFFFFF0u, 5);
    stream.push_back(0x13);
    stream.push_back(0);
    stream.resize(stream.size() + 100, 0xEE);
    Packet pk;
    ScriptedSource src(stream);
    auto reader = cs::packet::NewPacketStreamReader(src);
    auto r = reader.ReadPacket(pk);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "reading packet payload: unexpected EOF (packet size was 4294967280)");
    // The buffer has to grow with the bytes that arrive and not with the size in the prefix, which
    // wants 4294967278 payload bytes after the 2-byte header.
    EXPECT_LE(pk.PacketPayload.capacity(), std::size_t{1} << 20);
}

TEST(ReadPacket, ReusesPayloadStorage) {
    cv::testkit::PacketStreamWriter w;
    w.packet(1, 1, Bytes(5000, 1));
    w.packet(1, std::nullopt, Bytes(10, 2));
    w.packet(1, std::nullopt, Bytes(4000, 3));
    ScriptedSource src(w.bytes());
    auto reader = cs::packet::NewPacketStreamReader(src);
    Packet pk;
    ASSERT_FALSE(*reader.ReadPacket(pk));
    // Passing the same Packet again lets the reader keep its buffer: the 10-byte payload lowers
    // the size but not the capacity, so 4000 bytes fit without a new allocation. A payload needed
    // beyond the next ReadPacket call must be copied or moved out first.
    const auto* storage = pk.PacketPayload.data();
    ASSERT_FALSE(*reader.ReadPacket(pk));
    EXPECT_EQ(pk.PacketPayload.size(), 10u);
    EXPECT_EQ(pk.PacketPayload[9], 2);
    ASSERT_FALSE(*reader.ReadPacket(pk));
    EXPECT_EQ(pk.PacketPayload.size(), 4000u);
    EXPECT_EQ(pk.PacketPayload.data(), storage);
    EXPECT_EQ(pk.PacketPayload[3999], 3);
    EXPECT_TRUE(*reader.ReadPacket(pk));
}

TEST(ReadEID, ThreeForms) {
    struct Case {
        Bytes bytes;
        std::uint64_t id;
        std::int64_t bits;
    };
    // The low two bits of the first little-endian word choose the form; the other 14 are index
    // bits. Bit 0 set: two bytes, with bit 1 as the generation. Only bit 1 set: a third byte is
    // the generation. Neither set: a third byte adds index bits 14 to 21 and a fourth is the
    // generation, so 04 00 02 01 gives index 1 + 2 * 16384 = 32769 and generation 1.
    const Case cases[] = {
        {{0x07, 0x00}, 4194304u * 1 + 1, 16},
        {{0x05, 0x00}, 1, 16},
        {{0x06, 0x00, 0x03}, 3u * 4194304 + 1, 24},
        {{0x04, 0x00, 0x02, 0x01}, 1u * 4194304 + 32769, 32},
        {{0xFC, 0xFF, 0xFF, 0xFF}, 255u * 4194304 + 4194303, 32},
    };
    for (const Case& c : cases) {
        cs::danet::BitReader r(c.bytes);
        auto id = cs::packet::ReadEID(r);
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(*id, c.id);
        EXPECT_EQ(r.BitOffset, c.bits);
    }
    // The writer's shortest form for each reads back, also off byte boundaries.
    for (auto [index, gen] : {std::pair{1u, 0u}, {16383u, 1u}, {5u, 200u}, {20000u, 7u}, {4194303u, 255u}}) {
        cv::testkit::BitWriter w;
        w.bits(0, 3).eid(index, gen);
        cs::danet::BitReader r(w.data());
        r.IgnoreBits(3);
        auto id = cs::packet::ReadEID(r);
        ASSERT_TRUE(id.ok());
        // The generation sits above 22 index bits, which is why 4194304 appears as a factor in the
        // cases.
        EXPECT_EQ(*id, std::uint64_t{gen} << 22 | index);
    }
    const Bytes shortWord = {0x07};
    cs::danet::BitReader r1(shortWord);
    EXPECT_EQ(cs::packet::ReadEID(r1).error().text(), "unexpected EOF");
    const Bytes noGeneration = {0x06, 0x00};
    cs::danet::BitReader r2(noGeneration);
    EXPECT_EQ(cs::packet::ReadEID(r2).error().text(), "EOF");
    const Bytes halfSecondWord = {0x04, 0x00, 0x02};
    cs::danet::BitReader r3(halfSecondWord);
    EXPECT_EQ(cs::packet::ReadEID(r3).error().text(), "unexpected EOF");
}

// A parser that records what it was handed and fails on demand.
class RecordingParser : public cs::packet::PacketParser {
public:
    RecordingParser(std::string name, std::map<std::uint8_t, cs::packet::ConditionLists> claims,
                    std::optional<std::string> fail = std::nullopt)
        : name_(std::move(name)), claims_(std::move(claims)), fail_(std::move(fail)) {}
    std::string Name() const override { return name_; }
    cv::Result<std::any> Parse(const Packet& pk) override {
        // Noted before a failure is returned, so seen also lists packets whose parse failed.
        seen.push_back(pk.Seq);
        if (fail_) return cv::Error(*fail_);
        return std::any(pk.PacketPayload.size());
    }
    std::map<std::uint8_t, cs::packet::ConditionLists> ParsesMatching() const override { return claims_; }
    std::vector<std::uint64_t> seen;

private:
    std::string name_;
    std::map<std::uint8_t, cs::packet::ConditionLists> claims_;
    std::optional<std::string> fail_;
};

Packet makePacket(std::uint64_t seq, std::uint8_t type, Bytes payload) {
    Packet pk;
    pk.Seq = seq;
    pk.PacketType = type;
    pk.PacketPayload.assign(payload.data(), payload.data() + payload.size());
    return pk;
}

TEST(ParserMatcher, ConditionsDecideWhichParsersRun) {
    using cs::packet::ConditionLists;
    // A condition pairs a payload position with a byte value. Within a list each condition must
    // hold, and one satisfied list is enough. std::nullopt takes each packet of the type, while an
    // empty set of lists, as in never, matches nothing.
    RecordingParser slot("slot", {{4, ConditionLists{{{{0, 0x02}, {1, 0x58}}}}}});
    RecordingParser everyType6("ecs", {{6, std::nullopt}});
    RecordingParser never("never", {{6, ConditionLists{std::vector<cs::packet::ConditionList>{}}}});
    RecordingParser anyOf("anyOf", {{6, ConditionLists{{{{0, 0x10}}, {{0, 0x20}, {2, 0x01}}, {}}}}});
    auto m = cs::packet::NewParserMatcher({&slot, &everyType6, &never, &anyOf});

    // The result holds only errors, so it is empty both after a successful parse and when nothing
    // matched; the seen lists tell the two apart. A position past the payload's end counts as a
    // failed condition.
    EXPECT_TRUE(m.MatchIgnoreData(makePacket(0, 4, {0x02})).empty());        // too short for Pos 1
    EXPECT_TRUE(m.MatchIgnoreData(makePacket(1, 4, {0x02, 0x58})).empty());  // matches
    EXPECT_TRUE(m.MatchIgnoreData(makePacket(2, 4, {0x02, 0x59})).empty());
    EXPECT_TRUE(m.MatchIgnoreData(makePacket(3, 5, {0x02, 0x58})).empty());  // type not claimed
    EXPECT_TRUE(m.MatchIgnoreData(makePacket(4, 6, {})).empty());
    EXPECT_EQ(slot.seen, std::vector<std::uint64_t>({1}));
    EXPECT_EQ(everyType6.seen, std::vector<std::uint64_t>({4}));
    EXPECT_TRUE(never.seen.empty());
    // The empty list among anyOf's lists is always satisfied.
    EXPECT_EQ(anyOf.seen, std::vector<std::uint64_t>({4}));
}

TEST(ParserMatcher, CollectsEveryFailureInOrder) {
    RecordingParser first("first \"kill\"", {{6, std::nullopt}}, "bad field");
    RecordingParser second("second", {{6, std::nullopt}});
    RecordingParser third("third", {{6, std::nullopt}, {7, std::nullopt}}, "EOF");
    // The matcher calls the parsers through these pointers, so the objects must outlive it.
    auto m = cs::packet::NewParserMatcher({&first, &second, &third});
    auto errs = m.MatchIgnoreData(makePacket(42, 6, {1}));
    ASSERT_EQ(errs.size(), 2u);
    // A failing parser does not stop those after it, and errors follow the order in which the
    // parsers were given. The name is quoted, with its own quotes escaped.
    EXPECT_EQ(errs[0].text(), "parsing packet 42 with matched parser \"first \\\"kill\\\"\": bad field");
    EXPECT_EQ(errs[1].text(), "parsing packet 42 with matched parser \"third\": EOF");
    EXPECT_EQ(second.seen, std::vector<std::uint64_t>({42}));
    EXPECT_EQ(m.MatchIgnoreData(makePacket(43, 7, {})).size(), 1u);
}

}  // namespace
