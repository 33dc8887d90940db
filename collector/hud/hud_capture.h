// The member's personal HUD events (kills, losses and crashes of the member's own aircraft) read
// from the game's HUD message log, the tracker that guards the log's integrity across polls, and
// the per-flight summary of the tracker's verdicts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "collector/hud/hud_expanded.h"
#include "collector/replay/candidate.h"

namespace cv::platform {
struct loopbackContext;
struct loopbackClient;
}  // namespace cv::platform

namespace cv::hud {

inline constexpr std::string_view kHUDPath = "/hudmsg?lastEvt=0&lastDmg=0";
// Limits of one observation run and of one poll.
inline constexpr std::size_t kHUDSeenLimit = 8192;      // ids remembered per run
inline constexpr std::size_t kHUDEntryLimit = 8192;     // entries per poll
inline constexpr std::size_t kHUDMessageLimit = 2048;   // bytes per message
inline constexpr std::size_t kHUDTickEvents = 16;       // personal events per tick
inline constexpr std::size_t kHUDLabelLimit = 96;       // bytes per aircraft or honor label
// Two ticks further apart than this start a new observation run.
inline constexpr Nanos kHUDRunGap = seconds(3);
// Parsing name of a tracker that is not the member's own: it matches nobody.
inline constexpr std::string_view kHUDDisabledPlayer = "historical-hud-pilot-disabled";

inline constexpr std::string_view kHUDKill = "kill";
inline constexpr std::string_view kHUDLoss = "loss";
inline constexpr std::string_view kHUDCrash = "crash";

// One entry of the answer's "damage" list.
struct hudDamage {
    std::optional<std::int64_t> ID;    // "id"
    std::string Msg;                   // "msg"
    std::optional<std::int64_t> Time;  // "time", seconds
};

// The game's answer to the HUD path. Unknown members are ignored.
struct hudResponse {
    std::optional<std::vector<hudDamage>> Damage;  // "damage"
    // "events" as compact JSON text; empty when the member is missing.
    std::string Events;
};

// The answer read leniently: nothing when a member named above has the wrong type or there is
// no "damage" list (null counts as none).
std::optional<hudResponse> hudResponseFromJson(Json value);
// GET of kHUDPath on the game's service through the loopback client; nothing when the read
// fails or the answer has no "damage" list.
std::optional<hudResponse> getHUD(const platform::loopbackContext& ctx, platform::loopbackClient& c,
                                  std::string_view base);

// One personal event ("personal_events" of a HUD record).
struct hudEvent {
    std::int64_t ID = 0;   // "id"
    std::string Role;      // "role": "kill", "loss" or "crash"
    std::string Own;       // "own_aircraft_hud_label"
    std::string Target;    // "opponent_aircraft_hud_label", left out when empty

    bool operator==(const hudEvent&) const = default;
};

// The tracker's verdict on one tick: the "hud" member of a version 1 journal line.
struct hudTick {
    std::string Status;              // "status"
    bool Gap = false;                // "id_gap", written only when true
    std::vector<hudEvent> Events;    // "personal_events", written only when not empty
    std::optional<expandedHUDTick> expanded;  // never written; the tick's expanded record

    bool operator==(const hudTick&) const = default;
};

struct hudUnitObservation {
    std::string Label;           // "hud_label"
    std::string UnitCandidate;   // "unit_id_candidate", left out when empty
    std::int64_t Kills = 0;      // "observed_kills"
    std::int64_t Losses = 0;     // "observed_losses"

    bool operator==(const hudUnitObservation&) const = default;
};

struct hudTargetObservation {
    std::string Label;       // "hud_label"
    std::int64_t Kills = 0;  // "observed_kills"

    bool operator==(const hudTargetObservation&) const = default;
};

// Summary of one flight's HUD records, attached to the flight link.
struct hudLink {
    std::string Status;                        // "status"
    std::int64_t Polls = 0;                    // "usable_polls"
    std::int64_t Missing = 0;                  // "missing_or_baseline_ticks"
    bool IDGap = false;                        // "id_gap", always written
    std::optional<std::int64_t> Kills;         // "observed_kills", null when absent
    std::optional<std::int64_t> Losses;        // "observed_losses", null when absent
    std::int64_t ReplayKills = 0;              // "replay_kills"
    std::int64_t ReplayLosses = 0;             // "replay_losses"
    std::vector<hudUnitObservation> Units;     // "aircraft_labels", sorted; left out when empty
    std::vector<hudTargetObservation> Targets; // "target_labels", sorted; left out when empty

    bool operator==(const hudLink&) const = default;
};

// A record with only the given status; its expanded record carries the same status.
hudTick hudTickStatus(std::string_view status);

// Follows the HUD log of one capture task across ticks. Observation runs begin and end with the
// map generation and with pauses; within a run the first usable poll is the baseline.
class hudTracker {
public:
    // `player` is the member's HUD name (tag, space, nickname, or the nickname alone).
    explicit hudTracker(std::string player, bool member = true);

    // The verdict on one tick whose status and generation are final; nothing for a tick without
    // generation. `answer` is absent when the HUD log was not fetched or the read failed.
    std::optional<hudTick> observe(const std::optional<hudResponse>& answer, Nanos at,
                                   std::optional<std::int64_t> generation);
    std::optional<hudTick> observe(const hudResponse* answer, Nanos at, std::optional<std::int64_t> generation);

    const std::string& player() const { return player_; }
    bool member() const { return member_; }

private:
    struct seenID {
        std::int64_t id;
        std::array<unsigned char, 32> digest;
        // The entry as recorded (its text in text_): a later poll that repeats it byte for byte
        // has the same digest, so only entries that differ are digested again.
        std::int64_t time;
        std::uint32_t offset;
        std::uint32_t size;
    };
    void reset();
    hudTick conflict();
    bool unchanged(const seenID& known, const hudDamage& entry) const;

    std::string player_;
    bool member_;
    std::optional<std::int64_t> gen_;
    Nanos at_ = 0;
    bool running_ = false;            // an observation run is open (gen_ set, at_ valid)
    bool hasSeen_ = false;            // the run had its baseline
    std::vector<seenID> seen_;        // sorted by id: new ids always come above the largest
    std::string text_;                // the recorded messages of seen_, end to end (at most 16 MiB)
    std::int64_t max_ = 0;
    bool held_ = false;
    bool expandedHeld_ = false;
    std::vector<const hudDamage*> order_;  // scratch, kept to avoid allocating per tick
};

// 'name (aircraft label)': the name and the label (views into the text), or nothing.
struct hudParticipantParts {
    std::string_view name;
    std::string_view label;
};
std::optional<hudParticipantParts> hudParticipant(std::string_view s);
// The squadron tag of `player` is compared exactly, the rest ignoring case.
bool hudPlayerMatches(std::string_view name, std::string_view player);
// "^-[A-Za-z0-9_]{1,16}-$"
bool memberHUDTag(std::string_view tag);
bool validHUDLabel(std::string_view s);
std::optional<hudEvent> parsePersonalHUDFor(std::int64_t id, std::string_view msg, std::string_view player);

// An absent record (null) is valid.
bool validHUDTick(const hudTick* tick);
inline bool validHUDTick(const std::optional<hudTick>& tick) { return validHUDTick(tick ? &*tick : nullptr); }

// One flight's HUD records in tick order (null for a tick without one) and the battle record
// whose kills and losses the link carries.
hudLink summarizeHUD(std::span<const hudTick* const> ticks, const replay::Payload& battle);

// JSON forms (compact, the system's writer conventions).
void writeHUDTick(JsonWriter& out, const hudTick& tick);
Result<std::string> hudTickJson(const hudTick& tick);
void writeHUDLink(JsonWriter& out, const hudLink& link);
Result<std::string> hudLinkJson(const hudLink& link, JsonEscaping escaping = JsonEscaping::html_safe);

// Strict decoding: unknown members and wrong types refused; members that are only written when
// set may be missing. Validity is a separate question (validHUDTick).
Status decodeHUDTick(const Json& value, hudTick& out);
Status decodeHUDLink(const Json& value, hudLink& out);

}  // namespace cv::hud
