// Type-6 packets: construction batches (plain and LZ4), destructions, templates, positions,
// render projection, interned keys and every error of the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "creditscan/wrpl/packet/parser.h"
#include "ecs_fixture.h"

namespace {

using namespace ecsfix;
using cv::testkit::EcsTemplatePlan;

// Gives an empty text on success, so comparing it with an expected error also fails when the
// packet was accepted.
std::string errText(const cs::ecs2::ECSParseOutcome& o) { return o.Err.ok() ? "" : o.Err.error().text(); }

// Returns the last entity of the record's last message, or null if there is no record, no message
// or no entity in that message. The pointer is borrowed: the entity stays owned by the smart
// pointers of the record and the register.
const cs::ecs2::Entity* lastEntity(const cs::ecs2::ParsedPacketECS* rec) {
    if (rec == nullptr || rec->Messages.empty() || rec->Messages.back().Parsed.empty()) return nullptr;
    return rec->Messages.back().Parsed.back().get();
}

TEST(EcsParser, ClaimsEveryTypeSixPacket) {
    Harness h;
    EXPECT_EQ(h.p.Name(), "ecs");
    auto m = h.p.ParsesMatching();
    ASSERT_EQ(m.size(), 1u);
    ASSERT_TRUE(m.contains(6));
    // The type is mapped to an empty optional, so the parser states no condition beyond type 6.
    EXPECT_FALSE(m.at(6).has_value());
}

TEST(EcsParser, EmptyPayloadFailsOnTheControlByte) {
    Harness h;
    auto o = h.feed(0, {});
    EXPECT_EQ(errText(o), "reading ecs control byte: EOF");
    EXPECT_EQ(o.Record, nullptr);
    EXPECT_TRUE(h.p.Messages.empty());
}

TEST(EcsParser, OtherControlsAreKeptWithoutReading) {
    Harness h;
    // 0x30 is none of the controls 0x24, 0x25 and 0x26 used in the other tests. The two bytes
    // after it cause no error, and the record is still kept.
    auto o = h.feed(4, {0x30, 0xFF, 0xFF});
    EXPECT_TRUE(o.Err.ok());
    ASSERT_NE(o.Record, nullptr);
    EXPECT_EQ(o.Record->Control, 0x30);
    EXPECT_EQ(o.Record->PacketSeq, 4u);
    EXPECT_EQ(o.Record->PacketTime, 400u);
    EXPECT_EQ(h.p.Messages.size(), 1u);
}

TEST(EcsParser, ConstructsAndRegistersEntities) {
    Harness h;
    // Only the first message defines template 1. The second names its id and relies on the
    // definition stored a moment earlier, so the order of the two matters.
    auto o = h.feed(3, batch({unitMessage(40, true, 7, 12, "f_16a"), unitMessage(41, false, 8, 13, "yak_3")}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    ASSERT_EQ(o.Record->Messages.size(), 2u);
    // The count is sent as one less than the number of messages, so two messages give 1.
    EXPECT_EQ(o.Record->MessageCount, 1);
    EXPECT_EQ(o.Record->Messages[0].EID, 40u);
    EXPECT_EQ(o.Record->Messages[0].Template, 1);
    // 8 is the value of the "uid" component, not the entity index, which is 41 for this message.
    const cs::ecs2::Entity* e = h.p.Mgr.LookupUid(8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Template, "unit");
    EXPECT_EQ(*cs::ecs2::GetObjectData<std::int32_t>(e->Data, "unit__playerId"), 13);
    EXPECT_EQ(*cs::ecs2::GetObjectData<std::string>(e->Data, "unit__className"), "yak_3");
    EXPECT_EQ(cs::ecs2::GetObjectData<std::string>(e->Data, "unit__playerId"), nullptr) << "another kind";
    // Created holds the Seq of the constructing packet, 3 here.
    EXPECT_EQ(h.p.Mgr.Created.at(e), 3u);
    EXPECT_EQ(h.p.TemplateDefs.size(), 1u);
    EXPECT_EQ(h.p.ComponentDefs.size(), 3u);

    // Through the dispatcher, the value is the kept record.
    cs::packet::Packet pk;
    pk.Seq = 9;
    pk.PacketType = 6;
    // The template is not defined again: the parser still knows it from the first packet.
    const Bytes payload = batch({unitMessage(42, false, 9, 1, "a")});
    pk.PacketPayload.assign(payload.data(), payload.data() + payload.size());
    auto matcher = cs::packet::NewParserMatcher({&h.p});
    EXPECT_TRUE(matcher.MatchIgnoreData(pk).empty());
    EXPECT_EQ(h.p.Messages.size(), 2u);
    // Parsing the same packet again adds another record, so the value is compared with the newest
    // one. The any must hold exactly a const ParsedPacketECS*, since any_cast throws on another
    // type.
    auto any = h.p.Parse(pk);
    ASSERT_TRUE(any.ok());
    EXPECT_EQ(std::any_cast<const cs::ecs2::ParsedPacketECS*>(*any), &h.p.Messages.back());
}

TEST(EcsParser, ADefinedTemplateIsReusedWithoutReadingADefinition) {
    Harness h;
    ASSERT_TRUE(h.feed(1, batch({unitMessage(40, true, 7, 1, "a")})).Err.ok());
    // The second message names template 1 only; had the parser read a definition, the bytes
    // would not fit.
    auto o = h.feed(2, batch({unitMessage(41, false, 8, 2, "b")}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    EXPECT_EQ(lastEntity(o.Record)->Template, "unit");
    // A repeated definition for a known template id is not read either: its bytes become the
    // construction and fail there.
    auto again = h.feed(3, batch({unitMessage(42, true, 9, 3, "c")}));
    EXPECT_FALSE(again.Err.ok());
}

// A position is sent as the number of components skipped since the previous one, so each next
// position is previous + gap + 1.
TEST(EcsParser, PositionsAreGapCoded) {
    Harness h;
    EcsTemplatePlan t;
    t.id = 2;
    t.name = "ten";
    for (int i = 0; i < 10; ++i) t.components.push_back(comp(100 + i, "c" + std::to_string(i), "int"));
    cv::testkit::EcsConstructionPlan c = construction(10, {val(0, i32(10)), val(0, i32(11)), val(3, i32(15))});
    // With rawGaps the first field of val() is written as the gap itself. Gaps 0, 0, 3 give
    // positions 0, then 0 + 0 + 1 = 1, then 1 + 3 + 1 = 5, hence c0, c1 and c5.
    c.rawGaps = true;  // gaps 0, 0, 3 as sent
    auto o = h.feed(1, batch({message(1, t, c)}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    const auto& comps = lastEntity(o.Record)->Data.Components;
    ASSERT_EQ(comps.size(), 3u);
    EXPECT_EQ(comps[0].Name, "#" + std::to_string(H("c0"))) << "names unknown to the maps";
    EXPECT_EQ(comps[1].Name, "#" + std::to_string(H("c1")));
    EXPECT_EQ(comps[2].Name, "#" + std::to_string(H("c5")));
    EXPECT_EQ(std::get<std::int32_t>(comps[2].Comp->Value), 15);
}

TEST(EcsParser, LargeTemplatesUseCompressedCountsAndPositions) {
    Harness h;
    EcsTemplatePlan t;
    t.id = 3;
    t.name = "wide";
    for (int i = 0; i < 300; ++i) t.components.push_back(comp(1000 + i, "w" + std::to_string(i), "int"));
    // Making the last component the uid lets the lookup below prove the position: 77 is registered
    // only if position 299 was decoded. After position 5 its gap is 299 - 5 - 1 = 293, more than
    // one byte can hold.
    t.components[299] = comp(1299, "uid", "int");
    auto o = h.feed(1, batch({message(1, t, construction(300, {val(5, i32(1)), val(299, i32(77))}))}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    EXPECT_NE(h.p.Mgr.LookupUid(77), nullptr);
}

TEST(EcsParser, ConstructionErrors) {
    struct Case {
        const char* name;
        cv::testkit::EcsConstructionPlan c;
        std::string error;
    };
    // An empty construction with a non-zero flags byte; the parser accepts no flags here.
    auto flags = construction(3, {});
    flags.flags = 1;
    // Announces four values for a template of three components, which is refused before a value is
    // read.
    auto count = construction(3, {});
    count.count = 4;
    auto pos = construction(3, {val(1, i32(1)), val(2, i32(2))});
    pos.rawGaps = true;  // 1, then 2 + 1 + 1 = 4
    const std::string inner = "reading ecs construct message: parsing entity: ";
    const Case cases[] = {
        {"flags", flags, inner + "unsupported construction flags for template unit"},
        {"count", count, inner + "invalid component count for template unit"},
        {"position", pos, inner + "invalid template component index 4 for template local idx 1<unit> (count 3)"},
    };
    // Every row defines template 1, so each needs a fresh parser: a known template's definition
    // would be read as construction bytes.
    for (const Case& c : cases) {
        Harness h;
        auto o = h.feed(1, batch({message(1, unitTemplate(true), c.c)}));
        EXPECT_EQ(errText(o), c.error) << c.name;
        // The failure lies inside the message's block, so the record survives without that message
        // and no entity is registered.
        ASSERT_NE(o.Record, nullptr) << c.name;
        EXPECT_TRUE(o.Record->Messages.empty()) << c.name;
        EXPECT_TRUE(h.p.Mgr.Full.empty()) << c.name;
    }
}

TEST(EcsParser, ComponentErrorsNameTemplateAndPosition) {
    Harness h;
    EcsTemplatePlan t;
    t.id = 4;
    t.name = "odd";
    // The maps know the name NoSuchType but have no parser for it. The uid at position 0 decodes
    // first, so the error names component 1: the position in the template, not the definition
    // index 21.
    t.components = {comp(20, "uid", "int"), comp(21, "mystery", "NoSuchType")};
    auto o = h.feed(1, batch({message(1, t, construction(2, {val(0, i32(1)), val(1, i32(1))}))}));
    EXPECT_EQ(errText(o),
              "reading ecs construct message: parsing entity: template odd component 1: "
              "serializer not found for datacomponent mystery<" +
                  std::to_string(H("NoSuchType")) + ">");
}

TEST(EcsParser, MissingComponentDefinitionIsRefused) {
    Harness h;
    cs::ecs2::Template t;
    t.ID = 9;
    t.Name = "ghost";
    // Component 77 was never defined, and a template read from a packet brings its definitions
    // along. That is why the template is built by hand and handed straight to
    // deserializeConstruction.
    t.Components = {77};
    // Zero flags, one value, gap 0: the header is valid for a template of one component, so
    // reading gets as far as looking up the definition.
    Bytes body{0, 1, 0};
    cs::danet::BitReader r(body);
    auto e = h.p.deserializeConstruction(r, t);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "invalid index into ComponentDefs of 77");
}

TEST(EcsParser, AFailedMessageInsideItsBlockDoesNotStopTheBatch) {
    Harness h;
    EcsTemplatePlan bad;
    bad.id = 5;
    bad.name = "bad";
    bad.components = {comp(30, "mystery", "NoSuchType")};
    Bytes first = message(50, bad, construction(1, {val(0, i32(0))}));
    EcsTemplatePlan bad2 = bad;
    // Names template 5 by id alone. Its definition was stored although the first message's
    // construction failed, so this message fails at the same component.
    bad2.name.reset();
    bad2.components.clear();
    Bytes third = message(52, bad2, construction(1, {val(0, i32(0))}));
    // A bad, a good and a bad message. Each block carries its length, so after a failure the
    // parser can go on at the next message.
    auto o = h.feed(6, batch({first, unitMessage(51, true, 7, 1, "a"), third}));
    EXPECT_EQ(errText(o),
              "reading ecs construct message: parsing entity: template bad component 0: "
              "serializer not found for datacomponent mystery<" +
                  std::to_string(H("NoSuchType")) + ">")
        << "the first error, wrapped once";
    ASSERT_NE(o.Record, nullptr);
    // Only the good message enters the record. Compare FramingLossStopsTheBatch, where no record
    // is returned at all.
    EXPECT_EQ(o.Record->Messages.size(), 1u);
    EXPECT_EQ(h.p.Messages.size(), 1u) << "the failed batch is kept";
    EXPECT_NE(h.p.Mgr.LookupUid(7), nullptr);
    EXPECT_EQ(h.p.Mgr.Full.size(), 1u);
}

// Covers failures where the start of the next message is no longer known. Unlike an error inside a
// block, these end the batch and leave no record.
TEST(EcsParser, FramingLossStopsTheBatch) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string error;
    };
    const Bytes good = unitMessage(40, true, 7, 1, "a");
    // The last argument overrides the announced length: 3 bytes are promised and 2 follow.
    Bytes longBlock = cv::testkit::ecsConstructMessage(41, 0, Bytes{1, 2}, 3);
    Bytes zeroBlock = cv::testkit::ecsConstructMessage(41, 0, Bytes{}, 0);
    Bytes cutLength{0x05, 0x00, 0x80};  // eid, then a compressed length that never ends
    // Writes the count byte as given, so that it can disagree with the messages. As the count is
    // one less than the number of messages, 1 announces two and 2 announces three.
    auto withCount = [](std::uint8_t count, std::vector<Bytes> ms) {
        Bytes p{0x24, count};
        for (auto& m : ms) p.insert(p.end(), m.begin(), m.end());
        return p;
    };
    const Case cases[] = {
        {"block longer than the payload", batch({good, longBlock}),
         "reading ecs construct message: reading block size out of bounds"},
        {"block of length 0", batch({zeroBlock}), "reading ecs construct message: reading block size out of bounds"},
        {"eid cut", withCount(1, {good, Bytes{0x04}}), "reading ecs construct message: reading eid: unexpected EOF"},
        {"more messages announced than sent", withCount(2, {good}), "reading ecs construct message: reading eid: EOF"},
        {"length cut", batch({cutLength}), "reading ecs construct message: reading compressed block size: EOF"},
        {"no message count", Bytes{0x24}, "reading ecs message count: EOF"},
    };
    // A missing field reads as "EOF", while an eid broken off after its first byte reads as
    // "unexpected EOF".
    for (const Case& c : cases) {
        Harness h;
        auto o = h.feed(1, c.payload);
        EXPECT_EQ(errText(o), c.error) << c.name;
        EXPECT_EQ(o.Record, nullptr) << c.name;
        EXPECT_TRUE(h.p.Messages.empty()) << c.name;
    }
    // Entities of the messages before the loss stay registered.
    Harness h;
    // The outcome is ignored on purpose: the call fails, and only the register matters. Entities
    // are registered message by message and not rolled back, so a null record does not mean that
    // nothing changed.
    h.feed(1, batch({good, longBlock}));
    EXPECT_NE(h.p.Mgr.LookupUid(7), nullptr);
}

TEST(EcsParser, TemplateErrors) {
    struct Case {
        const char* name;
        Bytes block;
        std::string error;
    };
    // A template is sent as id, name, 16-bit component count and then, per component, an index
    // with a 32-bit name hash and a 32-bit type hash. Each block below ends within or just before
    // one of these fields.
    const std::string w = "reading ecs construct message: reading template: ";
    BitWriter noCount;
    noCount.compressed(1).lenStr("unit");
    // The name length says 9, but a single character follows.
    BitWriter cutName;
    cutName.compressed(1).byte(9).byte('u');
    // One component with index 5, whose name hash has two of its four bytes.
    BitWriter cutHash;
    cutHash.compressed(1).lenStr("unit").u16le(1).compressed(5).u16le(1);
    // The name hash is complete; of the type hash only one byte is there.
    BitWriter cutType;
    cutType.compressed(1).lenStr("unit").u16le(1).compressed(5).u32le(1).byte(1);
    // Two components are announced and one is complete, so the block ends where the second index
    // should start.
    BitWriter cutId;
    cutId.compressed(1).lenStr("unit").u16le(2).compressed(5).u32le(1).u32le(H("int"));
    const Case cases[] = {
        {"template id", Bytes{0x80}, w + "reading template id: EOF"},
        {"name", cutName.data(), w + "reading template name: EOF"},
        {"count", noCount.data(), w + "reading num components: EOF"},
        {"component id", cutId.data(), w + "reading component id: EOF"},
        {"name hash", cutHash.data(), w + "reading component def name hash: unexpected EOF"},
        {"type hash", cutType.data(), w + "reading component def type hash: unexpected EOF"},
    };
    for (const Case& c : cases) {
        Harness h;
        auto o = h.feed(1, batch({cv::testkit::ecsConstructMessage(1, 0, c.block)}));
        EXPECT_EQ(errText(o), c.error) << c.name;
        // A definition is stored only once it has been read whole. A partial one would be reused
        // by each later message that names its id.
        EXPECT_TRUE(h.p.TemplateDefs.empty()) << c.name;
    }
}

TEST(EcsParser, Destructions) {
    Harness h;
    ASSERT_TRUE(h.feed(1, batch({unitMessage(40, true, 7, 1, "a"), unitMessage(41, false, 8, 1, "b")})).Err.ok());
    // Entity 40 appears twice and 99 was never constructed.
    const std::pair<std::uint32_t, std::uint32_t> ids[] = {{40, 0}, {99, 0}, {40, 0}};
    auto o = h.feed(2, cv::testkit::ecsDestructionPayload(ids));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    EXPECT_EQ(o.Record->Control, 0x26);
    // Every id sent is counted, including the unknown and the repeated one.
    EXPECT_EQ(h.p.Mgr.DestroyCount, 3);
    // Only 99 counts as unknown. The second 40 does not, because a destroyed entity stays in the
    // register.
    EXPECT_EQ(h.p.Mgr.UnknownDestroyCount, 1);
    // Destroyed maps the entity to the Seq of the destroying packet, 2. The uid lookup still finds
    // the entity after its destruction.
    EXPECT_EQ(h.p.Mgr.Destroyed.at(h.p.Mgr.LookupUid(7)), 2u);
    EXPECT_FALSE(h.p.Mgr.Destroyed.contains(h.p.Mgr.LookupUid(8)));

    // A spare byte after the ids: nothing is destroyed.
    const std::pair<std::uint32_t, std::uint32_t> one[] = {{41, 0}};
    Bytes spare = cv::testkit::ecsDestructionPayload(one);
    spare.push_back(0);
    auto t = h.feed(3, spare);
    // One spare byte is 8 bits. Entity 41 is known, yet the count stays at 3, so the whole payload
    // is checked before any id takes effect.
    EXPECT_EQ(errText(t), "destruction trailing bits 8");
    EXPECT_EQ(t.Record, nullptr);
    EXPECT_EQ(h.p.Mgr.DestroyCount, 3);

    auto cut = h.feed(4, Bytes{0x26, 0x01, 0x05, 0x00});
    EXPECT_EQ(errText(cut), "destroy eid: EOF");
    auto none = h.feed(5, Bytes{0x26});
    EXPECT_EQ(errText(none), "destroy eid: EOF");
    EXPECT_EQ(h.p.Mgr.DestroyCount, 3);
}

TEST(EcsParser, CompressedBatches) {
    Harness h;
    std::vector<Bytes> ms = {unitMessage(40, true, 7, 1, "spitfire"), unitMessage(41, false, 8, 2, "spitfire")};
    auto o = h.feed(5, cv::testkit::ecsCompressedBatchPayload(ms));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    EXPECT_EQ(o.Record->Control, 0x25);
    // The size covers the unpacked bytes without the control byte, which stands in front of the
    // compressed block; hence batch size minus 1.
    EXPECT_EQ(o.Record->DecompressSize, static_cast<std::int64_t>(batch(ms).size() - 1));
    EXPECT_FALSE(o.Record->DecompressFailed);
    EXPECT_EQ(o.Record->Messages.size(), 2u);
    EXPECT_NE(h.p.Mgr.LookupUid(8), nullptr);
}

TEST(EcsParser, CorruptOrOversizedCompressedBatchesFail) {
    // Highly compressible content expands beyond eight times its packed size.
    Bytes big(4000, 0);
    Bytes oversized{0x25};
    auto packed = cv::testkit::lz4Block(big);
    // Guards the premise of the third case: if the packing were poorer, the block would fit the
    // limit of eight times its size and the test would prove nothing.
    ASSERT_GT(big.size(), 8 * packed.size());
    oversized.insert(oversized.end(), packed.begin(), packed.end());
    // No block at all; a block whose LZ4 token asks for 15 + 1 = 16 literals that do not follow;
    // and a valid block that unpacks to more than the limit. All three give the same error text.
    const Bytes cases[] = {Bytes{0x25}, Bytes{0x25, 0xF0, 0x01}, oversized};
    for (const Bytes& payload : cases) {
        Harness h;
        auto o = h.feed(1, payload);
        EXPECT_EQ(errText(o), "reading compressed ecs blob: lz4: invalid source or destination buffer too short");
        ASSERT_NE(o.Record, nullptr);
        EXPECT_TRUE(o.Record->DecompressFailed);
        EXPECT_FALSE(o.Record->DecompressError.empty());
        ASSERT_EQ(o.Record->Messages.size(), 1u);
        // The still packed bytes are returned as the data of a single message, without the control
        // byte.
        EXPECT_EQ(o.Record->Messages[0].Data, Bytes(payload.begin() + 1, payload.end()));
        // The record is returned to the caller but not added to Messages, whereas a batch with a
        // failed message inside is kept.
        EXPECT_TRUE(h.p.Messages.empty()) << "not kept";
    }
}

TEST(EcsParser, DuplicateConstructionAndLifeAcrossPackets) {
    Harness h;
    ASSERT_TRUE(h.feed(1, batch({unitMessage(40, true, 7, 1, "a")})).Err.ok());
    const cs::ecs2::Entity* first = h.p.Mgr.LookupUid(7);
    // Asked for a packet after the construction in packet 1, the entity is the current one.
    EXPECT_TRUE(h.p.Mgr.CurrentLife(7, first, 2));
    const std::pair<std::uint32_t, std::uint32_t> ids[] = {{40, 0}};
    ASSERT_TRUE(h.feed(2, cv::testkit::ecsDestructionPayload(ids)).Err.ok());
    ASSERT_TRUE(h.feed(3, batch({unitMessage(40, false, 7, 1, "a")})).Err.ok());
    const cs::ecs2::Entity* second = h.p.Mgr.LookupUid(7);
    // The pointers can be compared because the first entity still exists: History keeps both lives
    // of the uid.
    EXPECT_NE(first, second);
    // The second construction counts as a duplicate although the first entity was destroyed in
    // between.
    EXPECT_EQ(h.p.Mgr.DuplicateCreationCount, 1);
    EXPECT_EQ(h.p.Mgr.History.at(7).size(), 2u);
    // A life is current only after the packet that constructed it: the second one, from packet 3,
    // is not current at 3 but is at 4. From then on the first is no longer current.
    EXPECT_FALSE(h.p.Mgr.CurrentLife(7, second, 3));
    EXPECT_TRUE(h.p.Mgr.CurrentLife(7, second, 4));
    EXPECT_FALSE(h.p.Mgr.CurrentLife(7, first, 4));
}

// The ri_gpu_object template of the tests' reviewed schema, with "props" (an ecs::Object)
// left out unless asked for.
EcsTemplatePlan renderTemplate(std::uint64_t id, int componentCount = 30) {
    EcsTemplatePlan t;
    t.id = id;
    t.name = "ri_gpu_object";
    auto schema = renderSchema();
    // componentCount must not exceed the 30 entries of renderSchema(), since schema[i] is not
    // checked. The definition indexes run from 200 to 229, and the tests below change single ones
    // by that rule.
    for (int i = 0; i < componentCount; ++i) {
        t.components.push_back(comp(200 + i, schema[i].first, schema[i].second));
    }
    return t;
}

Bytes renderMessage(std::uint32_t index, const EcsTemplatePlan& t) {
    // Only component 1 (a float) is sent; a projected construction is never decoded anyway.
    BitWriter f;
    cv::testkit::ecsFloat(f, 2.5f);
    // The size comes from the template, so a variant with 29 components still gets a matching
    // construction.
    return message(index, t, construction(t.components.size(), {val(1, std::move(f))}));
}

// Defines template 30 and key 3 with its text "k" in an object of one int. Later messages may name
// both the template and the key by number alone.
Bytes propsMessage(std::uint32_t index) {
    EcsTemplatePlan t;
    t.id = 30;
    t.name = "holder";
    t.components = {comp(300, "props", "ecs::Object")};
    BitWriter obj;
    cv::testkit::ecsCount(obj, 1);
    cv::testkit::ecsInternedKey(obj, 3, "k");
    cv::testkit::ecsChild(obj, H("int"), i32(1));
    return message(index, t, construction(1, {val(0, std::move(obj))}));
}

TEST(EcsParser, RenderProjectionStepsOverReviewedTemplates) {
    Harness h;
    h.p.ProjectRender = true;
    auto o = h.feed(1, batch({renderMessage(60, renderTemplate(40))}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    EXPECT_EQ(h.p.ProjectedRenderCount, 1);
    // The skipped bytes may have held new key texts, so after a projection the parser no longer
    // knows whether its key table is complete.
    EXPECT_TRUE(h.p.InternedKeysTainted);
    const cs::ecs2::Entity* e = lastEntity(o.Record);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Template, "ri_gpu_object");
    EXPECT_TRUE(e->Data.Components.empty());
    // The entity is registered under its index 60 even though none of its components were decoded.
    EXPECT_EQ(h.p.Mgr.Full.at(60).get(), e);

    // The next object key can no longer be trusted.
    auto next = h.feed(2, batch({propsMessage(61)}));
    EXPECT_EQ(errText(next),
              "reading ecs construct message: parsing entity: template holder component 0: "
              "unverified interned-key dependency after graphics projection");

    // A second construction of the cached template is projected too.
    EcsTemplatePlan again;
    again.id = 40;
    // The block holds nothing but template id 40. Decoding it as a construction would fail for
    // lack of flags and count, so success shows that the rest of the block is not read.
    ASSERT_TRUE(h.feed(3, batch({cv::testkit::ecsConstructMessage(62, 0, Bytes{40})})).Err.ok());
    EXPECT_EQ(h.p.ProjectedRenderCount, 2);
}

TEST(EcsParser, WithoutProjectionTheSameTemplateIsDecoded) {
    Harness h;
    auto o = h.feed(1, batch({renderMessage(60, renderTemplate(40)), propsMessage(61)}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    EXPECT_EQ(h.p.ProjectedRenderCount, 0);
    EXPECT_FALSE(h.p.InternedKeysTainted);
    // Projection is off by default. Here the construction is decoded, and the object key of the
    // second message is accepted because the key table was never tainted.
    const cs::ecs2::Entity* e = o.Record->Messages[0].Parsed[0].get();
    EXPECT_EQ(*cs::ecs2::GetObjectData<float>(e->Data, "ri_gpu_object__c1"), 2.5f);
}

TEST(EcsParser, OnlyTheReviewedSchemaIsProjected) {
    struct Case {
        const char* name;
        std::function<void(EcsTemplatePlan&, Harness&)> change;
    };
    // Each row departs from the accepted schema in one respect. The order row swaps components 0
    // and 2, which are both ecs::Object, so only the order of names changes, and with it the
    // digest.
    const Case cases[] = {
        {"another name", [](EcsTemplatePlan& t, Harness&) { t.name = "ri_gpu_object2"; }},
        {"29 components", [](EcsTemplatePlan& t, Harness&) { t.components.pop_back(); }},
        {"order differs", [](EcsTemplatePlan& t, Harness&) { std::swap(t.components[0], t.components[2]); }},
        {"repeated index",
         [](EcsTemplatePlan& t, Harness&) {
             // Points component 5 at the definition of component 3 and sends no definition of its
             // own. The count remains 30 and both are floats, so the repeated index is what sets
             // it apart.
             t.components[5] = {t.components[3].index, std::nullopt, 0};
         }},
        {"name without the prefix", [](EcsTemplatePlan& t, Harness&) { t.components[4] = comp(204, "speed", "float"); }},
        {"unknown data component",
         [](EcsTemplatePlan& t, Harness&) { t.components[4] = comp(204, "ri_gpu_object__x", "float"); }},
        {"type other than its comp", [](EcsTemplatePlan& t, Harness&) { t.components[3].typeHash = H("int"); }},
        {"unknown type", [](EcsTemplatePlan& t, Harness& h) { h.p.Maps.ComponentNames.erase(t.components[3].typeHash); }},
        {"another digest", [](EcsTemplatePlan&, Harness& h) { h.p.ReviewedRenderDigest = std::string(64, '0'); }},
    };
    for (const Case& c : cases) {
        Harness h;
        h.p.ProjectRender = true;
        EcsTemplatePlan t = renderTemplate(40);
        // Must run before feed, because a change may alter the parser's maps or digest as well as
        // the template.
        c.change(t, h);
        // The outcome is not checked: some variants cannot be decoded either, and only the absence
        // of a projection matters.
        auto o = h.feed(1, batch({renderMessage(60, t)}));
        EXPECT_EQ(h.p.ProjectedRenderCount, 0) << c.name;
        EXPECT_FALSE(h.p.InternedKeysTainted) << c.name;
        // The parser is new and has read one template, so the first entry is the one under test.
        // It is stored even when the construction after it fails.
        EXPECT_FALSE(h.p.reviewedRenderSchema(h.p.TemplateDefs.begin()->second)) << c.name;
    }
    Harness h;
    h.feed(1, batch({renderMessage(60, renderTemplate(40))}));
    // ProjectRender is off here, so the schema check answers independently of that switch.
    EXPECT_TRUE(h.p.reviewedRenderSchema(h.p.TemplateDefs.at(40)));
}

TEST(EcsParser, InternedKeysPersistAcrossMessages) {
    Harness h;
    ASSERT_TRUE(h.feed(1, batch({propsMessage(61)})).Err.ok());
    // The second object names index 3 without its text.
    EcsTemplatePlan t;
    // Neither name nor components are given: template 30 is known from the first packet.
    t.id = 30;
    BitWriter obj;
    cv::testkit::ecsCount(obj, 1);
    // Without a text the parser has to take "k" from its own key table, which therefore must
    // outlive the packet. The final lookup by "k" depends on it.
    cv::testkit::ecsInternedKey(obj, 3, std::nullopt);
    cv::testkit::ecsChild(obj, H("int"), i32(2));
    auto o = h.feed(2, batch({message(62, t, construction(1, {val(0, std::move(obj))}))}));
    ASSERT_TRUE(o.Err.ok()) << errText(o);
    const auto* props = cs::ecs2::GetObjectData<cs::ecs2::Object>(lastEntity(o.Record)->Data, "props");
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(*cs::ecs2::GetObjectData<std::int32_t>(*props, "k"), 2);
}

}  // namespace

namespace {

TEST(EcsParser, RecordsNeedNotBeKept) {
    using namespace ecsfix;
    Harness h;
    // With this off, the record is still returned but Messages does not hold it. The test finishes
    // with the first record before feeding the second packet; keep that order.
    h.p.KeepMessages = false;
    auto first = h.feed(1, batch({unitMessage(40, true, 7, 1, "a")}));
    ASSERT_TRUE(first.Err.ok());
    ASSERT_NE(first.Record, nullptr);
    EXPECT_EQ(first.Record->Messages.size(), 1u);
    auto second = h.feed(2, Bytes{0x30});
    ASSERT_NE(second.Record, nullptr);
    EXPECT_EQ(second.Record->PacketSeq, 2u);
    EXPECT_TRUE(h.p.Messages.empty());
    EXPECT_NE(h.p.Mgr.LookupUid(7), nullptr) << "the register is kept all the same";
}

}  // namespace
