// The credit trace of whole small battles run through the probe in memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "golden_trace.h"
#include "probe_fixture.h"

namespace {

using namespace probe_test;
using cv::testkit::KillPlan;
using cv::testkit::SeverePlan;
using json = nlohmann::json;

// Parsing runs with exceptions off, so malformed output becomes a discarded value and a test
// failure with the trace printed. Expectations are used because a fatal assertion cannot return
// from a function with a result. The run is moved into keep only after parsing, as the document
// owns its own data.
json traceOf(const BattleBuilder& b, ProbeRun* keep = nullptr) {
    ProbeRun run = runProbe(b.replay());
    EXPECT_FALSE(run.fatal) << *run.fatal;
    json doc = json::parse(run.trace, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.trace;
    if (keep) *keep = std::move(run);
    return doc;
}

// An argument left as nullopt leaves that field out of the record. The expected "fields" objects
// below show the numbering: 1 and 11 are the two player ids, 2 is the vehicle, 3 and 4 are the two
// unit ids.
KillPlan killOf(std::optional<std::uint32_t> kp, std::optional<std::uint16_t> ku, std::optional<std::uint16_t> vu,
                std::optional<std::uint32_t> vp, std::optional<std::string> vehicle = std::nullopt) {
    KillPlan k;
    k.killerPid = kp;
    k.killerUid = ku;
    k.victimUid = vu;
    k.victimPid = vp;
    k.vehicle = std::move(vehicle);
    return k;
}

// The owner (300) in slot 1 with unit uid 10 "p-51"; enemies 88 in slot 2 (uid 11) and 99 in
// slot 3 (uid 12).
BattleBuilder threePlayers() {
    // The three players and the construction make four packets, seq 0 to 3, so the first kill
    // added to this battle has seq 4.
    BattleBuilder b;
    b.player(1, 300).player(2, 88).player(3, 99);
    b.construct({unit(1000, 10, 1, "p-51"), unit(1001, 11, 2, "bf-109"), unit(1002, 12, 3, "yak-3")});
    return b;
}

// Any change of key, order, spacing or number in the trace fails this test, so a deliberate format
// change has to update the golden text with it.
TEST(CreditTrace, GoldenBattleByteForByte) {
    ProbeRun run = runProbe(goldenBattle().replay());
    ASSERT_FALSE(run.fatal) << *run.fatal;
    EXPECT_EQ(run.trace, goldenTrace(goldenResultsBytes()));
    EXPECT_TRUE(run.errors.empty());
}

TEST(CreditTrace, NoKillMessages) {
    BattleBuilder b = threePlayers();
    json t = traceOf(b);
    EXPECT_TRUE(t["owner_events"].is_null());
    EXPECT_TRUE(t["structural_examples"].is_null());
    // This counter is missing, not zero, until a kill message is met, whereas ecs_slot_errors is
    // written even at 0.
    EXPECT_FALSE(t["counts"].contains("matching_packets"));
    EXPECT_EQ(t["counts"]["packets"], 4);
    EXPECT_EQ(t["counts"]["ecs_slot_errors"], 0);
    EXPECT_EQ(t["counts"]["slots"], 3);
    EXPECT_EQ(t["counts"]["author_slots"], 1);
    EXPECT_FALSE(t.contains("stream_error"));
}

// A broken end of stream is not fatal: traceOf expects no fatal, the error goes into the trace,
// and what the four complete packets gave is kept.
TEST(CreditTrace, StreamEndingInsideAPacket) {
    BattleBuilder b = threePlayers();
    // The prefix announces 40 bytes but only 7 follow, so the read stops inside the payload.
    b.stream.raw(cv::testkit::sizePrefix(40)).raw(std::vector<std::uint8_t>{0x03, 0x00, 1, 2, 3, 4, 5});
    ProbeRun run;
    json t = traceOf(b, &run);
    EXPECT_EQ(t["stream_error"], "reading packet payload: unexpected EOF (packet size was 40)");
    EXPECT_EQ(t["counts"]["packets"], 4);
    EXPECT_EQ(t["counts"]["slots"], 3);
}

// A packet that fails to parse does not stop the run. It adds one error line and the next packet
// is read, so the three bad packets of these four give three lines, numbered by their seq.
TEST(CreditTrace, DispatchErrorsAreCountedAndWrittenOnePerLine) {
    BattleBuilder b;
    b.packet(6, {});                               // no control byte
    // The last argument false keeps the clock where it was: seq 0 and 1 both carry time 1010, and
    // seq 2 moves on to 1020.
    b.packet(4, {0x02, 0x58, 0x2D, 0xF0}, false);  // slot packet without flag
    b.packet(6, {0x26, 0x00, 0x07, 0x00, 0x80});   // destruction with spare bits
    b.packet(6, {0x31, 0xAA});                     // a control that is stepped over
    ProbeRun run;
    json t = traceOf(b, &run);
    EXPECT_EQ(t["counts"]["ecs_slot_errors"], 3);
    // The destruction fails on its trailing bits and is still counted here, so a control is
    // counted before its body is parsed.
    EXPECT_EQ(t["counts"]["ecs_control_26"], 1);
    EXPECT_EQ(t["counts"]["ecs_control_31"], 1);
    EXPECT_FALSE(t["counts"].contains("ecs_control_00"));  // the empty payload has no control
    // Packets are counted by type whether or not they parse: the three of type 6 include the empty
    // one.
    EXPECT_EQ(t["types"], json::parse(R"({"4":1,"6":3})"));
    ASSERT_EQ(run.errors.size(), 3u);
    EXPECT_EQ(
        run.errors[0],
        "seq=0 time=1010 type=6 len=0: parsing packet 0 with matched parser \"ecs\": reading ecs control byte: EOF\n");
    EXPECT_EQ(run.errors[1], "seq=1 time=1010 type=4 len=4: parsing packet 1 with matched parser \"slot\": EOF\n");
    EXPECT_EQ(
        run.errors[2],
        "seq=2 time=1020 type=6 len=5: parsing packet 2 with matched parser \"ecs\": destruction trailing bits 8\n");
}

// The members of a kill record come in groups that appear only when they apply. The four kills are
// chosen so that each one brings a different mix of groups, from all the entity members down to
// the common ones alone.
TEST(CreditTrace, KillRecordMembersFollowWhoTookPart) {
    BattleBuilder b = threePlayers();
    KillPlan neither = killOf(2, 11, 12, 3, "bf-109");
    neither.extra.push_back(cv::testkit::fieldU8(20, 1));      // unknown: stepped over, still met
    b.kill(neither);                                           // 4: neither owner
    b.kill(killOf(1, 10, 11, 2, "p-51"));                      // 5: owner kills
    b.kill(killOf(std::nullopt, 0xFFFF, 10, 1));               // 6: owner dies, no killer
    // No unit has uid 0x7FF, so neither side resolves to an entity and both entity groups stay
    // out.
    b.kill(killOf(std::nullopt, 0x7FF, 0x7FF, std::nullopt));  // 7: no units at all
    json t = traceOf(b);
    const json& ev = t["owner_events"];
    // All four kills are listed, including the two in which the owner has no part.
    ASSERT_EQ(ev.size(), 4u);

    const std::vector<std::string> always = {
        "fields", "killer_slot_owner", "owner_killer",    "owner_victim",     "raw_ku", "raw_vu", "seq",
        "time",   "vehicle",           "vehicle_present", "victim_slot_owner"};
    const std::vector<std::string> victimEntity = {"victim_class", "victim_current_life", "victim_life",
                                                   "victim_player", "victim_template"};
    const std::vector<std::string> killerEntity = {"killer_class", "killer_current_life", "killer_life",
                                                   "killer_template"};
    const std::vector<std::string> ownerKiller = {"killer_model", "killer_uid", "vehicle_matches_model"};
    const std::vector<std::string> ownerVictim = {"killer_pid_zero", "killer_uid_sentinel", "victim_model",
                                                  "victim_uid"};
    // Joins the chosen groups into one set. Comparing it with keysOf is exact, so an unexpected
    // extra member fails as surely as a missing one.
    const auto keys = [](const std::vector<std::vector<std::string>>& groups) {
        std::set<std::string> out;
        for (const auto& g : groups) out.insert(g.begin(), g.end());
        return out;
    };
    const auto keysOf = [](const json& o) {
        std::set<std::string> out;
        for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key());
        return out;
    };
    EXPECT_EQ(keysOf(ev[0]), keys({always, victimEntity, killerEntity}));
    EXPECT_EQ(keysOf(ev[1]), keys({always, victimEntity, killerEntity, ownerKiller}));
    EXPECT_EQ(keysOf(ev[2]), keys({always, victimEntity, ownerVictim}));
    EXPECT_EQ(keysOf(ev[3]), keys({always}));

    EXPECT_EQ(ev[0]["fields"], json::parse(R"({"1":true,"11":true,"2":true,"20":true,"3":true,"4":true})"));
    EXPECT_EQ(ev[0]["owner_killer"], false);
    EXPECT_EQ(ev[0]["owner_victim"], false);
    EXPECT_EQ(ev[0]["victim_player"], 3);
    EXPECT_EQ(ev[1]["killer_model"], "p-51");
    EXPECT_EQ(ev[1]["killer_uid"], 10);
    EXPECT_EQ(ev[1]["vehicle_matches_model"], true);
    EXPECT_EQ(ev[1]["killer_slot_owner"], true);
    EXPECT_EQ(ev[2]["victim_model"], "p-51");
    EXPECT_EQ(ev[2]["victim_uid"], 10);
    EXPECT_EQ(ev[2]["killer_uid_sentinel"], true);
    // The record has no killer id at all, and an absent id is reported as zero.
    EXPECT_EQ(ev[2]["killer_pid_zero"], true);
    EXPECT_EQ(ev[2]["victim_slot_owner"], true);
    EXPECT_EQ(ev[2]["raw_ku"], 0xFFFF);
    EXPECT_EQ(ev[3]["fields"], json::parse(R"({"3":true,"4":true})"));
    EXPECT_EQ(ev[3]["vehicle"], "");
    EXPECT_EQ(ev[3]["vehicle_present"], false);
    // Lives: the victim first, then the killer, numbered on first use across records.
    EXPECT_EQ(ev[0]["victim_life"], 1);  // uid 12
    EXPECT_EQ(ev[0]["killer_life"], 2);  // uid 11
    EXPECT_EQ(ev[1]["victim_life"], 2);
    EXPECT_EQ(ev[1]["killer_life"], 3);  // uid 10
    EXPECT_EQ(ev[2]["victim_life"], 3);
    EXPECT_EQ(t["counts"]["victim_pid_owner_slot_agrees"], 1);
    // The examples end with seq 6, so the last kill, seq 7, has a record in owner_events but no
    // example.
    EXPECT_EQ(t["structural_examples"].size(), 3u);
    EXPECT_EQ(t["structural_examples"][2]["seq"], 6);
}

// One battle feeds all the kill counters, so adding or changing a kill shifts several numbers at
// once. The first four kills are the owner's, the next has the owner as victim, and the last two
// are damaged in different ways.
TEST(CreditTrace, KillCounters) {
    BattleBuilder b = threePlayers();
    b.kill(killOf(1, 10, 11, 2, "p-51"));
    b.kill(killOf(1, 10, 11, 2, "p-51"), false);                    // same time, same participants
    b.kill(killOf(1, 10, 12, 3, "spitfire"));                       // owner kill, vehicle differs from the model
    b.kill(killOf(300, 10, 12, 300, ""));                           // field 1 and 11 equal the owner id
    b.kill(killOf(2, 11, 10, 1));                                   // owner dies, vp is the owner's slot
    b.kill(killOf(2, 11, 77, 1));                                   // unknown victim uid: the kill parser fails
    b.packet(4, {0x02, 0x58, 0x58, 0xF0, 0x10, 0x00, 0x1E, 0x00});  // record cut short
    json t = traceOf(b);
    const json& c = t["counts"];
    EXPECT_EQ(c["matching_packets"], 7);
    // The unknown victim uid and the cut record both fail here, but only the cut one also fails
    // the raw reading, which is why raw_kill_errors is 1.
    EXPECT_EQ(c["upstream_kill_errors"], 2);
    EXPECT_EQ(c["raw_kill_errors"], 1);
    // Only the second kill repeats, because passing false gave it the same time as the first.
    EXPECT_EQ(c["repeated_owner_time_and_participants"], 1);
    EXPECT_EQ(c["distinct_victim_trial_kills"], 2);   // entities of uid 11 and 12
    // The owner's four kills hit uids 11, 11, 12 and 12: two first hits and two repeats, which
    // together make up the four.
    EXPECT_EQ(c["repeated_owner_victim_entity"], 2);  // 11 again, 12 again
    EXPECT_EQ(c["killer_vehicle_disagreements"], 1);  // the empty vehicle does not disagree
    // Counted for the kill of uid 10 alone. The next record also names slot 1 as victim, but its
    // uid 77 is no known unit.
    EXPECT_EQ(c["victim_pid_owner_slot_agrees"], 1);
    EXPECT_EQ(c["raw_killer_pid_equal_author"], 1);
    EXPECT_EQ(c["raw_victim_pid_equal_author"], 1);
    // Seven kill packets give six records: the one with the unknown victim is still listed, the
    // cut one is not.
    EXPECT_EQ(t["owner_events"].size(), 6u);
}

}  // namespace
