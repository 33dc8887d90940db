// The member's own battle record, decoded from the results block of a finished replay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/text_match.h"
#include "collector/replay/replay.h"

namespace cv::replay {

// The battle record as sent to the site. Every member is always serialized.
struct Payload {
    std::string Session;                 // "session_id"
    std::string Player;                  // "player": the nickname as configured, not as the replay spells it
    std::string Started;                 // "started_at_utc"
    std::string Mission;                 // "mission_path"
    std::string Mode;                    // "mode_hint": "air_arcade" or "air_realistic"
    std::string Kind;                    // "battle_kind_hint": "matchmaking_candidate"
    std::string Result;                  // "result_hint": "win", "loss" or "unknown"
    std::int64_t Kills = 0;              // "kills"
    std::int64_t Losses = 0;             // "losses"
    std::int64_t Assists = 0;            // "assists"
    std::int64_t Score = 0;              // "score"
    std::optional<std::int64_t> Evades;  // "missile_evades", null when absent
    std::string SHA;                     // "replay_results_sha256"

    bool operator==(const Payload&) const = default;
};

// A Payload with the replay's AI-kill figures, as the tracking ledger and the delivery journal
// store it.
struct Candidate {
    cv::replay::Payload Payload;        // "payload"
    std::optional<std::int64_t> AI;     // "ai_kills_replay"
    std::optional<std::int64_t> Total;  // "combined_air_kills_candidate": Kills + AI

    bool operator==(const Candidate&) const = default;
};

// "^gamedata/missions/[a-zA-Z0-9_/-]+\.blk$"
const WholeTextPattern& missionRE();
// "^[0-9]+$"
const WholeTextPattern& digits();

// Decides whether a replay is the member's own first-part air battle and extracts the record.
// Pure: reads only the evidence. Errors are the plain texts "unsupported mission or historical
// session", "unsupported mode", "unsupported FAT", "invalid FAT", "duplicate field",
// "missing author", "author mismatch", "matchmaking mismatch", "unclassified",
// "unrecognized result status", "invalid scoreboard".
Result<Candidate> decodeCandidateFor(const Evidence& evidence, std::string_view nickname);

// Compact JSON, members in declared order, absent optionals as null. The stored form uses the
// default (HTML-safe) escaping; these bytes are what the ledger digests.
std::string payloadJson(const Payload& payload, JsonEscaping escaping = JsonEscaping::html_safe);
std::string candidateJson(const Candidate& candidate, JsonEscaping escaping = JsonEscaping::html_safe);
// Writes the record as one value into a writer that is building a larger document.
void writePayload(JsonWriter& out, const Payload& payload);
void writeCandidate(JsonWriter& out, const Candidate& candidate);

// Strict decoding of a stored record: every member present, of its type, no other member.
// Optional integers must be present and may be null.
Status decodePayload(const Json& value, Payload& out);
Status decodeCandidate(const Json& value, Candidate& out);

}  // namespace cv::replay
