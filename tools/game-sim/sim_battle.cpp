/*
 * Makes up the figures of one battle and turns them into a results block, a whole replay and a
 * JSON line about it. randomBattle() fills the plain record; replay() joins the packet stream with
 * results(), and writeBattle() stores those bytes. describe() builds results() again to hash it,
 * so a battle must not be changed between writing and describing it if the two are to agree. Apart
 * from the record, the state carried from call to call is the caller's random engine.
 */
#include "tools/game-sim/sim_battle.h"

#include <cstdio>
#include <span>
#include <string>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "testkit/battle.h"
#include "testkit/blk_writer.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"

namespace cv::gamesim {

namespace {

constexpr std::uint32_t kReplayVersion = 101431;  // the header version of 2.63.0.x replays

constexpr const char* kMaps[] = {"avg_stalingrad", "avg_ruhr", "avg_malta", "avg_norway", "avg_korea"};
constexpr const char* kCountries[] = {"country_usa", "country_germany", "country_ussr", "country_britain",
                                      "country_japan"};

// The packet stream of the battle as the replay stores it (zstd): 32 players, the member's slot
// updates with its statistics record, its kills and losses in the aircraft it flew first,
// other players' kills, damage and short-lived entities, agreeing with the results block.
std::vector<std::uint8_t> packetStream(const simBattle& b) {
    testkit::BattlePlan plan;
    // The session number doubles as the seed, so the plan depends on nothing but the battle's own
    // fields.
    plan.seed = b.session;
    // The author must be a decimal number that fits 64 bits: std::stoull throws on text without
    // leading digits and on a value out of range.
    plan.ownerId = std::stoull(b.author);
    plan.ownerName = b.nickname;
    plan.ownerVehicle = b.crafts.empty() ? std::string() : b.crafts.front().second;
    plan.ownerKills = b.kills;
    plan.ownerDeaths = b.deaths;
    plan.otherKills = 8;
    plan.transientEntities = 120;
    std::vector<std::uint8_t> stream;
    // The pieces are copied in the order they arrive, because compression below takes the stream
    // as one run of bytes.
    testkit::generateBattle(plan, [&stream](std::span<const std::uint8_t> piece) {
        stream.insert(stream.end(), piece.begin(), piece.end());
    });
    return testkit::zstdCompress(stream);
}

}  // namespace

std::string simBattle::sessionText() const {
    // Sixteen digits and the closing zero. Leading zeros are kept, so session 255 gives
    // "00000000000000ff".
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(session));
    return text;
}

std::string simBattle::missionPath() const {
    return std::string("gamedata/missions/cta/planes/") + (realistic ? "historical/" : "arcade/") + map + ".blk";
}

// Takes in only the battle's fields and constants. A random or clock value here would make the
// hash in describe() differ from the block that replay() stored.
std::vector<std::uint8_t> simBattle::results() const {
    testkit::BlkWriter w;
    const std::size_t root = testkit::BlkWriter::root;
    w.text(root, "authorUserId", author);
    w.text(root, "status", status);
    w.text(root, "mission", map);

    const std::size_t me = w.addBlock(root, "player");
    w.text(me, "userId", author).text(me, "name", nickname);
    w.integer(me, "kills", kills).integer(me, "deaths", deaths);
    w.integer(me, "assists", assists).integer(me, "score", score);
    w.integer(me, "aiKills", aiKills).integer(me, "missileEvades", missileEvades);
    // Other participants: the member is one of several entries.
    for (int i = 1; i <= 2; ++i) {
        // The block name "player" repeats, so the userId tells the entries apart; the member's id
        // must therefore be neither 900001 nor 900002. For i = 2 the entry is wingman_2 with 2
        // kills, 1 death and a score of 200.
        const std::size_t other = w.addBlock(root, "player");
        w.text(other, "userId", std::to_string(900000 + i)).text(other, "name", "wingman_" + std::to_string(i));
        w.integer(other, "kills", i).integer(other, "deaths", 1).integer(other, "assists", 0);
        w.integer(other, "score", 100 * i);
    }

    // The account id is part of the block's name: author "42" gives "__int_42". Inside it the
    // lineup is keyed by slot number as text, "0", "1" and so on.
    const std::size_t classified = w.addBlock(root, "__int_" + author);
    w.text(classified, "name", nickname);
    w.text(classified, "country", country);
    const std::size_t craftsBlock = w.addBlock(classified, "crafts");
    for (const auto& [slot, unit] : crafts) w.text(craftsBlock, std::to_string(slot), unit);
    return w.encodeFat();
}

std::vector<std::uint8_t> simBattle::replay() const {
    testkit::ReplayBuilder r;
    r.set("Version", kReplayVersion).set("SessionID", session).set("ReplayPartNumber", 0);
    r.set("StartTime", static_cast<std::uint64_t>(startTime));
    // The difficulty, the mission path and the battle type all follow from the one realistic flag
    // and have to change together.
    r.set("Difficulty", realistic ? 1 : 0);
    r.setText("Raw_Level", "levels/" + map + ".bin");
    r.setText("Raw_LevelSettings", missionPath());
    r.setText("Raw_BattleType", realistic ? "air_realistic" : "air_arcade");
    r.packets(packetStream(*this));
    r.results(results());
    return r.bytes();
}

std::string simBattle::describe(const std::string& file) const {
    JsonWriter out(JsonEscaping::plain);
    out.beginObject();
    out.member("file", file);
    out.member("session_id", sessionText());
    out.member("started_at_utc", formatRfc3339Seconds(startTime));
    out.member("mode_hint", realistic ? "air_realistic" : "air_arcade");
    // Any status other than "success" counts as a loss, an empty one included.
    out.member("result_hint", status == "success" ? "win" : "loss");
    out.member("kills", kills);
    out.member("losses", deaths);
    // The hash covers the results block alone, not the replay around it.
    out.member("replay_results_sha256", sha256Hex(results()));
    out.member("research_tree_id", country);
    out.key("selected_lineup").beginArray();
    for (const auto& [slot, unit] : crafts) {
        out.beginObject().member("slot", slot).member("unit_id", unit).endObject();
    }
    out.endArray();
    out.endObject();
    return out.text();
}

// The values are drawn from the shared engine in a fixed order, so adding, removing or moving a
// draw changes the later fields and the battles after this one, even with the same seed.
simBattle randomBattle(std::mt19937_64& random, const std::string& nickname, const std::string& author,
                       std::int64_t startTime, int index) {
    simBattle b;
    do {
        b.session = random();
    } while (b.session == 0);
    b.startTime = startTime;
    // Modes alternate with the index: 0 is arcade, 1 realistic, 2 arcade again.
    b.realistic = index % 2 == 1;
    b.map = pick(random, kMaps);
    b.author = author;
    b.nickname = nickname;
    b.status = random() % 3 == 0 ? "fail" : "success";
    b.kills = static_cast<std::int32_t>(random() % 6);
    b.deaths = static_cast<std::int32_t>(random() % 3);
    b.assists = static_cast<std::int32_t>(random() % 4);
    b.aiKills = static_cast<std::int32_t>(random() % 5);
    b.missileEvades = static_cast<std::int32_t>(random() % 3);
    // The score follows the other figures: 3 kills, 2 assists and 1 AI kill make 300 + 80 + 20 =
    // 400, plus 0 to 99 at random.
    b.score = 100 * b.kills + 40 * b.assists + 20 * b.aiKills + static_cast<std::int32_t>(random() % 100);
    b.country = pick(random, kCountries);
    // One to four slots, numbered from 0 without gaps. Each aircraft is picked on its own, so one
    // may fill several slots.
    const int slots = 1 + static_cast<int>(random() % 4);
    for (int slot = 0; slot < slots; ++slot) b.crafts.emplace_back(slot, pick(random, kAircraft).unit);
    return b;
}

Result<std::string> writeBattle(const simBattle& battle, const std::string& replayDir) {
    // Named like the game's replays: the local start time, here in UTC.
    const std::string started = formatRfc3339Seconds(battle.startTime);  // YYYY-MM-DDTHH:MM:SSZ
    // Cuts the fields out by their fixed positions: 2024-05-06T07:08:09Z becomes "2024.05.06
    // 07.08.09". The colons have to go because Windows does not allow them in file names.
    std::string stem = started.substr(0, 4) + "." + started.substr(5, 2) + "." + started.substr(8, 2) + " " +
                       started.substr(11, 2) + "." + started.substr(14, 2) + "." + started.substr(17, 2);
    std::string name = stem + ".wrpl";
    // A second battle with the same start second gets " (2)", a third " (3)". The first name that
    // examine() does not report as ok is taken.
    for (int n = 2; platform::examine(platform::joinPath(replayDir, name)).ok(); ++n) {
        name = stem + " (" + std::to_string(n) + ").wrpl";
    }
    // The temporary file lies in the same folder, so the rename does not have to cross file
    // systems, and its ending keeps it from matching *.wrpl.
    const std::string temporary = platform::joinPath(replayDir, "." + battle.sessionText() + ".part");
    const std::vector<std::uint8_t> bytes = battle.replay();
    CV_TRY(testkit::writeFileBytes(temporary, bytes));
    Status moved = platform::renameOver(temporary, platform::joinPath(replayDir, name));
    // The rename's error is the one handed back; the outcome of the cleanup is dropped on purpose
    // so that it cannot hide it.
    if (!moved.ok()) {
        (void)platform::removeFile(temporary);
        return moved.error();
    }
    return name;
}

}  // namespace cv::gamesim
