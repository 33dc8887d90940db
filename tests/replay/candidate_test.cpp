/*
 * Checks how decodeCandidateFor turns a replay's results block into a match record or refuses it
 * with a fixed error text, and how that record goes to JSON and back. Doc describes a block that
 * decodes as it stands; a case edits it, encode() writes the bytes and evidenceFor() puts a header
 * beside them, so a different outcome comes from the edit. The JSON tests start from the hand-made
 * sampleCandidate() instead. The last test takes the longer way, through a file on disk and
 * readCandidate, and expects the same kind of record.
 */
#include "collector/replay/candidate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_strict.h"
#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "collector/replay/replay.h"
#include "testkit/blk_writer.h"
#include "testkit/replay_builder.h"

namespace cv::replay {
namespace {

using testkit::BlkWriter;

constexpr const char* kArcade = "gamedata/missions/cta/planes/arcade/ruhr/ruhr_dom.blk";

// A results block with the author, one other participant, the author's own entry and the
// author's "__int_" record, each part open to change.
struct Doc {
    // Written twice: as authorUserId and as the tail of the "__int_" block name. The own entry
    // takes its id from ownUserId, so a case about the form of the id must change both, or the two
    // would simply disagree.
    std::string author = "12345";
    bool authorAsInteger = false;
    // Integer and real are both statuses that are not text, yet they end differently: the integer
    // is refused as unrecognized, while the real, whose value the parser does not keep, gives the
    // result "unknown".
    enum class Status { absent, text, integer, real, twice } status = Status::text;
    std::string statusText = "success";
    std::string ownUserId = "12345";
    // Spelled unlike both the nickname "Pilot" and the classified "pilot", so even the default
    // document decodes only if names are compared without regard to case.
    std::string ownName = "PILOT";
    int ownEntries = 1;
    // The order matters: cases reach entries by position (1 deaths, 3 score, 4 aiKills, 5
    // missileEvades), and resize(4) keeps the four required figures while dropping the two
    // optional ones.
    std::vector<std::pair<std::string, std::int32_t>> ownInts = {{"kills", 5},   {"deaths", 2},  {"assists", 1},
                                                                 {"score", 900}, {"aiKills", 3}, {"missileEvades", 4}};
    std::vector<std::string> classifiedNames = {"pilot"};
    bool classifiedRepeatsName = false;
    // Runs after everything else is written and gets the index of the last own entry, so it can
    // add a field to that entry or damage the document.
    std::function<void(BlkWriter&, std::size_t own)> extra;

    std::vector<std::uint8_t> encode() const {
        BlkWriter w;
        if (authorAsInteger) {
            // The number is fixed and equals the default author, so the type of the field is the
            // one thing that differs from the good block.
            w.integer(BlkWriter::root, "authorUserId", 12345);
        } else {
            w.text(BlkWriter::root, "authorUserId", author);
        }
        switch (status) {
            case Status::absent: break;
            case Status::text: w.text(BlkWriter::root, "status", statusText); break;
            case Status::integer: w.integer(BlkWriter::root, "status", 1); break;
            case Status::real: w.real(BlkWriter::root, "status", 1.0f); break;
            case Status::twice:
                w.text(BlkWriter::root, "status", "success");
                w.text(BlkWriter::root, "status", "success");
                break;
        }
        std::size_t other = w.addBlock(BlkWriter::root, "player");
        // This entry carries the nickname "Pilot" but another user id. Picking the entry by name
        // alone would find it and could report its 9 kills instead of the author's 5.
        w.text(other, "userId", "999").text(other, "name", "Pilot").integer(other, "kills", 9);
        std::size_t own = 0;
        for (int i = 0; i < ownEntries; ++i) {
            own = w.addBlock(BlkWriter::root, "player");
            // The name is stored as a reference into the document's names table and the user id as
            // ordinary text, so the decoder meets both ways of storing text.
            w.text(own, "userId", ownUserId).textByName(own, "name", ownName);
            for (const auto& [name, value] : ownInts) w.integer(own, name, value);
        }
        // The classified records sit one level down: they count wherever they are.
        std::size_t holder = w.addBlock(BlkWriter::root, "classified");
        for (const std::string& name : classifiedNames) {
            std::size_t c = w.addBlock(holder, "__int_" + author);
            w.text(c, "name", name);
            if (classifiedRepeatsName) w.text(c, "name", name);
        }
        if (extra) extra(w, own);
        return w.encodeFat();
    }
};

// Fills only the fields these tests need; HeaderBytes, for one, stays empty. The digest is taken
// from the same bytes that are decoded, because the record is expected to carry it on unchanged.
Evidence evidenceFor(const Doc& doc, std::string mission = kArcade, std::uint8_t part = 0) {
    Evidence e;
    e.File = "battle.wrpl";
    e.Header.MissionPath = std::move(mission);
    e.Header.Part = part;
    e.Header.SessionID = "00000000000000ab";
    e.Header.StartUTC = "2026-12-20T18:22:05Z";
    e.Header.Version = 101431;
    e.Results = doc.encode();
    e.ResultsSHA = sha256Hex(e.Results);
    return e;
}

// Follows each figure from the default Doc to its place in the record. The total is derived: 5
// kills plus 3 AI kills give 8.
TEST(DecodeCandidate, OwnEntryGivesTheRecord) {
    const Doc doc;
    const Evidence e = evidenceFor(doc);
    auto c = decodeCandidateFor(e, "Pilot");
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a good result.
    ASSERT_TRUE(c.ok()) << c.error().text();
    const Payload& p = c->Payload;
    EXPECT_EQ(p.Session, "00000000000000ab");
    EXPECT_EQ(p.Player, "Pilot");  // as configured, not the replay's PILOT
    EXPECT_EQ(p.Started, "2026-12-20T18:22:05Z");
    EXPECT_EQ(p.Mission, kArcade);
    EXPECT_EQ(p.Mode, "air_arcade");
    EXPECT_EQ(p.Kind, "matchmaking_candidate");
    EXPECT_EQ(p.Result, "win");
    EXPECT_EQ(p.Kills, 5);
    EXPECT_EQ(p.Losses, 2);
    EXPECT_EQ(p.Assists, 1);
    EXPECT_EQ(p.Score, 900);
    EXPECT_EQ(p.Evades, 4);
    EXPECT_EQ(p.SHA, e.ResultsSHA);
    EXPECT_EQ(c->AI, 3);
    EXPECT_EQ(c->Total, 8);

    // Comparing the whole string pins the member names, their order and the lack of spaces, which
    // a comparison of parsed values would let slip.
    EXPECT_EQ(candidateJson(*c),
              "{\"payload\":{\"session_id\":\"00000000000000ab\",\"player\":\"Pilot\","
              "\"started_at_utc\":\"2026-12-20T18:22:05Z\",\"mission_path\":\"" +
                  std::string(kArcade) +
                  "\",\"mode_hint\":\"air_arcade\",\"battle_kind_hint\":\"matchmaking_candidate\","
                  "\"result_hint\":\"win\",\"kills\":5,\"losses\":2,\"assists\":1,\"score\":900,"
                  "\"missile_evades\":4,\"replay_results_sha256\":\"" +
                  e.ResultsSHA + "\"},\"ai_kills_replay\":3,\"combined_air_kills_candidate\":8}");
}

TEST(DecodeCandidate, NicknameComparedByCaseFolding) {
    struct Case {
        std::string replayName;
        std::string nickname;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"PILOT", "pilot", true},     {"ΣΙΓΜΑ", "σιγμα", true},
        {"ΣΙΓΜΑΣ", "σιγμας", true},    // final sigma folds to sigma
        {"Straße", "STRASSE", false},  // full folding would match; simple folding does not
        {"Pilot", "Pilot2", false},   {"Pilot", "Pilot ", false},
    };
    for (const Case& tc : cases) {
        Doc doc;
        doc.ownName = tc.replayName;
        // The classified record gets the same spelling as the own entry. A nickname that does not
        // match is then reported from the player entry, as "author mismatch", and not as
        // "matchmaking mismatch".
        doc.classifiedNames = {tc.replayName};
        auto c = decodeCandidateFor(evidenceFor(doc), tc.nickname);
        if (tc.matches) {
            EXPECT_TRUE(c.ok()) << tc.replayName << " vs " << tc.nickname << ": " << c.error().text();
            // EXPECT_TRUE lets the test run on after a failure, so the payload must be guarded
            // before it is read.
            if (c.ok()) {
                EXPECT_EQ(c->Payload.Player, tc.nickname);
            }
        } else {
            ASSERT_FALSE(c.ok()) << tc.replayName << " vs " << tc.nickname;
            EXPECT_EQ(c.error().text(), "author mismatch");
        }
    }
}

// Each row spoils a good document and names the exact error text, which shows which check turned
// it down. The rows go from the header, through the format of the results and the author's
// identity, to the status and the scoreboard.
TEST(DecodeCandidate, RefusalsInOrder) {
    struct Case {
        std::string label;
        std::function<void(Doc&)> edit;
        // The error comes last, so a row has to spell out mission and part even when it wants
        // their defaults.
        std::string mission = kArcade;
        std::uint8_t part = 0;
        std::string error;
    };
    auto noEdit = [](Doc&) {};
    const std::vector<Case> cases = {
        {"second part", noEdit, kArcade, 1, "unsupported mission or historical session"},
        {"mission outside the game's folder", noEdit, "levels/x.blk", 0, "unsupported mission or historical session"},
        {"mission with a dot element", noEdit, "gamedata/missions/cta/planes/arcade/../x.blk", 0,
         "unsupported mission or historical session"},
        {"tank mission", noEdit, "gamedata/missions/cta/tanks/x.blk", 0, "unsupported mode"},
        {"broken results", [](Doc& d) { d.extra = [](BlkWriter& w, std::size_t) { w.raw(0, "bad", 13, 0); }; }, kArcade,
         0, "invalid FAT"},
        {"status twice", [](Doc& d) { d.status = Doc::Status::twice; }, kArcade, 0, "duplicate field"},
        {"author as integer", [](Doc& d) { d.authorAsInteger = true; }, kArcade, 0, "missing author"},
        {"author not digits",
         [](Doc& d) {
             // Both ids change together, so the own entry still agrees with the author and the
             // refusal is due to the letter in the id.
             d.author = "12a";
             d.ownUserId = "12a";
         },
         kArcade, 0, "missing author"},
        {"empty author",
         [](Doc& d) {
             d.author = "";
             d.ownUserId = "";
         },
         kArcade, 0, "missing author"},
        {"repeated name in a player entry",
         [](Doc& d) { d.extra = [](BlkWriter& w, std::size_t own) { w.integer(own, "kills", 1); }; }, kArcade, 0,
         "duplicate field"},
        {"two own entries", [](Doc& d) { d.ownEntries = 2; }, kArcade, 0, "author mismatch"},
        {"no own entry", [](Doc& d) { d.ownEntries = 0; }, kArcade, 0, "author mismatch"},
        {"own entry of another user id", [](Doc& d) { d.ownUserId = "54321"; }, kArcade, 0, "author mismatch"},
        {"own entry of another name", [](Doc& d) { d.ownName = "Other"; }, kArcade, 0, "author mismatch"},
        {"no classified record", [](Doc& d) { d.classifiedNames = {}; }, kArcade, 0, "unclassified"},
        {"two classified records",
         [](Doc& d) {
             // Both names fold to the nickname, so it is their number that is refused and not a
             // mismatch.
             d.classifiedNames = {"Pilot", "PILOT"};
         },
         kArcade, 0, "unclassified"},
        {"classified record of someone else", [](Doc& d) { d.classifiedNames = {"Other"}; }, kArcade, 0,
         "matchmaking mismatch"},
        {"classified record naming twice", [](Doc& d) { d.classifiedRepeatsName = true; }, kArcade, 0,
         "matchmaking mismatch"},
        {"status draw", [](Doc& d) { d.statusText = "draw"; }, kArcade, 0, "unrecognized result status"},
        {"status as integer", [](Doc& d) { d.status = Doc::Status::integer; }, kArcade, 0, "unrecognized result status"},
        {"negative deaths", [](Doc& d) { d.ownInts[1].second = -1; }, kArcade, 0, "invalid scoreboard"},
        {"score absent", [](Doc& d) { d.ownInts.erase(d.ownInts.begin() + 3); }, kArcade, 0, "invalid scoreboard"},
        {"kills as text",
         [](Doc& d) {
             // The integer has to go first. With both fields present the entry would hold "kills"
             // twice and be refused as "duplicate field" before its type mattered.
             d.ownInts.erase(d.ownInts.begin());
             d.extra = [](BlkWriter& w, std::size_t own) { w.text(own, "kills", "5"); };
         },
         kArcade, 0, "invalid scoreboard"},
    };
    for (const Case& tc : cases) {
        Doc doc;
        tc.edit(doc);
        auto c = decodeCandidateFor(evidenceFor(doc, tc.mission, tc.part), "Pilot");
        ASSERT_FALSE(c.ok()) << tc.label;
        EXPECT_EQ(c.error().text(), tc.error) << tc.label;
    }

    Evidence unsupported = evidenceFor(Doc{});
    // The first byte tells the kind of document, so changing it alone is enough to turn a readable
    // block into an unsupported one.
    unsupported.Results[0] = 2;  // a zstd-compressed FAT, which the collector does not read
    auto c = decodeCandidateFor(unsupported, "Pilot");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text(), "unsupported FAT");
}

// Optional figures follow a softer rule than required ones: a negative or wrongly typed aiKills
// counts as absent, whereas a negative deaths refuses the whole block. Without AI kills the total
// is absent too, rather than falling back to the 5 plain kills.
TEST(DecodeCandidate, ResultAndOptionalFigures) {
    struct Case {
        std::string label;
        std::function<void(Doc&)> edit;
        std::string result;
        std::optional<std::int64_t> ai, total, evades;
    };
    const std::vector<Case> cases = {
        {"fail is a loss", [](Doc& d) { d.statusText = "fail"; }, "loss", 3, 8, 4},
        {"empty status", [](Doc& d) { d.statusText = ""; }, "unknown", 3, 8, 4},
        {"status absent", [](Doc& d) { d.status = Doc::Status::absent; }, "unknown", 3, 8, 4},
        {"status without a value", [](Doc& d) { d.status = Doc::Status::real; }, "unknown", 3, 8, 4},
        {"no ai kills or evades", [](Doc& d) { d.ownInts.resize(4); }, "win", std::nullopt, std::nullopt, std::nullopt},
        {"negative ai kills and evades are absent",
         [](Doc& d) {
             d.ownInts[4].second = -1;
             d.ownInts[5].second = -2;
         },
         "win", std::nullopt, std::nullopt, std::nullopt},
        {"ai kills as text is absent",
         [](Doc& d) {
             d.ownInts.resize(4);
             d.extra = [](BlkWriter& w, std::size_t own) { w.text(own, "aiKills", "3"); };
         },
         "win", std::nullopt, std::nullopt, std::nullopt},
        {"zero figures",
         [](Doc& d) {
             // The binding is a reference, so the document itself changes. Zero must stay apart
             // from absent: AI kills are 0 and the total is 0 + 0 = 0, not null.
             for (auto& [name, v] : d.ownInts) v = 0;
         },
         "win", 0, 0, 0},
    };
    for (const Case& tc : cases) {
        Doc doc;
        tc.edit(doc);
        auto c = decodeCandidateFor(evidenceFor(doc), "Pilot");
        ASSERT_TRUE(c.ok()) << tc.label << ": " << c.error().text();
        EXPECT_EQ(c->Payload.Result, tc.result) << tc.label;
        EXPECT_EQ(c->AI, tc.ai) << tc.label;
        EXPECT_EQ(c->Total, tc.total) << tc.label;
        EXPECT_EQ(c->Payload.Evades, tc.evades) << tc.label;
    }

    Doc doc;
    doc.ownInts.resize(4);
    // The "historical" folder selects the realistic mode, and the path also shows that
    // underscores, hyphens and digits are accepted in its elements.
    auto c = decodeCandidateFor(evidenceFor(doc, "gamedata/missions/cta/planes/historical/a_b-c/x_1.blk"), "Pilot");
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c->Payload.Mode, "air_realistic");
    const std::string json = candidateJson(*c);
    // Absent figures are written as null and not left out, which the strict decoder relies on,
    // since it refuses a missing member.
    EXPECT_NE(json.find("\"missile_evades\":null,"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with(",\"ai_kills_replay\":null,\"combined_air_kills_candidate\":null}")) << json;
}

Candidate sampleCandidate() {
    Candidate c;
    // The values are positional and must follow the field order of Payload: after the result come
    // kills, losses, assists, score, evades and the digest. The player name holds the three
    // characters that the two escaping modes write differently.
    c.Payload = {"00000000000000ab",
                 "A<b>&c",
                 "2026-12-20T18:22:05Z",
                 kArcade,
                 "air_arcade",
                 "matchmaking_candidate",
                 "win",
                 5,
                 2,
                 1,
                 900,
                 std::nullopt,
                 std::string(64, 'a')};
    c.AI = 3;
    c.Total = 8;
    return c;
}

TEST(CandidateJson, EscapingModesAndRoundTrip) {
    const Candidate c = sampleCandidate();
    const std::string safe = payloadJson(c.Payload);
    const std::string plain = payloadJson(c.Payload, JsonEscaping::plain);
    EXPECT_NE(safe.find("\"player\":\"A\\u003cb\\u003e\\u0026c\""), std::string::npos) << safe;
    EXPECT_NE(plain.find("\"player\":\"A<b>&c\""), std::string::npos) << plain;

    // Escaping changes the spelling only: both forms must parse to the same record, and writing
    // that record again must give the same bytes.
    for (const std::string& text : {candidateJson(c), candidateJson(c, JsonEscaping::plain)}) {
        // With false as the last argument the parser throws nothing on bad text and returns a
        // discarded value, which the next line checks.
        Json value = Json::parse(text, nullptr, false);
        ASSERT_FALSE(value.is_discarded());
        Candidate back;
        ASSERT_TRUE(decodeCandidate(value, back).ok()) << text;
        EXPECT_EQ(back, c);
        EXPECT_EQ(candidateJson(back), candidateJson(c));
    }
}

// The decoder takes exactly the expected members with exactly the expected types. Session 171 is
// the right number, 0xab, yet it is refused because the session must be text.
TEST(CandidateJson, StrictDecodeRefusesOtherShapes) {
    const Json good = Json::parse(candidateJson(sampleCandidate()), nullptr, false);
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases = {
        {"extra member", [](Json& j) { j["note"] = "x"; }},
        {"extra payload member", [](Json& j) { j["payload"]["note"] = 1; }},
        {"missing optional member", [](Json& j) { j.erase("ai_kills_replay"); }},
        {"missing payload member", [](Json& j) { j["payload"].erase("missile_evades"); }},
        {"fractional kills", [](Json& j) { j["payload"]["kills"] = 1.5; }},
        {"kills as text", [](Json& j) { j["payload"]["kills"] = "5"; }},
        {"session as number", [](Json& j) { j["payload"]["session_id"] = 171; }},
        {"payload not an object", [](Json& j) { j["payload"] = Json::array(); }},
        {"not an object", [](Json& j) { j = Json::array(); }},
    };
    for (const auto& [label, edit] : cases) {
        // Each edit works on its own copy, so one case cannot spoil the next.
        Json value = good;
        edit(value);
        Candidate back;
        EXPECT_FALSE(decodeCandidate(value, back).ok()) << label;
    }
    Candidate back;
    // The unedited value still decodes, so the refusals above come from the edits and not from the
    // sample.
    EXPECT_TRUE(decodeCandidate(good, back).ok());
}

// The whole road from a file: the replay reader's evidence decodes like the in-memory one.
TEST(DecodeCandidate, FromAReplayFile) {
    auto dir = platform::makeTempDir(platform::tempRoot(), "cv-candidate-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    const std::string path = platform::joinPath(*dir, "battle.wrpl");
    testkit::ReplayBuilder b;
    // Session 0xab must come back as sixteen hexadecimal digits padded with zeros, and the start
    // time as 2026-12-15T22:00:00Z.
    b.setText("Raw_LevelSettings", kArcade).set("SessionID", 0xab).set("StartTime", 1797372000);
    b.results(Doc{}.encode());
    const Nanos start = seconds(1797372000);
    // The time given to the file is ten minutes after the start, inside the one-hour window that
    // readCandidate is asked to accept.
    ASSERT_TRUE(b.writeTo(path, start + seconds(600)).ok());
    auto e = readCandidate(path, start, start + seconds(3600));
    ASSERT_TRUE(e.ok()) << e.error().text();
    auto c = decodeCandidateFor(*e, "pilot");
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c->Payload.Started, "2026-12-15T22:00:00Z");
    EXPECT_EQ(c->Payload.Session, "00000000000000ab");
    // Encoding the same Doc again gives the same bytes, so this shows that the digest covers the
    // results section alone and not the header or packets before it.
    EXPECT_EQ(c->Payload.SHA, sha256Hex(Doc{}.encode()));
    EXPECT_TRUE(platform::removeTree(*dir).ok());
}

}  // namespace
}  // namespace cv::replay
