/*
 * Tests opening a replay file, from its fixed header through the optional settings and results to
 * the compressed packet stream. ReplayBuilder lays out the files, OpenReplay parses them, and
 * drain frames the decompressed stream so that its packets can be compared with a known sample.
 * Faults in the header, the settings or the first packet bytes surface on opening; damage further
 * in shows up during draining. The file object stays alive until draining is over.
 */
#include "creditscan/wrpl/wrplRead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "creditscan/wrpl/packet/packet.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"

namespace {

using cs::wrpl::MemoryReplayFile;
using cs::wrpl::OpenReplay;
using cv::testkit::ReplayBuilder;
using Bytes = std::vector<std::uint8_t>;

Bytes samplePackets() {
    cv::testkit::PacketStreamWriter w;
    w.packet(3, 100, {1, 2, 3});
    w.packet(6, std::nullopt, Bytes(500, 0x42));
    w.packet({.type = 4, .time = 200, .payload = Bytes(70000, 9), .prefixLength = 3, .secondByte = 0});
    return w.bytes();
}

struct Drained {
    std::vector<std::pair<std::uint8_t, std::size_t>> packets;  // type, payload length
    std::optional<std::string> error;
};

// Only type and length are kept, so one Packet can be reused for the whole stream. Packets framed
// before an error stay in the result.
Drained drain(cs::ByteSource& stream) {
    auto reader = cs::packet::NewPacketStreamReader(stream);
    Drained out;
    cs::packet::Packet pk;
    for (;;) {
        auto r = reader.ReadPacket(pk);
        if (!r.ok()) {
            out.error = r.error().text();
            return out;
        }
        if (*r) return out;
        out.packets.push_back({pk.PacketType, pk.PacketPayload.size()});
    }
}

// Type and payload length of each packet in samplePackets; the two must change together.
const std::vector<std::pair<std::uint8_t, std::size_t>> kSample = {{3, 3}, {6, 500}, {4, 70000}};

TEST(OpenReplay, HeaderIsReadAsStored) {
    ReplayBuilder b;
    b.set("Version", 101431)
        .setText("Raw_Level", "levels/avg_stalingrad.bin")
        .set("Difficulty", 2)
        .set("SessionType", 0xDEADBEEF)
        .set("SessionID", 0x0123456789ABCDEFull)
        .set("ReplayPartNumber", 3)
        .set("MsetSize", 77)
        .set("StartTime", 1714587725)
        .set("TimeLimit", 25)
        .set("ScoreLimit", 16000)
        .setText("Raw_BattleKillStreak", "streak");
    b.set("ResultsBlkOffset", 0xFFFFFFFEu);  // stored signed: -2, so no results
    const Bytes file = b.bytes();
    MemoryReplayFile f(file);
    // The second argument is false, so no packet stream is opened. The file holds no packets, and
    // asking for them would fail with the EOF that OpeningFailures expects.
    auto r = OpenReplay(f, true, false, true);
    ASSERT_TRUE(r.ok()) << r.Err.error().text();
    const auto& h = r.Reader->Header;
    EXPECT_EQ(h.Magic, cs::wrpl::kReplayMagic);
    EXPECT_EQ(h.Version, 101431);
    // The raw text fields are byte arrays, and reading one as a C string relies on a zero byte
    // after the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Raw_Level.data())), "levels/avg_stalingrad.bin");
    EXPECT_EQ(h.ResultsBlkOffset, -2);
    EXPECT_EQ(h.Difficulty, 2);
    EXPECT_EQ(h.SessionType, 0xDEADBEEFu);
    EXPECT_EQ(h.SessionID, 0x0123456789ABCDEFull);
    EXPECT_EQ(h.ReplayPartNumber, 3);
    EXPECT_EQ(h.MsetSize, 77u);
    EXPECT_EQ(h.StartTime, 1714587725u);
    EXPECT_EQ(h.TimeLimit, 25u);
    EXPECT_EQ(h.ScoreLimit, 16000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Raw_BattleKillStreak.data())), "streak");
    EXPECT_TRUE(r.Reader->Results.empty());
    EXPECT_TRUE(r.Reader->Settings.empty());
    EXPECT_FALSE(r.Reader->PacketStream);
    EXPECT_TRUE(r.Reader->Close().ok());
}

TEST(OpenReplay, RefusesBadHeaders) {
    struct Case {
        Bytes file;
        std::string text;
    };
    Bytes wrong = ReplayBuilder().bytes();
    wrong[0] = 1, wrong[1] = 2, wrong[2] = 3, wrong[3] = 4;
    Bytes close = ReplayBuilder().bytes();
    // One off in a single byte is enough for a refusal; 0xE6 is the 230 in the message, which
    // prints the four bytes in decimal.
    close[0] = 0xE6;
    // The header is 1226 bytes long, so 1225 zeros are one too few. They give EOF and not a wrong
    // magic, so the length has to be settled before the magic is judged. A partly present header
    // still gives plain EOF.
    const Case cases[] = {
        {wrong, "wrong magic (got [1 2 3 4])"},
        {close, "wrong magic (got [230 172 0 16])"},
        {{}, "parsing header: EOF"},
        {Bytes(1, 0xE5), "parsing header: EOF"},
        {Bytes(1225, 0), "parsing header: EOF"},
    };
    for (const Case& c : cases) {
        MemoryReplayFile f(c.file);
        auto r = OpenReplay(f, true, true, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.Err.error().text(), c.text);
        // Without a valid header there is no reader at all; the later failures in OpeningFailures
        // do hand one back.
        EXPECT_FALSE(r.Reader);
    }
}

TEST(OpenReplay, ZstdStreamStopsAtTheResults) {
    const Bytes settings = {1, 0xAA, 0xBB};
    const Bytes results = {1, 2, 3, 4, 5, 6, 7};
    ReplayBuilder b;
    b.settings(settings).packets(cv::testkit::zstdCompress(samplePackets())).results(results);
    const Bytes file = b.bytes();
    // Leaving out the settings must not move the start of the packets: with readSettings false the
    // three settings bytes are stepped over but not returned.
    for (bool readSettings : {false, true}) {
        MemoryReplayFile f(file);
        auto r = OpenReplay(f, readSettings, true, true);
        ASSERT_TRUE(r.ok()) << r.Err.error().text();
        EXPECT_EQ(r.Reader->Settings, readSettings ? settings : Bytes{});
        EXPECT_EQ(r.Reader->Results, results);
        ASSERT_TRUE(r.Reader->PacketStream);
        // The decoder has to be stopped at the results offset, or it would take the results bytes
        // for more compressed data.
        Drained d = drain(*r.Reader->PacketStream);
        EXPECT_FALSE(d.error) << *d.error;
        EXPECT_EQ(d.packets, kSample);
        EXPECT_TRUE(r.Reader->Close().ok());
    }
}

TEST(OpenReplay, ZstdStreamToTheEndOfTheFile) {
    // Two frames one after the other, no results section, no settings: packets at 1234.
    const Bytes plain = samplePackets();
    // Byte 600 lies inside the 70000-byte payload of the third packet, so one packet runs across
    // the border between the frames and decoding has to go on into the second.
    const std::size_t half = 600;
    Bytes packed = cv::testkit::zstdCompress(Bytes(plain.begin(), plain.begin() + half));
    const Bytes second = cv::testkit::zstdCompress(Bytes(plain.begin() + half, plain.end()), 19, false);
    packed.insert(packed.end(), second.begin(), second.end());
    ReplayBuilder b;
    b.packets(packed);
    const Bytes file = b.bytes();
    // The header's 1226 bytes and 8 gap bytes put the packets at 1234; 0x28 is the first byte of
    // the zstd frame magic.
    ASSERT_EQ(file[1234], 0x28);
    MemoryReplayFile f(file);
    auto r = OpenReplay(f, true, true, true);
    ASSERT_TRUE(r.ok()) << r.Err.error().text();
    EXPECT_TRUE(r.Reader->Results.empty());
    Drained d = drain(*r.Reader->PacketStream);
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.packets, kSample);
}

TEST(OpenReplay, ZlibStream) {
    const Bytes results = {1, 0, 0};
    ReplayBuilder b;
    Bytes z = cv::testkit::zlibCompress(samplePackets());
    ASSERT_EQ(z[0], 0x78);
    ASSERT_EQ(z[1], 0x9C);
    b.packets(z).results(results);
    const Bytes file = b.bytes();
    MemoryReplayFile f(file);
    auto r = OpenReplay(f, false, true, true);
    ASSERT_TRUE(r.ok()) << r.Err.error().text();
    EXPECT_EQ(r.Reader->Results, results);
    Drained d = drain(*r.Reader->PacketStream);
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.packets, kSample);
    EXPECT_TRUE(r.Reader->Close().ok());
}

TEST(OpenReplay, OpeningFailures) {
    struct Case {
        std::string name;
        Bytes file;
        std::string text;
        bool reader;
    };
    // settingsSize changes the header field alone and adds no settings bytes, which makes a file
    // that promises more than it has.
    const auto replay = [](Bytes packets, std::optional<std::uint32_t> settingsSize = std::nullopt) {
        ReplayBuilder b;
        b.packets(std::move(packets));
        if (settingsSize) b.set("SettingsBLKSize", *settingsSize);
        return b.bytes();
    };
    // Data without the zstd magic is taken for zlib, hence the zlib messages. 0x78BB passes the
    // zlib header check (30907 = 31 * 997) but has the preset-dictionary bit 0x20 set. 0x78 0x9C
    // could start a zlib stream, yet two bytes are too few for the magic that is read first.
    // Settings are read before the packets, so the last case fails there.
    const std::vector<Case> cases = {
        {"neither zstd nor zlib", replay({0x01, 0x02, 0x03, 0x04, 0x05}),
         "opening zlib packets stream: zlib: invalid header", true},
        {"zlib with preset dictionary", replay({0x78, 0xBB, 0, 0, 0, 0}),
         "opening zlib packets stream: zlib: invalid dictionary", true},
        {"no packets", replay({}), "reading packets magic: EOF", true},
        {"two bytes of packets", replay({0x78, 0x9C}), "reading packets magic: unexpected EOF", true},
        {"settings beyond the file", replay({1, 2, 3, 4, 5, 6}, 400), "reading settings blk: unexpected EOF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryReplayFile f(c.file);
        auto r = OpenReplay(f, true, true, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.Err.error().text(), c.text);
        EXPECT_EQ(static_cast<bool>(r.Reader), c.reader);
    }
}

TEST(OpenReplay, StreamFaultsSurfaceWhileFraming) {
    const Bytes plain = samplePackets();
    struct Case {
        std::string name;
        Bytes packets;
        std::string text;
    };
    Bytes zstdCut = cv::testkit::zstdCompress(plain);
    zstdCut.resize(zstdCut.size() / 2);
    Bytes zstdBad = cv::testkit::zstdCompress(plain);
    // Starting at 12 leaves the zstd magic intact, so that opening succeeds and the damage is met
    // while decoding.
    for (std::size_t i = 12; i < zstdBad.size(); i += 3) zstdBad[i] ^= 0x5A;
    Bytes zlibCut = cv::testkit::zlibCompress(plain);
    // A zlib stream ends in a 4-byte checksum, so cutting 6 bytes also removes 2 of compressed
    // data.
    zlibCut.resize(zlibCut.size() - 6);
    Bytes zlibBadSum = cv::testkit::zlibCompress(plain);
    // Only the checksum is wrong here, so the data itself still decompresses and the fault lies at
    // the very end.
    zlibBadSum.back() ^= 1;
    const std::vector<Case> cases = {
        {"zstd cut short", zstdCut, "unexpected EOF"},
        {"zstd corrupted", zstdBad, "zstd: "},
        {"zlib cut short", zlibCut, "unexpected EOF"},
        {"zlib checksum", zlibBadSum, "zlib: incorrect data check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayBuilder b;
        b.packets(c.packets);
        const Bytes file = b.bytes();
        MemoryReplayFile f(file);
        auto r = OpenReplay(f, false, true, false);
        ASSERT_TRUE(r.ok()) << r.Err.error().text();
        Drained d = drain(*r.Reader->PacketStream);
        ASSERT_TRUE(d.error);
        // The text is searched for and not compared, because framing puts its own context in
        // front, and that depends on where the damage is met.
        EXPECT_NE(d.error->find(c.text), std::string::npos) << *d.error;
        EXPECT_LE(d.packets.size(), kSample.size());
    }
}

TEST(OpenReplay, ResultsOffsetInsideThePacketsMagic) {
    // An offset that leaves the zstd decoder no bytes: the stream fails, it does not look empty.
    ReplayBuilder b;
    b.packets(cv::testkit::zstdCompress(samplePackets())).results({1, 0});
    // Packets start at 1234 in a file without settings, so 1230 leaves nothing in front of the
    // results. A plain EOF here would pass for a stream with no packets; unexpected EOF keeps the
    // two apart.
    b.set("ResultsBlkOffset", 1230);
    const Bytes file = b.bytes();
    MemoryReplayFile f(file);
    auto r = OpenReplay(f, false, true, true);
    ASSERT_TRUE(r.ok()) << r.Err.error().text();
    Drained d = drain(*r.Reader->PacketStream);
    EXPECT_EQ(d.error, "reading packet size: unexpected EOF");
    EXPECT_TRUE(d.packets.empty());
}

TEST(OpenReplay, FromAFileOnDisk) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("cs-wrpl-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "completed.wrpl").string();
    const Bytes results = {1, 9, 9};
    ReplayBuilder b;
    b.packets(cv::testkit::zstdCompress(samplePackets())).results(results);
    ASSERT_TRUE(b.writeTo(path).ok());
    {
        auto file = cs::wrpl::OsReplayFile::Open(path);
        ASSERT_TRUE(file.ok()) << file.error().text();
        auto r = OpenReplay(**file, false, true, true);
        ASSERT_TRUE(r.ok()) << r.Err.error().text();
        EXPECT_EQ(r.Reader->Results, results);
        Drained d = drain(*r.Reader->PacketStream);
        EXPECT_FALSE(d.error);
        EXPECT_EQ(d.packets, kSample);
        // The reader is closed before the file it was opened on, and both before the directory is
        // removed.
        EXPECT_TRUE(r.Reader->Close().ok());
        EXPECT_TRUE((*file)->Close().ok());
    }
    auto missing = cs::wrpl::OsReplayFile::Open((dir / "absent.wrpl").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist());
    std::filesystem::remove_all(dir);
}

}  // namespace
