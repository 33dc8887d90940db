/*
 * Checks the slot parser at three depths: single records through ParseSlotMessage(), packets
 * through ParsePacket(), and Parse(), after which the kept messages are looked at. Parsed values
 * land in the parser's table of players, read back through slot(), while OnField reports a
 * record's fields once the whole record has been read. A failed record keeps what it had stored,
 * and a message that fails in its record leaves the others in its packet standing.
 */
#include "creditscan/wrpl/packet/parser/slot/slot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/bit_writer.h"
#include "testkit/probe_messages.h"

namespace slot_test {
namespace {

using cs::slot::PacketSlotParser;
using cv::testkit::SlotObjectMessage;
using cv::testkit::SlotPlayerPlan;
using Bytes = std::vector<std::uint8_t>;

cs::packet::Packet packet4(Bytes payload, std::uint64_t seq = 0) {
    cs::packet::Packet pk;
    pk.Seq = seq;
    pk.PacketType = 4;
    pk.PacketPayload.assign(payload.data(), payload.data() + payload.size());
    return pk;
}

SlotPlayerPlan pilot(std::uint64_t id, std::string name) {
    SlotPlayerPlan p;
    p.accountId = id;
    p.name = std::move(name);
    return p;
}

// One call of OnField. The bits are a copy, since the callback gets them as a span that owns
// nothing; the defaulted comparison lets a whole call be checked at once.
struct Seen {
    std::uint16_t slot;
    std::uint16_t field;
    std::uint32_t size;
    Bytes bits;
    std::uint64_t playerId;
    bool operator==(const Seen&) const = default;
};

TEST(SlotParser, ClaimsOnlyItsPrefix) {
    PacketSlotParser parser;
    auto matching = parser.ParsesMatching();
    ASSERT_EQ(matching.size(), 1u);
    ASSERT_TRUE(matching.count(4));
    cs::packet::Packet full = packet4({0x02, 0x58, 0x2D, 0xF0, 0x00, 0x00, 0x00});
    cs::packet::Packet kill = packet4({0x02, 0x58, 0x58, 0xF0, 0x00});
    // The right first three bytes, but the prefix has four (02 58 2D F0); the kill packet above
    // differs in the third.
    cs::packet::Packet shortOne = packet4({0x02, 0x58, 0x2D});
    EXPECT_TRUE(cs::packet::checksMatch(matching[4], full.PacketPayload));
    EXPECT_FALSE(cs::packet::checksMatch(matching[4], kill.PacketPayload));
    EXPECT_FALSE(cs::packet::checksMatch(matching[4], shortOne.PacketPayload));
    EXPECT_EQ(parser.Name(), "slot");
}

TEST(SlotParser, EmptyPacketHasNoMessages) {
    PacketSlotParser parser;
    auto parsed = parser.ParsePacket(packet4(cv::testkit::slotPayload({})));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->DataCompressed, 0);
    EXPECT_TRUE(parsed->Messages.empty());
    for (const auto& p : parser.Players) EXPECT_EQ(p, nullptr);
}

TEST(SlotParser, StoresEveryKnownFieldAndReportsEachFieldAfterTheRecord) {
    PacketSlotParser parser;
    std::vector<Seen> seen;
    parser.OnField = [&](std::uint16_t slot, const cs::slot::Player& plr, std::uint16_t field, std::uint32_t size,
                         std::span<const std::uint8_t> bits) {
        // The player already holds every value of the record.
        EXPECT_EQ(plr.RealNick, "Real");
        seen.push_back({slot, field, size, Bytes(bits.begin(), bits.end()), plr.Uid.Player_id});
    };
    // The trailing NULs must be trimmed from the stored name, yet they stay in the raw bits that
    // OnField reports.
    SlotPlayerPlan p = pilot(123, "Pilot" + std::string(60, '\0'));
    p.clanTag = "=CLAN=";
    p.title = "Ace";
    p.team = 2;
    p.realNick = "Real";
    // An unknown field of 13 bits, off the byte grid.
    p.extra.push_back(cv::testkit::fieldBytes(13, 13, {0xAB, 0xF8}));
    const std::vector<SlotObjectMessage> msgs = {cv::testkit::slotMessage(3, cv::testkit::slotRecord(p))};
    auto parsed = parser.ParsePacket(packet4(cv::testkit::slotPayload(msgs)));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();

    const cs::slot::Player* plr = parser.slot(3);
    ASSERT_NE(plr, nullptr);
    EXPECT_EQ(plr->Uid.Player_id, 123u);
    EXPECT_EQ(plr->Uid.Name, "Pilot");
    EXPECT_EQ(plr->ClanTag, "=CLAN=");
    EXPECT_EQ(plr->Title, "Ace");
    EXPECT_EQ(plr->Team, 2);
    EXPECT_EQ(plr->RealNick, "Real");

    // Five fields from the plan's own values and the extra one. The account field has 584 bits, 73
    // bytes: 8 for the id, lowest byte first, so bits[0] is 123, and 65 for the name with its 60
    // NULs. In the extra field 0xF8 is 11111000, whose top five bits come back as 0x1F.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].field, 2);
    EXPECT_EQ(seen[0].size, 584u);
    EXPECT_EQ(seen[0].bits.size(), 73u);
    EXPECT_EQ(seen[0].bits[0], 123);
    EXPECT_EQ(seen[4].field, 41);
    // 13 bits come back as ReadBits gives them: 8 bits, then the last 5 right-aligned.
    EXPECT_EQ(seen[5], (Seen{3, 13, 13, {0xAB, 0x1F}, 123}));

    ASSERT_EQ(parsed->Messages.size(), 1u);
    EXPECT_EQ(parsed->Messages[0].Oid, cv::testkit::slotOid(3));
    ASSERT_TRUE(parsed->Messages[0].Result->Err.ok());
}

TEST(SlotParser, NameIsTrimmedOfNulOnBothEnds) {
    PacketSlotParser parser;
    std::string name = std::string(3, '\0') + "Mid" + std::string(2, '\0') + "dle";
    auto fields = parser.ParseSlotMessage(0, cv::testkit::slotRecord(pilot(7, name)));
    ASSERT_TRUE(fields.ok()) << fields.error().text();
    // NULs inside the name stay. The length 8 is needed because a string made from the literal
    // alone would end at the first NUL.
    EXPECT_EQ(parser.slot(0)->Uid.Name, std::string("Mid\0\0dle", 8));
}

TEST(SlotParser, FailedRecordKeepsStoredFieldsButCallsNothing) {
    PacketSlotParser parser;
    int calls = 0;
    parser.OnField = [&](auto...) { ++calls; };
    SlotPlayerPlan p = pilot(55, "Early");
    // A text whose length byte says 200 in a 16-bit field.
    p.extra.push_back(cv::testkit::fieldBytes(5, 16, {200, 'x'}));
    auto fields = parser.ParseSlotMessage(9, cv::testkit::slotRecord(p));
    ASSERT_FALSE(fields.ok());
    EXPECT_EQ(fields.error().text(), "EOF");
    // The id and the name were read without trouble, but they are not reported either, as
    // reporting waits for the end of the record.
    EXPECT_EQ(calls, 0);
    ASSERT_NE(parser.slot(9), nullptr);
    EXPECT_EQ(parser.slot(9)->Uid.Player_id, 55u);
    EXPECT_EQ(parser.slot(9)->Uid.Name, "Early");
}

TEST(SlotParser, ShortAccountFieldFails) {
    PacketSlotParser parser;
    SlotPlayerPlan p;
    // The eight bytes of 1 fill the id, and the read of the name then finds nothing. The id is
    // stored by that time, as the last expectation shows.
    p.extra.push_back(cv::testkit::fieldBytes(2, 64, Bytes(8, 1)));  // id without a name
    auto fields = parser.ParseSlotMessage(1, cv::testkit::slotRecord(p));
    ASSERT_FALSE(fields.ok());
    EXPECT_EQ(fields.error().text(), "EOF");
    EXPECT_EQ(parser.slot(1)->Uid.Player_id, 0x0101010101010101u);
}

TEST(SlotParser, RoutesMessagesByObjectId) {
    PacketSlotParser parser;
    parser.KeepMessages = true;
    SlotObjectMessage slot3 = cv::testkit::slotMessage(3, cv::testkit::slotRecord(pilot(3, "three")));
    SlotObjectMessage other;  // top bits 13: not a slot, its body is not a record at all
    // 13 << 11 | 3 is 26627. Its low 11 bits are 3, the same as slot 3's, so just the top five
    // bits tell the two apart.
    other.oid = static_cast<std::uint16_t>(13u << 11 | 3);
    other.body = {0xDE, 0xAD, 0xBE};
    SlotObjectMessage ext = cv::testkit::slotMessage(0x7FF, cv::testkit::slotRecord(pilot(99, "ext")));
    // The parser has to step over these two bytes, or the body and the message for slot 4 behind
    // it would be misread.
    ext.extUid = 300;  // two bytes of compressed integer before the body
    SlotObjectMessage slot4 = cv::testkit::slotMessage(4, cv::testkit::slotRecord(pilot(4, "four")));
    const std::vector<SlotObjectMessage> msgs = {slot3, other, ext, slot4};
    // Parse() succeeds although one message fails: that error stays in the message's own Result.
    auto r = parser.Parse(packet4(cv::testkit::slotPayload(msgs)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(parser.slot(3)->Uid.Name, "three");
    EXPECT_EQ(parser.slot(4)->Uid.Name, "four");
    ASSERT_EQ(parser.Messages.size(), 1u);
    const auto& kept = parser.Messages[0].Messages;
    // The message for another object is left out of the list but still counts in the numbering, so
    // the entry at index 1 reports itself as message 2.
    ASSERT_EQ(kept.size(), 3u);  // slot 3, the ext-uid slot message, slot 4
    // Slot 0x7FF has no place in the table: that message fails alone, numbered by its place.
    ASSERT_FALSE(kept[1].Result->Err.ok());
    EXPECT_EQ(kept[1].Result->Err.error().text(), "parsing slot message 2: slot 2047 beyond the slot table");
    EXPECT_TRUE(kept[2].Result->Err.ok());
}

TEST(SlotParser, CompressedPacketReadsLikePlain) {
    PacketSlotParser parser;
    const std::vector<SlotObjectMessage> msgs = {
        cv::testkit::slotMessage(17, cv::testkit::slotRecord(pilot(1717, "z")))};
    // The second argument asks for a compressed payload; DataCompressed is then 1, against 0 in
    // the test of the empty packet.
    auto parsed = parser.ParsePacket(packet4(cv::testkit::slotPayload(msgs, true)));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->DataCompressed, 1);
    EXPECT_EQ(parser.slot(17)->Uid.Player_id, 1717u);
}

TEST(SlotParser, PacketFailures) {
    const std::vector<SlotObjectMessage> one = {cv::testkit::slotMessage(1, cv::testkit::slotRecord(pilot(1, "a")))};
    Bytes corrupt = cv::testkit::slotPayload(one, true);
    corrupt[8] ^= 0xFF;  // inside the zstd frame's magic
    Bytes truncatedBody = cv::testkit::slotPayload(one);
    // Three bytes off the end leave the count and the object id whole and cut the record short.
    truncatedBody.resize(truncatedBody.size() - 3);
    SlotObjectMessage none;
    // An object id of 0xFFFF reads as none, so the error is about the id and not about the body.
    none.oid = 0xFFFF;
    none.body = {1, 2};
    const std::vector<SlotObjectMessage> noneList = {none};
    Bytes badOid = cv::testkit::slotPayload(noneList);
    // One byte of a longer count gives "unexpected EOF"; where the flag has no byte at all, as in
    // the last case, the error is plain "EOF".
    Bytes noCount = {0x02, 0x58, 0x2D, 0xF0, 0x00, 0x01};
    struct Case {
        const char* name;
        Bytes payload;
        std::string error;
    };
    const Case cases[] = {
        {"corrupt zstd", corrupt, "zstd: Unknown frame descriptor"}, {"short body", truncatedBody, "EOF"},
        {"no object id", badOid, "failed to read oid and ext_uid"},  {"half a count", noCount, "unexpected EOF"},
        {"no flag byte", {0x02, 0x58, 0x2D, 0xF0}, "EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each case, so players or messages from one cannot reach the next.
        PacketSlotParser parser;
        auto r = parser.Parse(packet4(c.payload));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
    }
}

}  // namespace
}  // namespace slot_test
