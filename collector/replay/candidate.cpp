/*
 * Turns the evidence of one finished replay into the member's battle record and moves that record
 * to and from JSON. decodeCandidateFor settles the mode from the mission path before it parses the
 * results block with parseFAT. It then has to find the author twice in the tree, as a "player"
 * block under the root and as an "__int_" block, and both must carry the given nickname. Only
 * after that are the result and the counters read, so a refusal yields no partial record. The
 * writers and the strict decoders at the end share one set of member names and have to change
 * together.
 */
#include "collector/replay/candidate.h"

#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "collector/replay/fat.h"

namespace cv::replay {

namespace {

constexpr std::string_view kArcadePrefix = "gamedata/missions/cta/planes/arcade/";
constexpr std::string_view kRealisticPrefix = "gamedata/missions/cta/planes/historical/";

using fieldMap = std::map<std::string_view, const pairValue*>;

// The parameters of one block by name; a repeated name is refused.
bool collectFields(const block& b, fieldMap& out) {
    // The keys are views and the values are pointers into b, so a map is usable only while the
    // parsed tree stays alive and unmodified. After a refusal the map is left partly filled.
    out.clear();
    for (const pair& p : b.params) {
        if (!out.emplace(p.name, &p.value).second) return false;
    }
    return true;
}

const std::string* textOf(const fieldMap& fields, std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end()) return nullptr;
    return std::get_if<std::string>(it->second);
}

// Null covers both an absent field and one of another type; callers cannot tell the two apart.
const std::int32_t* integerOf(const fieldMap& fields, std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end()) return nullptr;
    return std::get_if<std::int32_t>(it->second);
}

// Absent, non-integer and negative values all become an empty optional, while 0 stays a real
// count. The result is widened to 64 bits for the record.
std::optional<std::int64_t> countOf(const fieldMap& fields, std::string_view name) {
    const std::int32_t* v = integerOf(fields, name);
    if (v == nullptr || *v < 0) return std::nullopt;
    return *v;
}

}  // namespace

const WholeTextPattern& missionRE() {
    static const WholeTextPattern pattern("^gamedata/missions/[a-zA-Z0-9_/-]+\\.blk$");
    return pattern;
}

const WholeTextPattern& digits() {
    static const WholeTextPattern pattern("^[0-9]+$");
    return pattern;
}

Result<Candidate> decodeCandidateFor(const Evidence& evidence, std::string_view nickname) {
    const Header& header = evidence.Header;
    // Part 0 and the path pattern are checked first because they need nothing but the header; the
    // results block is not parsed for a replay that fails here.
    if (header.Part != 0 || !missionRE().matches(header.MissionPath)) {
        return Error("unsupported mission or historical session");
    }
    std::string mode;
    if (header.MissionPath.starts_with(kArcadePrefix)) {
        mode = "air_arcade";
    } else if (header.MissionPath.starts_with(kRealisticPrefix)) {
        mode = "air_realistic";
    } else {
        return Error("unsupported mode");
    }

    auto tree = parseFAT(evidence.Results);
    if (!tree.ok()) return tree.error();
    const std::vector<block>& blocks = tree.value();

    fieldMap root;
    // Index 0 is the root and exists, since the reader refuses a document with no blocks.
    if (!collectFields(blocks[0], root)) return Error("duplicate field");
    const std::string* author = textOf(root, "authorUserId");
    if (author == nullptr || !digits().matches(*author)) return Error("missing author");

    fieldMap own;
    int ownCount = 0;
    fieldMap fields;
    // Children are indexes into the flat block list. Only direct children of the root count here,
    // so a "player" block nested deeper is ignored.
    for (std::size_t child : blocks[0].children) {
        const block& b = blocks[child];
        if (b.name != "player") continue;
        if (!collectFields(b, fields)) return Error("duplicate field");
        const std::string* userId = textOf(fields, "userId");
        const std::string* name = textOf(fields, "name");
        if (userId != nullptr && *userId == *author && name != nullptr && equalFold(*name, nickname)) {
            ++ownCount;
            // Copying the map copies views and pointers, not texts; fields is then reused for the
            // next block while own keeps pointing at the matched one.
            own = fields;
        }
    }
    // No match and two matches are refused alike, so the counters below cannot come from an
    // ambiguous block.
    if (ownCount != 1) return Error("author mismatch");

    // With author "123" the name sought is "__int_123". Unlike the player search, this one walks
    // every block at any depth, and a block of that name with another nickname ends the decoding
    // at once.
    const std::string classified = "__int_" + *author;
    int classifiedCount = 0;
    for (const block& b : blocks) {
        if (b.name != classified) continue;
        if (!collectFields(b, fields)) return Error("matchmaking mismatch");
        const std::string* name = textOf(fields, "name");
        if (name == nullptr || !equalFold(*name, nickname)) return Error("matchmaking mismatch");
        ++classifiedCount;
    }
    if (classifiedCount != 1) return Error("unclassified");

    std::string result;
    auto status = root.find("status");
    // A missing status, one whose type the reader keeps without a value, and an empty text all
    // give "unknown"; any other text or an integer is an error.
    if (status == root.end() || std::holds_alternative<std::monostate>(*status->second)) {
        result = "unknown";
    } else if (const auto* text = std::get_if<std::string>(status->second)) {
        if (*text == "success") {
            result = "win";
        } else if (*text == "fail") {
            result = "loss";
        } else if (text->empty()) {
            result = "unknown";
        } else {
            return Error("unrecognized result status");
        }
    } else {
        return Error("unrecognized result status");
    }

    auto kills = countOf(own, "kills");
    auto deaths = countOf(own, "deaths");
    auto assists = countOf(own, "assists");
    auto score = countOf(own, "score");
    // These four counts are mandatory. The AI kills and missile evades may be absent and then stay
    // empty in the record.
    if (!kills || !deaths || !assists || !score) return Error("invalid scoreboard");

    Candidate out;
    out.AI = countOf(own, "aiKills");
    // Both terms come from 32-bit values, so the 64-bit sum cannot overflow: 3 kills and 5 AI
    // kills give 8. Without an AI figure the total stays empty instead of repeating the kills.
    if (out.AI) out.Total = *kills + *out.AI;

    Payload& p = out.Payload;
    p.Session = header.SessionID;
    p.Player = std::string(nickname);
    p.Started = header.StartUTC;
    p.Mission = header.MissionPath;
    p.Mode = mode;
    p.Kind = "matchmaking_candidate";
    p.Result = result;
    p.Kills = *kills;
    p.Losses = *deaths;
    p.Assists = *assists;
    p.Score = *score;
    p.Evades = countOf(own, "missileEvades");
    p.SHA = evidence.ResultsSHA;
    return out;
}

void writePayload(JsonWriter& out, const Payload& p) {
    // A member added, renamed or retyped here needs the same change in decodePayload, because the
    // strict reader refuses both missing and extra members.
    out.beginObject()
        .member("session_id", p.Session)
        .member("player", p.Player)
        .member("started_at_utc", p.Started)
        .member("mission_path", p.Mission)
        .member("mode_hint", p.Mode)
        .member("battle_kind_hint", p.Kind)
        .member("result_hint", p.Result)
        .member("kills", p.Kills)
        .member("losses", p.Losses)
        .member("assists", p.Assists)
        .member("score", p.Score)
        .member("missile_evades", p.Evades)
        .member("replay_results_sha256", p.SHA)
        .endObject();
}

void writeCandidate(JsonWriter& out, const Candidate& c) {
    out.beginObject().key("payload");
    writePayload(out, c.Payload);
    out.member("ai_kills_replay", c.AI).member("combined_air_kills_candidate", c.Total).endObject();
}

std::string payloadJson(const Payload& payload, JsonEscaping escaping) {
    JsonWriter out(escaping);
    writePayload(out, payload);
    return out.text();
}

std::string candidateJson(const Candidate& candidate, JsonEscaping escaping) {
    JsonWriter out(escaping);
    writeCandidate(out, candidate);
    return out.text();
}

Status decodePayload(const Json& value, Payload& out) {
    StrictObject obj(value);
    Payload p;
    p.Session = obj.text("session_id");
    p.Player = obj.text("player");
    p.Started = obj.text("started_at_utc");
    p.Mission = obj.text("mission_path");
    p.Mode = obj.text("mode_hint");
    p.Kind = obj.text("battle_kind_hint");
    p.Result = obj.text("result_hint");
    p.Kills = obj.integer("kills");
    p.Losses = obj.integer("losses");
    p.Assists = obj.integer("assists");
    p.Score = obj.integer("score");
    p.Evades = obj.optionalInteger("missile_evades");
    p.SHA = obj.text("replay_results_sha256");
    CV_TRY(obj.finish());
    // Assigned only once finish has passed, so a failed decode leaves the caller's record as it
    // was.
    out = std::move(p);
    return okStatus();
}

Status decodeCandidate(const Json& value, Candidate& out) {
    StrictObject obj(value);
    Candidate c;
    const Json& payload = obj.object("payload");
    c.AI = obj.optionalInteger("ai_kills_replay");
    c.Total = obj.optionalInteger("combined_air_kills_candidate");
    // The outer object is settled before the nested payload is decoded, so a fault in the outer
    // members is reported first.
    CV_TRY(obj.finish());
    CV_TRY(decodePayload(payload, c.Payload));
    out = std::move(c);
    return okStatus();
}

}  // namespace cv::replay
