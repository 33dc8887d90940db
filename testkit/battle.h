// Whole synthetic battles for creditscan: 32 player slots, unit entities constructed and
// destroyed as players die and respawn, short-lived entities besides them, slot updates, kills
// by and of the member, severe damage, and filler traffic the probe steps over, streamed as a
// packet stream of any size; and replay files around such a stream whose results block agrees
// with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "testkit/replay_builder.h"

namespace cv::testkit {

// --- unit entities ---------------------------------------------------------------------------

// The components battle entities carry, named as in the stand-in hash maps file.
struct UnitPlan {
    std::uint32_t index = 0;  // entity index (22 bits)
    std::uint32_t generation = 0;
    std::optional<std::int32_t> uid;       // "uid"
    std::optional<std::int32_t> playerId;  // "unit__playerId"
    std::optional<std::string> className;  // "unit__className"
    std::optional<float> speed;            // "unit__speed"
    std::string templateName = "aircraft";
};

// Construct messages for units. Each template and each component is defined by the first
// message that uses it, as in a real stream, so one writer serves one stream, in order.
class UnitWriter {
public:
    std::vector<std::uint8_t> constructMessage(const UnitPlan& u);

private:
    std::map<std::string, std::uint64_t> templates_;
    bool componentsDefined_ = false;
};

// The hash maps file naming exactly the types and components UnitWriter uses.
std::string unitHashMapsJson();

// --- battles ---------------------------------------------------------------------------------

struct BattlePlan {
    std::uint64_t seed = 1;
    std::uint64_t ownerId = 424242;  // the member's account id
    std::string ownerName = "member";
    int players = 32;  // slots 0..players-1; the member is in ownerSlot
    int ownerSlot = 5;
    std::string ownerVehicle;     // the member's aircraft (empty: one of the generator's)
    int ownerKills = 3;           // kill messages with the member as killer
    int ownerDeaths = 1;          // kill messages with the member as victim
    int otherKills = 12;          // kills among the other players
    int severePerKill = 2;        // severe-damage messages before each kill, by the killer
    int transientEntities = 300;  // short-lived entities (no uid), constructed and destroyed
    // Stream size to reach with filler packets (0: the events only). The events are spread
    // evenly over the stream.
    std::uint64_t targetBytes = 0;
    bool compressSomeBatches = true;  // every other construction batch LZ4-compressed
};

// What the battle holds, for checking a trace against it.
struct BattleKill {
    std::uint64_t seq = 0;
    std::uint32_t time = 0;
    int killerSlot = 0;
    int victimSlot = 0;
    std::uint16_t killerUid = 0;
    std::uint16_t victimUid = 0;
    std::string vehicle;
};

struct BattleSummary {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::vector<BattleKill> kills;
    std::uint64_t ownerSevere = 0;      // severe-damage messages dealt by the member
    std::uint64_t ownerSlotFields = 0;  // member slot fields 13, 34, 35, 39 written
    // The member's statistics records (field 39: 432 bits, kill and death counters first) follow
    // a start at (0, 0) and each kill or death of the member within 20 to 79 time units.
    std::uint64_t constructed = 0;
    std::uint64_t destroyed = 0;
    std::map<int, int> killsBySlot;
    std::map<int, int> deathsBySlot;
    std::map<int, std::uint64_t> accountBySlot;
    std::map<std::uint8_t, std::uint64_t> types;  // packets per type
};

// Streams the battle's packet stream (uncompressed) to sink in pieces.
BattleSummary generateBattle(const BattlePlan& plan, const std::function<void(std::span<const std::uint8_t>)>& sink);

// The results block that agrees with a battle: "authorUserId" and one "player" block per slot
// with "userId", "name", "kills" and "deaths".
std::vector<std::uint8_t> battleResultsBlk(const BattlePlan& plan, const BattleSummary& summary);

struct BattleReplayOptions {
    // The fixed header and settings; its packets and results are replaced. By default Version
    // 101431 and SessionID = the battle's seed.
    std::optional<ReplayBuilder> header;
    // The results block; by default battleResultsBlk.
    std::function<std::vector<std::uint8_t>(const BattleSummary&)> results;
    // Also receives the uncompressed packet stream as it is written.
    std::function<void(std::span<const std::uint8_t>)> streamTo;
};

// A whole replay file (header, settings, zstd packet stream, results) streamed to path, so that
// any size can be written without holding it.
Result<BattleSummary> writeBattleReplay(const std::string& path, const BattlePlan& plan,
                                        const BattleReplayOptions& options = {});

}  // namespace cv::testkit
