// The records of a member's history (built by buildHistory, member_history.h) and what it is
// built with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/evidence_kind.h"

namespace cv::history {

// What became of one kind of a battle's evidence.
enum class evidenceState {
    accepted,       // a receipt accepts exactly the stored body
    pending,        // stored or due, not yet accepted
    held,           // the files say it is held; see `held`
    notProduced,    // nothing stored yet (it may still come)
    notApplicable,  // this kind does not apply to this battle (or is switched off)
};
// "accepted", "pending", "held", "not_produced", "not_applicable".
std::string_view evidenceStateName(evidenceState state);

// A held status and its reason in the words of the activity view.
struct heldReason {
    std::string status;   // the stored status, e.g. "held_conflict"
    std::string line;     // the activity line that stands for it (stored English form)
    std::string English;  // the line as the window shows it in English
    std::string Greek;    // and in Greek
};

// One kind of one battle, in the evidence table's order.
struct kindRecord {
    std::string kind;   // the table's kind ("battles", "lineup", "flight", ...)
    std::string label;  // its activity label ("Battle", "Lineup", "Flight V1", ...)
    evidenceState state = evidenceState::notProduced;
    // accepted: the receipt
    std::optional<Nanos> receivedAt;  // when the receipt says it was received (when it says so)
    std::string siteStatus;           // the site's disposition of the accepted upload: "stored" or "duplicate"
    // pending: since when (the stored body's time, or the battle's record while nothing is
    // stored), and the attempts made and next retry where the files record them: the senders
    // keep both in memory for one run, so no file records them today and they stay unset
    std::optional<Nanos> pendingSince;
    int attempts = 0;
    std::optional<Nanos> nextRetry;
    // held (shared: most battles have none, and a long history holds many records)
    std::shared_ptr<const heldReason> held;
};

// The telemetry chunk the battle's flight came from.
enum class chunkState {
    none,     // no chunk is known for this battle
    present,  // its journals are still on disk
    retired,  // retention removed it and left a marker
};
// "none", "present", "retired".
std::string_view chunkStateName(chunkState state);

// One telemetry sample of a flight: the tick's time, altitude and true airspeed when it had them.
struct flightSample {
    Nanos at = 0;
    std::optional<double> altitude;  // metres
    std::optional<double> speed;     // km/h, true airspeed
};

// A HUD kill, loss or crash of the member, at the tick that first saw it.
struct hudMark {
    Nanos at = 0;
    std::string role;    // "kill", "loss" or "crash"
    std::string own;     // the member's aircraft as the HUD names it
    std::string target;  // the opponent's aircraft, empty when none
};

// What the page needs to draw one flight.
struct flightTrace {
    Nanos first = 0;  // the flight's first and last sample
    Nanos last = 0;
    std::vector<flightSample> samples;
    std::vector<hudMark> marks;
};

struct battleHistory {
    std::string session;   // 16 lowercase hexadecimal digits
    std::string record;    // the tracking file's name
    std::string state;     // the tracking state: "awaiting_results" or "held_conflict"
    Nanos start = 0;       // the battle's start
    std::string startUTC;  // as stored
    std::string mode;      // "air_arcade" or "air_realistic"
    std::string mission;   // the mission path
    std::string map;       // the map's name as the mission path gives it
    std::string result;    // "win", "loss" or "unknown"
    std::int64_t kills = 0;
    std::int64_t losses = 0;
    std::vector<std::string> lineup;  // the selected aircraft, when the lineup file is there
    std::vector<kindRecord> kinds;    // one per row of the evidence table, in table order
    chunkState telemetry = chunkState::none;
    std::string chunk;                  // the chunk's name, when one is known
    std::optional<flightTrace> flight;  // only while the flight's journals are on disk
    bool complete() const;              // every kind accepted or not applicable
};

struct scopeHistory {
    std::string folder;  // the scope folder, relative to the state folder
    std::string player;
    std::string build;
    Nanos cutoff = 0;
    std::vector<battleHistory> battles;  // newest first
};

// Battles, kills and losses of one local calendar day.
struct dayTotals {
    std::string day;  // "YYYY-MM-DD", local time
    std::int64_t battles = 0;
    std::int64_t kills = 0;
    std::int64_t losses = 0;
};

// A file the history could not read, with the reader's error. Nothing is guessed for it: a
// battle whose record does not read is left out, a kind whose file does not read is held with
// that error.
struct damagedFile {
    std::string path;  // relative to the state folder, with "/" between parts
    std::string error;
};

struct memberHistory {
    std::vector<std::string> kinds;    // the evidence table's kinds, in order
    std::vector<std::string> labels;   // and their labels
    std::vector<scopeHistory> scopes;  // by folder name
    std::vector<dayTotals> days;       // oldest first
    std::vector<damagedFile> damaged;  // by path
};

// The activity view's display of one stored line: the caller supplies the window's table, which
// lives above this layer.
struct lineWording {
    std::string English;
    std::string Greek;
};
using lineWordingFunction = std::function<lineWording(std::string_view line)>;

struct historyOptions {
    member::evidenceTable kinds;  // the product's evidence table, in its order
    lineWordingFunction wording;  // the window's texts for held lines
    bool flights = true;          // read the samples of battles whose journals are there
    bool replayCredit = false;    // the replay-credit sender is switched on
};

}  // namespace cv::history
