// A small battle and its credit trace, byte for byte: the owner (account 300, slot 1) damages
// and then shoots down the enemy (account 88, slot 2), whose unit is then destroyed.
#pragma once

#include <string>

#include "probe_fixture.h"

namespace probe_test {

// Six packets, numbered 0 to 5 and stamped 1010 to 1060: two slot updates, the construction, the
// severe damage (3, at 1040), the kill (4, at 1050) and the destruction. goldenTrace() states
// these numbers and the counts by type, four of type 4 and two of type 6, so a packet added or
// moved here changes that text.
inline BattleBuilder goldenBattle() {
    BattleBuilder b;
    // Field 13 is expected under slot_fields as 04030201, the value's bytes lowest first, with its
    // size of 32 bits; field 7 is expected to be left out.
    b.player(1, 300, {cv::testkit::fieldU32(13, 0x01020304), cv::testkit::fieldU8(7, 9)})
        .player(2, 88)
        .construct({unit(1000, 10, 1, "p-51"), unit(1001, 11, 2, "bf-109")});
    cv::testkit::SeverePlan s;
    s.offendedUid = 11;
    s.playerPid = 1;
    s.vehicle = "p-51";
    s.playerUid = 10;
    s.unk = 2;
    b.severe(s);
    cv::testkit::KillPlan k;
    k.killerPid = 1;
    k.vehicle = "p-51";
    k.victimUid = 11;
    k.killerUid = 10;
    k.victimPid = 2;
    // The destruction takes the unit's index 1001, not its uid 11. It follows the kill, so the
    // victim's life is still current in the kill event.
    b.kill(k).destroy(1001);
    return b;
}

// The expected text, with the size of the results block as its one variable part. Keys stand in
// text order, so "11" comes before "2". The life numbers follow the order in which the events
// first name the units, victim first: uid 11 has 1 and uid 10 has 2, although uid 10 is listed
// first in the construction.
inline std::string goldenTrace(std::size_t resultsBytes) {
    // Used twice below at the same depth, in the owner event and in the structural example; the
    // indentation in it fits just that depth.
    const std::string fields =
        "{\n"
        "        \"1\": true,\n"
        "        \"11\": true,\n"
        "        \"2\": true,\n"
        "        \"3\": true,\n"
        "        \"4\": true\n"
        "      }";
    return "{\n"
           "  \"counts\": {\n"
           "    \"author_slots\": 1,\n"
           "    \"destroy_count\": 1,\n"
           "    \"distinct_victim_trial_kills\": 1,\n"
           "    \"duplicate_creation_count\": 0,\n"
           "    \"ecs_control_24\": 1,\n"
           "    \"ecs_control_26\": 1,\n"
           "    \"ecs_slot_errors\": 0,\n"
           "    \"matching_packets\": 1,\n"
           "    \"packets\": 6,\n"
           "    \"projected_render_blocks\": 0,\n"
           "    \"slots\": 2,\n"
           "    \"unknown_destroy_count\": 0\n"
           "  },\n"
           "  \"lifecycle_schema\": 1,\n"
           "  \"owner_events\": [\n"
           "    {\n"
           "      \"fields\": " +
           fields +
           ",\n"
           "      \"killer_class\": \"p-51\",\n"
           "      \"killer_current_life\": true,\n"
           "      \"killer_life\": 2,\n"
           "      \"killer_model\": \"p-51\",\n"
           "      \"killer_slot_owner\": true,\n"
           "      \"killer_template\": \"aircraft\",\n"
           "      \"killer_uid\": 10,\n"
           "      \"owner_killer\": true,\n"
           "      \"owner_victim\": false,\n"
           "      \"raw_ku\": 10,\n"
           "      \"raw_vu\": 11,\n"
           "      \"seq\": 4,\n"
           "      \"time\": 1050,\n"
           "      \"vehicle\": \"p-51\",\n"
           "      \"vehicle_matches_model\": true,\n"
           "      \"vehicle_present\": true,\n"
           "      \"victim_class\": \"bf-109\",\n"
           "      \"victim_current_life\": true,\n"
           "      \"victim_life\": 1,\n"
           "      \"victim_player\": 2,\n"
           "      \"victim_slot_owner\": false,\n"
           "      \"victim_template\": \"aircraft\"\n"
           "    }\n"
           "  ],\n"
           "  \"projection_schema\": 1,\n"
           "  \"result_score\": [\n"
           "    1,\n"
           "    0\n"
           "  ],\n"
           "  \"results_bytes\": " +
           std::to_string(resultsBytes) +
           ",\n"
           "  \"severe_events\": [\n"
           "    {\n"
           "      \"attacker\": 10,\n"
           "      \"attacker_current_life\": true,\n"
           "      \"attacker_life\": 2,\n"
           "      \"model\": \"p-51\",\n"
           "      \"owner_entity\": true,\n"
           "      \"seq\": 3,\n"
           "      \"time\": 1040,\n"
           "      \"unk\": 2,\n"
           "      \"vehicle\": \"p-51\",\n"
           "      \"victim\": 11,\n"
           "      \"victim_current_life\": true,\n"
           "      \"victim_life\": 1\n"
           "    }\n"
           "  ],\n"
           "  \"slot_fields\": [\n"
           "    {\n"
           "      \"field\": 13,\n"
           "      \"hex\": \"04030201\",\n"
           "      \"seq\": 0,\n"
           "      \"size\": 32,\n"
           "      \"time\": 1010\n"
           "    }\n"
           "  ],\n"
           "  \"structural_examples\": [\n"
           "    {\n"
           "      \"fields\": " +
           fields +
           ",\n"
           "      \"seq\": 4,\n"
           "      \"time\": 1050,\n"
           "      \"vehicle_present\": true\n"
           "    }\n"
           "  ],\n"
           "  \"types\": {\n"
           "    \"4\": 4,\n"
           "    \"6\": 2\n"
           "  },\n"
           "  \"version\": 101431\n"
           "}\n";
}

// Builds the same results block as BattleBuilder::replay() does for owner 300 and takes its
// length: 300 with 1 kill and 0 deaths, then user 1 with the default zeros. The two must be
// changed together, or results_bytes no longer agrees.
inline std::size_t goldenResultsBytes() { return resultsBlk("300", {{"300", "1", "0"}, {"1"}}).size(); }

}  // namespace probe_test
