/*
 * Checks how a member's chosen aircraft are taken from a replay and kept on disk. A Battle is
 * changed, encoded to replay bytes and read back as Evidence, from which selectedLineupFor either
 * builds a complete lineup or refuses with one error. saveLineup then writes the JSON form under a
 * name made of the session and the results hash, so one battle has one file. The save tests begin
 * from a ready-made lineup and need no replay. Both halves refuse in doubt and leave what is
 * already stored untouched.
 */
#include "collector/replay/aircraft_detail.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "testkit/links.h"
#include "tests/replay/battle_fixture.h"

namespace cv::replay {
namespace {

using testfix::Battle;
using testfix::BattleBlocks;
using testfix::evidenceOf;
using testfix::ScratchDir;
using testkit::BlkWriter;

// One text covers nearly all refusals, so a failing row shows that the lineup was refused but not
// by which check. Each row should therefore break a single thing.
constexpr std::string_view kUnavailable = "selected lineup unavailable or ambiguous";

// The fixture's instant is in nanoseconds while the replay header holds whole seconds in 32 bits,
// hence the division before the cast. The other fields keep the fixture's defaults, which have to
// form an acceptable battle for the tests below.
Battle battle() {
    Battle b;
    b.startTime = static_cast<std::uint32_t>(testfix::instant("2026-03-01T11:30:00Z") / kNanosPerSecond);
    return b;
}

// Encodes the battle and reads it back, so changes to the Battle count only when made before this
// call.
Evidence evidence(const Battle& b) { return evidenceOf(b.replay().bytes()); }

TEST(SelectedLineup, TakesTheAuthorsCraftsInSlotOrder) {
    Battle b = battle();
    b.nickname = "PILOT";  // the replay's spelling; the member typed "Pilot"
    // Given out of order as 0, 5, 1. The result must be sorted by slot number, not left in the
    // order of the file.
    b.crafts = {{"0", "p_51d"}, {"5", "spitfire_mk1"}, {"1", "yak-3_late"}};
    const Evidence e = evidence(b);

    Result<lineupEvidence> got = selectedLineupFor(e, "Pilot");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->Session, "0123456789abcdef");
    // Names are matched without regard to case, and the lineup keeps the spelling the caller
    // passed, not the replay's "PILOT".
    EXPECT_EQ(got->Player, "Pilot");
    // Ties the lineup to the exact results bytes it was read from. The same hash later becomes
    // part of the file name.
    EXPECT_EQ(got->BaseHash, e.ResultsSHA);
    EXPECT_EQ(got->Country, "country_usa");
    const std::vector<aircraftSlot> want{{0, "p_51d"}, {1, "yak-3_late"}, {5, "spitfire_mk1"}};
    EXPECT_EQ(got->Slots, want);
    // The text is compared whole because it is also what gets stored: member order and spacing
    // matter when a later save is compared with the file.
    EXPECT_EQ(lineupJson(*got),
              "{\"session_id\":\"0123456789abcdef\",\"player\":\"Pilot\",\"base_results_sha256\":\"" + e.ResultsSHA +
                  "\",\"research_tree_id\":\"country_usa\",\"selected_lineup\":[{\"slot\":0,\"unit_id\":"
                  "\"p_51d\"},{\"slot\":1,\"unit_id\":\"yak-3_late\"},{\"slot\":5,\"unit_id\":"
                  "\"spitfire_mk1\"}]}");
}

// Reaches three limits at once: 32 slots (32 to 63), the highest slot number 63, and a unit id of
// 128 characters. The refusal rows hold the values just past them: 33 slots, slot 64 and 129
// characters.
TEST(SelectedLineup, AcceptsTheBoundsOfSlotsCountsAndUnitIds) {
    Battle b = battle();
    b.crafts.clear();
    for (int slot = 32; slot < 64; ++slot) b.crafts.push_back({std::to_string(slot), "u" + std::to_string(slot)});
    // An underscore and 127 letters make 128 characters, and also show that an id may begin with
    // an underscore, while the refusal rows reject a leading hyphen.
    b.crafts.back().second = "_" + std::string(127, 'z');
    Result<lineupEvidence> got = selectedLineupFor(evidence(b), "Pilot");
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got->Slots.size(), 32u);
    EXPECT_EQ(got->Slots.front().Slot, 32);
    EXPECT_EQ(got->Slots.back().Slot, 63);
    EXPECT_EQ(got->Slots.back().Unit.size(), 128u);
}

// The battle hook runs before encoding and the evidence hook after reading, so the second can make
// the record disagree with its own bytes. Either may be null. An empty error marks a row that must
// be accepted, and a row that gives none expects the common text.
struct Refusal {
    const char* what;
    std::function<void(Battle&)> battle;
    std::function<void(Evidence&)> evidence;
    std::string error = std::string(kUnavailable);
};

TEST(SelectedLineup, RefusesEveryDoubt) {
    const auto crafts = [](std::vector<std::pair<std::string, std::string>> c) {
        return [c](Battle& b) { b.crafts = c; };
    };
    // Wraps a function that writes extra fields into the results while they are being built, for
    // shapes the plain Battle members cannot express.
    const auto tweak = [](std::function<void(BlkWriter&, const BattleBlocks&)> f) {
        return [f](Battle& b) { b.tweak = f; };
    };
    // Slots 0 to 32, each valid by itself, so the count of 33 is the only thing wrong.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 33; ++i) many.push_back({std::to_string(i), "u"});

    // The accepted rows mark the edges of the rules: build 101421 is still read, and a crafts
    // block beside the author's record is ignored, while a second one inside it is refused even
    // though its slot 3 is not taken.
    const std::vector<Refusal> cases = {
        {"other build", [](Battle& b) { b.version = 101432; }, nullptr},
        {"earlier build kept", [](Battle& b) { b.version = 101421; }, nullptr, ""},
        {"zero session", [](Battle& b) { b.session = 0; }, nullptr},
        {"header record differs from its bytes", nullptr, [](Evidence& e) { e.Header.StartTime += 1; }},
        {"short header bytes", nullptr, [](Evidence& e) { e.HeaderBytes.pop_back(); }},
        {"results digest stale", nullptr, [](Evidence& e) { e.ResultsSHA = std::string(64, '0'); }},
        {"slot with leading zero", crafts({{"05", "u"}}), nullptr},
        {"slot with sign", crafts({{"+1", "u"}}), nullptr},
        {"negative slot", crafts({{"-1", "u"}}), nullptr},
        {"slot 64", crafts({{"64", "u"}}), nullptr},
        {"empty slot name", crafts({{"", "u"}}), nullptr},
        {"repeated slot", crafts({{"5", "a"}, {"1", "b"}, {"5", "c"}}), nullptr},
        {"33 slots", crafts(many), nullptr},
        {"no slots", crafts({}), nullptr},
        {"upper-case unit", crafts({{"0", "P_51d"}}), nullptr},
        {"unit starting with hyphen", crafts({{"0", "-p51"}}), nullptr},
        {"unit of 129 characters", crafts({{"0", std::string(129, 'a')}}), nullptr},
        {"unit as integer", tweak([](BlkWriter& w, const BattleBlocks& k) { w.integer(k.crafts, "2", 7); }), nullptr},
        {"country without prefix", [](Battle& b) { b.country = "usa"; }, nullptr},
        {"country prefix only", [](Battle& b) { b.country = "country_"; }, nullptr},
        {"country upper-case", [](Battle& b) { b.country = "country_USA"; }, nullptr},
        {"two crafts blocks",
         tweak([](BlkWriter& w, const BattleBlocks& k) { w.text(w.addBlock(k.classified, "crafts"), "3", "u"); }),
         nullptr},
        {"crafts outside the author record",
         tweak([](BlkWriter& w, const BattleBlocks& k) { w.text(w.addBlock(k.player, "crafts"), "3", "u"); }), nullptr,
         ""},
        {"no country", [](Battle& b) { b.country.clear(); }, nullptr},
        {"country as integer",
         [](Battle& b) {
             // The text country is removed first, so that the integer is the only value under that
             // name and its kind is what gets refused.
             b.country.clear();
             b.tweak = [](BlkWriter& w, const BattleBlocks& k) { w.integer(k.classified, "country", 1); };
         },
         nullptr},
        // The candidate's own checks come first and keep their texts.
        {"another member", [](Battle& b) { b.nickname = "Someone"; }, nullptr, "author mismatch"},
        {"two author records", tweak([](BlkWriter& w, const BattleBlocks&) {
             // A second record bearing the same player name leaves it open which one is the
             // author's, so the candidate is refused before the crafts are looked at.
             w.text(w.addBlock(BlkWriter::root, "__int_777"), "name", "Pilot");
         }),
         nullptr, "unclassified"},
        {"second part", [](Battle& b) { b.part = 1; }, nullptr, "unsupported mission or historical session"},
    };
    for (const Refusal& c : cases) {
        Battle b = battle();
        // A null hook has to be skipped, as calling an empty std::function throws.
        if (c.battle) c.battle(b);
        Evidence e = evidence(b);
        if (c.evidence) c.evidence(e);
        Result<lineupEvidence> got = selectedLineupFor(e, "Pilot");
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok()) << c.what << ": " << got.error().text();
        } else {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_EQ(got.error().text(), c.error) << c.what;
        }
    }
}

// A valid lineup with its slots in order. Each save test alters just the part it is about, so a
// refusal can be traced to that part.
lineupEvidence sample() {
    return {"0123456789abcdef", "Pilot", std::string(64, 'a'), "country_germany", {{0, "bf-109f-4"}, {3, "fw_190a_1"}}};
}

// Dereferences the result without testing it, so use it only for a file that an earlier step has
// stored.
std::string readAll(const std::string& path) { return *platform::readFile(path, 1 << 20); }

// Saving is write-once: the same content again succeeds, different content for the same battle is
// a conflict, and the first file stays as it was.
TEST(SaveLineup, PublishesOnceAndComparesAgain) {
    ScratchDir dir;
    const lineupEvidence first = sample();
    ASSERT_TRUE(saveLineup(dir.path, first).ok());
    const std::string file =
        platform::joinPath(dir.path, "aircraft-lineups-v1", "0123456789abcdef-" + std::string(64, 'a') + ".json");
    EXPECT_EQ(readAll(file), lineupJson(first));
    Status again = saveLineup(dir.path, first);
    EXPECT_TRUE(again.ok()) << again.error().text();

    lineupEvidence other = first;
    // Only a unit changes, so session and hash still lead to the same file name and the two
    // contents meet there.
    other.Slots[1].Unit = "fw_190a_5";
    Status conflict = saveLineup(dir.path, other);
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().text(), "lineup evidence conflict");
    EXPECT_EQ(readAll(file), lineupJson(first));
    // One entry in the folder means that neither the repeat nor the conflict left a second file
    // behind.
    EXPECT_EQ(platform::listDir(platform::joinPath(dir.path, "aircraft-lineups-v1"))->size(), 1u);
}

TEST(SaveLineup, EscapesMarkupInTheStoredForm) {
    ScratchDir dir;
    lineupEvidence l = sample();
    l.Player = "A<b>&\"c\"";
    ASSERT_TRUE(saveLineup(dir.path, l).ok());
    const std::string bytes = readAll(platform::joinPath(dir.path, "aircraft-lineups-v1", lineupFileName(l)));
    EXPECT_NE(bytes.find("\"player\":\"A\\u003cb\\u003e\\u0026\\\"c\\\"\""), std::string::npos) << bytes;
}

// The session must be 16 lower-case hex digits and not all zeros, and the hash 64 lower-case hex
// digits, because both go into the file name. The path-like session is exactly 16 characters long,
// so a check of length alone would let it through.
TEST(SaveLineup, RefusesAMalformedIdentityAndWritesNothing) {
    const std::vector<std::pair<std::string, std::string>> identities = {
        {"0000000000000000", std::string(64, 'a')}, {"0123456789ABCDEF", std::string(64, 'a')},
        {"0123456789abcde", std::string(64, 'a')},  {"0123456789abcdef", std::string(63, 'a')},
        {"0123456789abcdef", std::string(64, 'A')}, {"../../etc/passwd", std::string(64, 'a')},
    };
    for (const auto& [session, hash] : identities) {
        // A new folder for each row, so the emptiness check speaks for that row alone. It also
        // shows that not even the lineup folder is made before the identity is checked.
        ScratchDir dir;
        lineupEvidence l = sample();
        l.Session = session;
        l.BaseHash = hash;
        Status s = saveLineup(dir.path, l);
        ASSERT_FALSE(s.ok()) << session;
        EXPECT_EQ(s.error().text(), "invalid lineup identity");
        EXPECT_TRUE(platform::listDir(dir.path)->empty());
    }
}

TEST(SaveLineup, AStoredFileThatDoesNotReadIsAnErrorNotAConflict) {
    ScratchDir dir;
    const lineupEvidence l = sample();
    const std::string folder = dir / "aircraft-lineups-v1";
    ASSERT_TRUE(platform::createDirs(folder).ok());
    std::string stored = lineupJson(l);
    // Puts one more member before the closing brace: the stored text is still valid JSON but no
    // longer has the form of a lineup.
    stored.insert(stored.size() - 1, ",\"note\":1");
    ASSERT_TRUE(publishRecord(folder, lineupFileName(l), stored).ok());
    Status s = saveLineup(dir.path, l);
    ASSERT_FALSE(s.ok());
    // Only the distinction is pinned, not the wording: an unreadable file must not look like a
    // differing lineup, and the next check shows that it is not overwritten.
    EXPECT_NE(s.error().text(), "lineup evidence conflict");
    EXPECT_EQ(readAll(platform::joinPath(folder, lineupFileName(l))), stored);
}

// With a link where the folder belongs, writing would land in another place. The save has to
// refuse, and the link's target must stay empty.
TEST(SaveLineup, RefusesALinkInPlaceOfTheLineupFolder) {
    ScratchDir dir;
    ScratchDir elsewhere;
    if (Status made = testkit::makeDirLink(elsewhere.path, dir / "aircraft-lineups-v1"); !made.ok()) {
        // Making a link can fail on some systems, which says nothing about saveLineup, so the test
        // is skipped there and not failed.
        GTEST_SKIP() << made.error().text();
    }
    Status s = saveLineup(dir.path, sample());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "invalid lineup directory");
    EXPECT_TRUE(platform::listDir(elsewhere.path)->empty());
}

}  // namespace
}  // namespace cv::replay
