// game-sim's scripted HUD logs read with the collector's own HUD grammar: over many random
// battles the member's messages give exactly the battle's kills and losses, with the labels of
// the aircraft flown, and other players' messages are never the member's.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "collector/hud/hud_expanded.h"
#include "collector/hud/hud_message.h"
#include "tools/game-sim/sim_battle.h"
#include "tools/game-sim/sim_telemetry.h"

namespace cv::gamesim {
namespace {

TEST(GameSimScript, HUDLogAgreesWithTheBattle) {
    std::mt19937_64 random(20261220);
    std::int64_t nextID = 1;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE("battle " + std::to_string(i));
        const std::string hudName = i % 2 == 0 ? "-TAG- Pilot" : "Pilot";
        const simBattle b = randomBattle(random, "Pilot", "48151623", 1797372000 + i * 100, i);
        const std::int64_t first = nextID;
        const simFlight f = scriptFlight(b, hudName, 10.0 * i, 10.0 * i + 8, 100 + i, nextID, random, i % 3);
        EXPECT_EQ(f.firstID, first);
        EXPECT_EQ(nextID, first + static_cast<std::int64_t>(f.messages.size()));

        std::set<std::string> labels;
        for (const auto& [slot, unit] : b.crafts) labels.insert(hudLabelOf(unit));
        int kills = 0, losses = 0, crashes = 0, damage = 0, honors = 0;
        double last = 0;
        for (std::size_t k = 0; k < f.messages.size(); ++k) {
            const simMessage& m = f.messages[k];
            EXPECT_GE(m.at, last);
            EXPECT_LT(m.at, f.end - f.begin);
            last = m.at;
            const std::int64_t id = f.firstID + static_cast<std::int64_t>(k);
            if (std::optional<hud::hudEvent> e = hud::parsePersonalHUDFor(id, m.msg, hudName)) {
                EXPECT_TRUE(labels.count(e->Own)) << m.msg;
                kills += e->Role == "kill";
                losses += e->Role == "loss";
                crashes += e->Role == "crash";
            }
            if (std::optional<hud::expandedHUDEvent> e = hud::parseExpandedHUDFor(id, m.msg, hudName)) {
                EXPECT_TRUE(labels.count(e->Own)) << m.msg;
                if (e->Category == "honor") {
                    ++honors;
                } else {
                    ++damage;
                }
            }
            // Nobody else is the member, whatever their name looks like.
            const bool mine = m.msg.rfind(hudName + " (", 0) == 0 || m.msg.find(" " + hudName + " (") != std::string::npos;
            if (!mine) {
                EXPECT_FALSE(hud::parsePersonalHUDFor(id, m.msg, hudName)) << m.msg;
                EXPECT_FALSE(hud::parseExpandedHUDFor(id, m.msg, hudName)) << m.msg;
            }
        }
        EXPECT_EQ(kills, b.kills);
        EXPECT_EQ(losses + crashes, b.deaths);
        EXPECT_EQ(crashes, b.deaths >= 2 ? 1 : 0);
        EXPECT_GE(damage, 1);
        EXPECT_EQ(honors > 0, b.kills > 0 || b.status == "success");
        // One aircraft per life, each ready after the previous one was lost.
        EXPECT_EQ(f.vehicles.size(), static_cast<std::size_t>(b.deaths + 1));
    }
}

}  // namespace
}  // namespace cv::gamesim
