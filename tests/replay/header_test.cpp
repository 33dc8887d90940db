/*
 * Checks the replay header parser, the rule for its text fields and the JSON written from a
 * header. The Parse tests let a ReplayBuilder produce header bytes, patch or cut them, and compare
 * what parse returns, either the error text or the decoded fields. The text rule is tested
 * directly through field and then once more through parse. The JSON test fills a Header by hand,
 * so it does not depend on the parser.
 */
#include "collector/replay/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/replay_builder.h"

namespace cv::replay {
namespace {

using testkit::ReplayBuilder;

// resize cuts a longer header and fills a shorter one with zeros, so a case gets exactly n bytes,
// and none at all for 0.
std::vector<std::uint8_t> prefix(const ReplayBuilder& b, std::size_t n) {
    std::vector<std::uint8_t> h = b.header();
    h.resize(n);
    return h;
}

TEST(Parse, LengthAndSignature) {
    struct Case {
        std::size_t length;
        std::uint8_t firstByte;
        const char* error;  // null: success
    };
    const Case cases[] = {
        {911, 0xE5, "short header"},
        {0, 0xE5, "short header"},
        {911, 0xE6, "short header"},  // the length is checked first
        {912, 0xE5, nullptr},
        {1226, 0xE5, nullptr},
        {912, 0xE6, "unrecognized signature"},
        {912, 0x00, "unrecognized signature"},
    };
    for (const Case& c : cases) {
        ReplayBuilder b;
        b.setRaw(0, std::vector<std::uint8_t>{c.firstByte});
        b.set("Version", 999);  // any version: parse does not judge it
        Result<Header> h = parse(prefix(b, c.length));
        SCOPED_TRACE(testing::Message() << c.length << " bytes, first " << int(c.firstByte));
        if (c.error == nullptr) {
            ASSERT_TRUE(h.ok()) << h.error().text();
            EXPECT_EQ(h->Version, 999u);
        } else {
            ASSERT_FALSE(h.ok());
            EXPECT_EQ(h.error().text(), c.error);
        }
    }
    // Every signature byte counts, not only the first.
    for (std::size_t i = 0; i < 4; ++i) {
        ReplayBuilder b;
        std::vector<std::uint8_t> h = b.header();
        // Flipping the lowest bit makes the byte wrong whatever its right value is; h is built
        // anew each round, so exactly one byte is wrong.
        h[i] ^= 0x01;
        Result<Header> r = parse(h);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "unrecognized signature");
    }
}

TEST(Parse, ReadsTheStoredOffsets) {
    ReplayBuilder b;
    // Several values have the top bit set, so a sign extension on the way would show.
    b.set("Version", 0xFFFFFFFFu)
        .setText("Raw_Level", "levels/avg_stalingrad.bin")
        .setText("Raw_LevelSettings", "gamedata/missions/cta/stalingrad.blk")
        .setText("Raw_BattleType", "stalingrad_Dom")
        .set("ResultsBlkOffset", 0x80000001u)
        .set("Difficulty", 0xFE)
        .set("SessionType", 0xDEADBEEF)
        .set("SessionID", 0xAB)
        .set("ReplayPartNumber", 3)
        .set("StartTime", 1714587725);
    // Neighbours of the read fields must not leak into them.
    b.setRaw(689, std::vector<std::uint8_t>(35, 0xFF)).setRaw(741, std::vector<std::uint8_t>(3, 0xFF));
    // With the line above, bytes 689 to 723, 728 to 731 and 741 to 743 are all 0xFF, so a read
    // that strays into them changes a value compared below.
    b.setRaw(728, std::vector<std::uint8_t>(4, 0xFF));
    Result<Header> h = parse(prefix(b, 912));
    ASSERT_TRUE(h.ok()) << h.error().text();
    Header want;
    want.Version = 0xFFFFFFFFu;
    want.Level = "levels/avg_stalingrad.bin";
    want.MissionPath = "gamedata/missions/cta/stalingrad.blk";
    want.BattleType = "stalingrad_Dom";
    want.Difficulty = 0xFE;
    want.SessionType = 0xDEADBEEF;
    want.SessionID = "00000000000000ab";
    want.Part = 3;
    want.StartTime = 1714587725;
    // 1714587725 is 1325 seconds, or 22 minutes 5 seconds, after 18:00:00Z on that day
    // (1714586400).
    want.StartUTC = "2024-05-01T18:22:05Z";
    want.ResultsOffset = 0x80000001u;
    EXPECT_EQ(*h, want);

    b.set("SessionID", 0xFEDCBA9876543210ull);
    EXPECT_EQ(parse(b.header())->SessionID, "fedcba9876543210");
}

// A start of 0 counts as no time and gives empty text instead of 1970-01-01T00:00:00Z. The largest
// value must be taken as unsigned: as a signed 32-bit number it would be -1, one second before
// 1970.
TEST(Parse, StartUtc) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, ""},
        {1, "1970-01-01T00:00:01Z"},
        {0xFFFFFFFFu, "2106-02-07T06:28:15Z"},
    };
    for (const auto& [start, text] : cases) {
        ReplayBuilder b;
        b.set("StartTime", start);
        EXPECT_EQ(parse(b.header())->StartUTC, text) << start;
    }
}

// The text is cut at the first NUL and only then judged, so the bytes 0xFF and 0x01 behind the NUL
// do not spoil "abc". One control character or malformed sequence before it empties the whole
// text; the offending bytes are not just left out.
TEST(Field, TextRule) {
    auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const std::string whole(128, 'x');
    struct Case {
        // A std::string with an explicit length keeps the NUL bytes that a plain literal would end
        // at.
        std::string raw;
        std::string want;
    };
    const Case cases[] = {
        {whole, whole},                            // no NUL: the whole field
        {std::string("abc\0\xFF\x01", 6), "abc"},  // after the NUL nothing counts
        {std::string("\0abc", 4), ""},
        {"a\tb", ""},
        {"a\rb", ""},
        {"a\x7F", ""},
        {"\x1F", ""},
        {"\xC3\x28", ""},      // invalid UTF-8
        {"\xED\xA0\x80", ""},  // encoded surrogate
        {"\xC0\xAF", ""},      // over-long form
        {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"},
        {"\xC2\x85", "\xC2\x85"},  // above U+007F is allowed
        {" ~", " ~"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(field(bytes(c.raw)), c.want) << testing::PrintToString(c.raw);
    }
}

TEST(Parse, TextFieldsGoThroughTheRule) {
    ReplayBuilder b;
    b.setText("Raw_Level", std::string(128, 'L'))
        .setText("Raw_LevelSettings", "bad\tpath")
        .setText("Raw_BattleType", "\xFF");
    Result<Header> h = parse(b.header());
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->Level, std::string(128, 'L'));  // a full field does not run into the next one
    // A refused text leaves its field empty while parse still succeeds, so a bad name alone does
    // not cost the replay.
    EXPECT_EQ(h->MissionPath, "");
    EXPECT_EQ(h->BattleType, "");
}

TEST(HeaderJson, DeclaredNamesInOrder) {
    Header h;
    h.Version = 101431;
    h.Level = "levels/a<b>.bin";
    h.MissionPath = "m";
    h.BattleType = "t";
    h.Difficulty = 2;
    h.SessionType = 7;
    h.SessionID = "00000000000000ab";
    h.Part = 1;
    h.StartTime = 1;
    h.StartUTC = "1970-01-01T00:00:01Z";
    h.ResultsOffset = 4294967295u;
    EXPECT_EQ(headerJson(h),
              "{\"version_raw\":101431,\"level_candidate\":\"levels/a\\u003cb\\u003e.bin\","
              "\"mission_path_candidate\":\"m\",\"battle_type_candidate\":\"t\",\"difficulty_raw\":2,"
              "\"session_type_raw\":7,\"session_id_hex_candidate\":\"00000000000000ab\",\"part_raw\":1,"
              "\"start_time_raw\":1,\"start_utc_candidate\":\"1970-01-01T00:00:01Z\","
              "\"results_offset_raw\":4294967295}");
}

}  // namespace
}  // namespace cv::replay
