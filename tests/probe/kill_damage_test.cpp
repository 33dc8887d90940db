/*
 * Checks how kill and severe damage records are read, first by handing payloads built from plans
 * straight to the two parsers, then by running a whole battle through the probe and reading its
 * JSON trace. The parsers look units up in the entity manager their ECS pointer names, here one
 * holding a single entity with uid 42. The two treat an unknown uid differently: it fails a kill
 * record, while a severe damage record just gets no entity.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "creditscan/wrpl/packet/parser/damage/damage.h"
#include "creditscan/wrpl/packet/parser/kill/kill.h"
#include "probe_fixture.h"

namespace {

using namespace probe_test;
using cv::testkit::KillPlan;
using cv::testkit::SeverePlan;
using json = nlohmann::json;

// The defaults 7 and 99 are what the kill test expects back as Seq and CurrentTime.
cs::packet::Packet packet4(const Bytes& payload, std::uint64_t seq = 7, std::uint32_t time = 99) {
    cs::packet::Packet pk;
    pk.Seq = seq;
    pk.CurrentTime = time;
    pk.PacketType = 4;
    pk.PacketPayload.assign(payload.data(), payload.data() + payload.size());
    return pk;
}

// A register holding one entity with uid 42.
struct Register {
    cs::ecs2::EntityManager mgr;
    const cs::ecs2::Entity* unit = nullptr;
    Register() {
        auto e = std::make_shared<cs::ecs2::Entity>();
        e->Template = "aircraft";
        cs::ecs2::NamedComponent uid;
        uid.Name = "uid";
        uid.Comp = std::make_unique<cs::ecs2::Component>();
        uid.Comp->Value = std::int32_t{42};
        e->Data.Components.push_back(std::move(uid));
        unit = e.get();
        mgr.AddEntity(5, e, 0);
    }
};

TEST(KillParser, ReadsEveryFieldAndResolvesUids) {
    Register reg;
    cs::kill::PacketKillParser parser;
    // The parser is given the address of the manager inside reg, so reg is declared first and
    // outlives it.
    parser.ECS = &reg.mgr;
    KillPlan k;
    // Four different bytes with the top bit set, so a wrong byte order or a slip in the sign would
    // show.
    k.killerPid = 0xA0B0C0D0;
    k.vehicle = "p-51";
    // 0xF82A & 0x7FF is 42. For the killer below, 0xFFFF & 0x7FF is 0x7FF, which stands for no
    // unit and is not an error.
    k.victimUid = 0xF800 | 42;  // only the low 11 bits name the unit
    k.killerUid = 0xFFFF;       // no unit
    k.weapon = "gun";
    k.victimPid = 3;
    k.destroyedWeapon = "wing";
    k.extra.push_back(cv::testkit::fieldU32(7, 1));  // stepped over
    auto e = parser.Parse(packet4(cv::testkit::killPayload(k)));
    ASSERT_TRUE(e.ok()) << e.error().text();
    EXPECT_EQ(e->Seq, 7u);
    EXPECT_EQ(e->CurrentTime, 99u);
    EXPECT_EQ(e->KillerPid, 0xA0B0C0D0u);
    EXPECT_EQ(e->PlayerVehicle, "p-51");
    EXPECT_EQ(e->VictimUid, 42);
    EXPECT_EQ(e->ResolvedVictim, reg.unit);
    EXPECT_EQ(e->KillerUid, 0x7FF);
    EXPECT_EQ(e->ResolvedKiller, nullptr);
    EXPECT_EQ(e->PlayerWeapon, "gun");
    EXPECT_EQ(e->VictimPid, 3u);
    EXPECT_EQ(e->DestroyedWeapon, "wing");
}

TEST(KillParser, UnknownUidsFailTheRecord) {
    Register reg;
    cs::kill::PacketKillParser parser;
    parser.ECS = &reg.mgr;
    KillPlan victim;
    // 0x0805 & 0x7FF is 5. The entity was added under 5 as well, so the failure shows that the
    // lookup goes by the uid component, not by that number.
    victim.victimUid = 0x0805;  // low bits 5
    auto e = parser.Parse(packet4(cv::testkit::killPayload(victim)));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "failed to resolve victim uid 5");
    KillPlan killer;
    killer.victimUid = 42;
    killer.killerUid = 43;
    e = parser.Parse(packet4(cv::testkit::killPayload(killer)));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "failed to resolve killer uid 43");
    // A field too short for its value.
    KillPlan shortPid;
    shortPid.extra.push_back(cv::testkit::fieldBytes(1, 16, {1, 2}));
    e = parser.Parse(packet4(cv::testkit::killPayload(shortPid)));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "unexpected EOF");
}

TEST(SevereDamageParser, UnknownUidHasNoEntityAndErrorsKeepWhatWasRead) {
    Register reg;
    cs::damage::SevereDamageParser parser;
    parser.ECS = &reg.mgr;
    SeverePlan s;
    s.offendedUid = 9;  // unknown: no entity, no error
    s.playerPid = 4;
    s.vehicle = "yak-3";
    // 0x102A: the entity is found by the low 11 bits, 42, while the record keeps the full value.
    s.playerUid = 0x1000 | 42;
    s.unk = 3;
    auto out = parser.Parse(packet4(cv::testkit::severePayload(s)));
    ASSERT_TRUE(out.ok()) << out.Err.error().text();
    EXPECT_EQ(out.Record.OffendedUID, 9);
    EXPECT_EQ(out.Record.OffendedEntity, nullptr);
    EXPECT_EQ(out.Record.PlayerPID, 4u);
    EXPECT_EQ(out.Record.Vehicle, "yak-3");
    EXPECT_EQ(out.Record.PlayerUID, 0x1000 | 42);  // as read
    EXPECT_EQ(out.Record.PlayerEntity, reg.unit);
    EXPECT_EQ(out.Record.Unk0, 3);

    // The vehicle's text is longer than its field: the record ends there, keeping fields 1-2.
    SeverePlan cut;
    cut.offendedUid = 42;
    cut.playerPid = 8;
    // The length byte promises 30 bytes and one follows. Parsing stops here, so PlayerUID stays 0
    // although the plan sets 42.
    cut.extra.push_back(cv::testkit::fieldBytes(3, 16, {30, 'a'}));
    cut.playerUid = 42;
    out = parser.Parse(packet4(cv::testkit::severePayload(cut)));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.Record.OffendedEntity, reg.unit);
    EXPECT_EQ(out.Record.PlayerPID, 8u);
    EXPECT_EQ(out.Record.Vehicle, "");
    EXPECT_EQ(out.Record.PlayerUID, 0);
}

// Severe damage in the trace: kept when dealt by the owner's unit or from the owner's slot.
TEST(CreditTrace, SevereEventFilters) {
    BattleBuilder b;
    b.player(1, 300).player(2, 88).player(3, 99);
    // The third unit has no class name, which is why event 6 is expected with an empty model.
    b.construct({unit(1000, 10, 1, "p-51"), unit(1001, 11, 2, "bf-109"), unit(1002, 12, 3, std::nullopt)});
    // Takes the victim's uid, the dealing player's slot number and the attacker's uid. The numbers
    // in the calls below start at 4 because three slot updates and the construction come first.
    const auto severe = [&](std::uint16_t victim, std::uint32_t pid, std::uint16_t attacker) {
        SeverePlan s;
        s.offendedUid = victim;
        s.playerPid = pid;
        s.vehicle = "v";
        s.playerUid = attacker;
        s.unk = 1;
        b.severe(s);
    };
    severe(11, 1, 10);    // 4: the owner's unit from the owner's slot
    severe(10, 2, 11);    // 5: another player's: dropped
    severe(10, 1, 12);    // 6: another player's unit (no class) but the owner's slot number
    severe(12, 9, 10);    // 7: the owner's unit, another slot number
    severe(77, 300, 78);  // 8: unknown units, slot number beyond the table: dropped
    b.packet(4, {0x02, 0x58, 0x57, 0xF1, 0x40, 0x00, 0x02});  // 9: a record that fails
    b.destroy(1001);
    severe(11, 1, 10);  // 11: the victim was destroyed
    ProbeRun run = runProbe(b.replay());
    ASSERT_FALSE(run.fatal);
    json t = json::parse(run.trace);
    const json& ev = t["severe_events"];
    // Of seven severe damage packets, 4, 6, 7 and 11 remain: 5 and 8 are filtered out, and 9 fails
    // to parse and is counted in severe_parse_errors.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0]["seq"], 4);
    EXPECT_EQ(ev[0]["owner_entity"], true);
    EXPECT_EQ(ev[0]["model"], "p-51");
    // The expected life numbers follow the order of first mention, victim before attacker: uid 11
    // has 1, uid 10 has 2 and, in event 6, uid 12 has 3.
    EXPECT_EQ(ev[0]["victim_life"], 1);
    EXPECT_EQ(ev[0]["attacker_life"], 2);
    EXPECT_EQ(ev[1]["seq"], 6);
    EXPECT_EQ(ev[1]["owner_entity"], false);
    EXPECT_EQ(ev[1]["model"], "");
    EXPECT_EQ(ev[1]["victim_life"], 2);
    EXPECT_EQ(ev[1]["attacker_life"], 3);
    EXPECT_EQ(ev[2]["seq"], 7);
    EXPECT_EQ(ev[2]["owner_entity"], true);
    EXPECT_EQ(ev[3]["seq"], 11);
    // The destroyed unit's uid still leads to an event; what changes is that its life is no longer
    // current.
    EXPECT_EQ(ev[3]["victim_current_life"], false);
    EXPECT_EQ(ev[3]["attacker_current_life"], true);
    EXPECT_EQ(t["counts"]["severe_parse_errors"], 1);
}

}  // namespace
