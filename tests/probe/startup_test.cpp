// The probe's start-up checks, each failing alone and in their order.
#include <gtest/gtest.h>

#include "creditscan/main/startup.h"
#include "probe_fixture.h"

namespace {

using namespace probe_test;
using cv::testkit::BlkWriter;

// An empty packet stream, so these replays carry only a header and a results block, and whatever
// fails or succeeds depends on those two alone.
const Bytes kNoPackets;

// Each row breaks one thing, or two in the order rows at the end, and runProbe must stop with
// exactly the given text and an empty trace. The texts are compared whole, so a reworded message
// fails here.
TEST(ProbeStartup, EachFailureWithItsMessage) {
    const std::vector<ResultPlayer> twoPlayers = {{"77", "1", "2"}, {"88"}};
    // One well-formed player block whose id matches the author. The number of player blocks is
    // therefore what the "result player list invalid" row refuses, not a bad value inside the
    // block.
    BlkWriter single;
    single.text(BlkWriter::root, "authorUserId", "77");
    const std::size_t p = single.addBlock(BlkWriter::root, "player");
    single.text(p, "userId", "77").text(p, "kills", "1").text(p, "deaths", "0");
    // The value is a whole 77, yet the owner is refused by its stored kind: the message names
    // float64, although the writer is given a 32-bit float.
    BlkWriter realAuthor;
    realAuthor.real(BlkWriter::root, "authorUserId", 77.0f);
    BlkWriter noAuthor;
    noAuthor.text(BlkWriter::root, "other", "77");
    // Starts from a replay that is otherwise complete and overwrites its first byte. The expected
    // message prints the first four bytes in decimal, so it begins with that 0.
    Bytes badMagic = replayBytes(kNoPackets, resultsBlk("77", twoPlayers));
    badMagic[0] = 0x00;

    // An empty hashMaps stands for the file not being there, which is why the rows using it expect
    // the open error and not a parse error.
    struct Case {
        const char* name;
        Bytes replay;
        std::string hashMaps;
        std::string fatal;
    };
    const std::string maps = cv::testkit::unitHashMapsJson();
    // The owner text must be plain decimal digits for a nonzero unsigned 64-bit number: "0", "x1"
    // and "+77" fail, and so does 18446744073709551616, which is 2^64 and one more than fits. The
    // player rows keep a valid owner and valid maps, because those checks come first and would
    // hide the later message.
    const Case cases[] = {
        {"wrong magic", badMagic, maps, "wrong magic (got [0 172 0 16])"},
        {"no results block", replayBytes(kNoPackets, {}), maps, "empty BLK buffer"},
        {"author missing", replayBytes(kNoPackets, noAuthor.encodeFat()), maps, "author type <nil>"},
        {"author of another kind", replayBytes(kNoPackets, realAuthor.encodeFat()), maps, "author type float64"},
        {"author zero", replayBytes(kNoPackets, resultsBlk("0", twoPlayers)), maps, "owner invalid"},
        {"author not decimal", replayBytes(kNoPackets, resultsBlk("x1", twoPlayers)), maps, "owner invalid"},
        {"author signed", replayBytes(kNoPackets, resultsBlk("+77", twoPlayers)), maps, "owner invalid"},
        {"author too large", replayBytes(kNoPackets, resultsBlk("18446744073709551616", twoPlayers)), maps,
         "owner invalid"},
        {"hash maps missing", replayBytes(kNoPackets, resultsBlk("77", twoPlayers)), "",
         "open data/ecshashes.json: No such file or directory"},
        {"hash maps malformed", replayBytes(kNoPackets, resultsBlk("77", twoPlayers)),
         R"({"components":{"zz":"int"},"dataComponents":{}})", "not scanned hex number: \"zz\""},
        {"single player block", replayBytes(kNoPackets, single.encodeFat()), maps, "result player list invalid"},
        {"owner twice", replayBytes(kNoPackets, resultsBlk("77", {{"77"}, {"77"}})), maps, "result owner not unique"},
        {"owner absent", replayBytes(kNoPackets, resultsBlk("77", {{"78"}, {"79"}})), maps, "result owner not unique"},
        {"kills negative", replayBytes(kNoPackets, resultsBlk("77", {{"77", "-1", "0"}, {"1"}})), maps,
         "result kills invalid"},
        {"deaths not a number", replayBytes(kNoPackets, resultsBlk("77", {{"77", "1", "x"}, {"1"}})), maps,
         "result deaths invalid"},
        // Order: the owner is checked before the hash maps are opened, and the hash maps before
        // the player list.
        {"owner before hash maps", replayBytes(kNoPackets, resultsBlk("0", twoPlayers)), "", "owner invalid"},
        {"hash maps before players", replayBytes(kNoPackets, single.encodeFat()), "",
         "open data/ecshashes.json: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRun run = runProbe(c.replay, c.hashMaps);
        // An assertion and not an expectation, because the next line dereferences the optional. It
        // ends the whole test, so the rows after a missing failure do not run.
        ASSERT_TRUE(run.fatal.has_value());
        EXPECT_EQ(*run.fatal, c.fatal);
        EXPECT_TRUE(run.trace.empty());
    }
}

// The same field is accepted as a 32-bit integer, a 64-bit integer or a decimal text, and
// ownerFromResults gives the same unsigned type for all three.
TEST(ProbeStartup, OwnerFromTextOrInteger) {
    BlkWriter integer;
    integer.integer(BlkWriter::root, "authorUserId", 123456);
    auto doc = cs::wrpl::ParseBlk(integer.encodeFat());
    ASSERT_TRUE(doc.ok());
    auto owner = cs::probe::ownerFromResults(*doc);
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(*owner, 123456u);

    BlkWriter big;
    // 5000000000 is above 2^32 = 4294967296. A reader that cut it to 32 bits would return
    // 705032704.
    big.longInteger(BlkWriter::root, "authorUserId", 5000000000LL);
    doc = cs::wrpl::ParseBlk(big.encodeFat());
    ASSERT_TRUE(doc.ok());
    owner = cs::probe::ownerFromResults(*doc);
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(*owner, 5000000000u);

    BlkWriter text;
    // This is 2^64 - 1, the largest owner accepted. It does not fit a signed 64-bit integer, so
    // the text has to be read as unsigned.
    text.text(BlkWriter::root, "authorUserId", "18446744073709551615");
    doc = cs::wrpl::ParseBlk(text.encodeFat());
    ASSERT_TRUE(doc.ok());
    owner = cs::probe::ownerFromResults(*doc);
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(*owner, 18446744073709551615u);
}

// Integers and texts are mixed inside one player block, as each score field is read by its own
// kind.
TEST(ProbeStartup, ScoreFromIntegersOrTexts) {
    BlkWriter w;
    w.text(BlkWriter::root, "authorUserId", "77");
    const std::size_t a = w.addBlock(BlkWriter::root, "player");
    w.integer(a, "userId", 77).integer(a, "kills", 4).text(a, "deaths", "2");
    const std::size_t b = w.addBlock(BlkWriter::root, "player");
    // The second block is needed because a list of one player is refused. It has no kills or
    // deaths, which shows that only the owner's block has to supply them.
    w.integer(b, "userId", 78);
    auto doc = cs::wrpl::ParseBlk(w.encodeFat());
    ASSERT_TRUE(doc.ok());
    auto score = cs::probe::resultScore(*doc, 77);
    ASSERT_TRUE(score.ok()) << score.error().text();
    EXPECT_EQ(score->kills, 4);
    EXPECT_EQ(score->deaths, 2);
}

// The whole output is pinned, including key order, indentation and the final newline. With no
// packets, the event lists are null and not empty arrays, while the four fixed counters are
// present at zero.
TEST(ProbeStartup, SucceedsWithVersionAndResultsSize) {
    const Bytes results = resultsBlk("77", {{"77", "3", "1"}, {"5"}});
    ProbeRun run = runProbe(replayBytes(kNoPackets, results, 101431));
    ASSERT_FALSE(run.fatal) << *run.fatal;
    EXPECT_EQ(run.trace,
              "{\n"
              "  \"counts\": {\n"
              "    \"destroy_count\": 0,\n"
              "    \"duplicate_creation_count\": 0,\n"
              "    \"projected_render_blocks\": 0,\n"
              "    \"unknown_destroy_count\": 0\n"
              "  },\n"
              "  \"lifecycle_schema\": 1,\n"
              "  \"owner_events\": null,\n"
              "  \"projection_schema\": 1,\n"
              "  \"result_score\": [\n"
              "    3,\n"
              "    1\n"
              "  ],\n"
              "  \"results_bytes\": " +
                  std::to_string(results.size()) +
                  ",\n"
                  "  \"severe_events\": null,\n"
                  "  \"slot_fields\": null,\n"
                  "  \"structural_examples\": null,\n"
                  "  \"types\": {},\n"
                  "  \"version\": 101431\n"
                  "}\n");
}

TEST(ProbeStartup, BytesInMemoryGiveTheSameTrace) {
    const Bytes replay = replayBytes(kNoPackets, resultsBlk("77", {{"77", "3", "1"}, {"5"}}));
    const std::string maps = cv::testkit::unitHashMapsJson();
    // The span only borrows the characters of maps, so that string has to outlive the call.
    cs::probe::ProbeOutcome out =
        cs::probe::RunProbeOnBytes(replay, std::span(reinterpret_cast<const std::uint8_t*>(maps.data()), maps.size()));
    ASSERT_FALSE(out.fatal);
    EXPECT_EQ(out.trace, runProbe(replay).trace);
    // Three bytes end inside the header, so the header error is reported although the hash maps
    // are empty too.
    out = cs::probe::RunProbeOnBytes(Bytes{1, 2, 3}, {});
    ASSERT_TRUE(out.fatal);
    EXPECT_EQ(out.fatal->text(), "parsing header: EOF");
}

// Projection needs both the setting "on", matched with its case, and a version that supports it:
// 101421 and 101431 give schema 1, while 101432 gives 0 even when asked.
TEST(ProbeStartup, ProjectionFollowsSettingAndVersion) {
    const Bytes results = resultsBlk("77", {{"77"}, {"5"}});
    struct Case {
        std::int32_t version;
        std::string setting;
        bool projection;
    };
    const Case cases[] = {
        {101421, "on", true},   {101431, "on", true},  {101432, "on", false},
        {101421, "off", false}, {101421, "On", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.setting);
        cs::probe::ProbeSettings settings;
        settings.renderProjection = c.setting;
        ProbeRun run = runProbe(replayBytes(kNoPackets, results, c.version), cv::testkit::unitHashMapsJson(), settings);
        ASSERT_FALSE(run.fatal);
        EXPECT_NE(run.trace.find(std::string("\"projection_schema\": ") + (c.projection ? "1" : "0")),
                  std::string::npos);
    }
}

}  // namespace
