// The game's HUD message log as read leniently, and the tracker that guards the log's integrity
// across polls and turns each tick into the member's personal events (kills, losses and crashes
// of the member's own aircraft) and the tick's expanded record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "collector/hud/hud_expanded.h"
#include "collector/hud/hud_message.h"

namespace cv::hud {

// Limits of one observation run and of one poll.
inline constexpr std::size_t kHUDSeenLimit = 8192;      // ids remembered per run
inline constexpr std::size_t kHUDEntryLimit = 8192;     // entries per poll
inline constexpr std::size_t kHUDMessageLimit = 2048;   // bytes per message
inline constexpr std::size_t kHUDTickEvents = 16;       // personal events per tick
// Two ticks further apart than this start a new observation run.
inline constexpr Nanos kHUDRunGap = seconds(3);
// Parsing name of a tracker that is not the member's own: it matches nobody.
inline constexpr std::string_view kHUDDisabledPlayer = "historical-hud-pilot-disabled";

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

// The tracker's verdict on one tick: the "hud" member of a version 1 journal line.
struct hudTick {
    std::string Status;              // "status"
    bool Gap = false;                // "id_gap", written only when true
    std::vector<hudEvent> Events;    // "personal_events", written only when not empty
    std::optional<expandedHUDTick> expanded;  // never written; the tick's expanded record

    bool operator==(const hudTick&) const = default;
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

}  // namespace cv::hud
