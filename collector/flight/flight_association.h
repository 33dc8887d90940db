// Linking tracked battles to recorded flights: for each battle awaiting results, at most one
// anchored flight segment inside the battle's window, flown only in aircraft of the member's
// selected lineup, summarised as a link record; otherwise a held status that says why not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "collector/flight/flight_v2.h"
#include "collector/hud/hud_summary.h"
#include "collector/member/companion_scope.h"
#include "collector/replay/replay.h"

namespace cv::flight {

inline constexpr std::string_view kLinkUnmatched = "held_unmatched";
inline constexpr std::string_view kLinkReplayConflict = "held_replay_conflict";
inline constexpr std::string_view kLinkAmbiguousReplay = "held_ambiguous_replay";
inline constexpr std::string_view kLinkAmbiguousMap = "held_ambiguous_map";
inline constexpr std::string_view kLinkResumedMap = "held_resumed_map";
inline constexpr std::string_view kLinkOverlappingJournals = "held_overlapping_journals";
inline constexpr std::string_view kLinkMissingBoundary = "held_missing_boundary";
inline constexpr std::string_view kLinkCrossesReplayBound = "held_crosses_replay_bound";
inline constexpr std::string_view kLinkLineupMismatch = "held_lineup_mismatch";
inline constexpr std::string_view kLinkInsufficientSamples = "held_insufficient_samples";
inline constexpr std::string_view kLinkCandidate = "provisional_local_candidate";
inline constexpr std::string_view kLinkMissingOrChangedReplay = "held_missing_or_changed_replay";
inline constexpr std::string_view kLinkIdentityMismatch = "held_identity_mismatch";
inline constexpr std::string_view kLinkRollingEvidence = "held_rolling_evidence";

// A flight must start at most this long after its battle; a replay starting at most this long
// before another makes the later one ambiguous.
inline constexpr Nanos kLinkStartWindow = seconds(30);
inline constexpr Nanos kLinkReplayWindow = seconds(60);
inline constexpr Nanos kLinkChainGap = seconds(3);
inline constexpr std::size_t kLinkJournalLimit = 32;

inline constexpr std::string_view kFlightTicksV1 = "flight-ticks-v1";
inline constexpr std::string_view kFlightTicksV2 = "flight-ticks-v2";

// One aircraft flown in a linked flight.
struct flightLinkUnit {
    std::string Unit;          // "unit_id"
    std::int64_t Samples = 0;  // "samples"
    double MaxTAS = 0;         // "max_true_airspeed_kmh"
    double MaxAltitude = 0;    // "max_altitude_m"
    double MaxMach = 0;        // "max_mach"
    bool operator==(const flightLinkUnit&) const = default;
};

struct flightV2Metric {
    std::int64_t Valid = 0;     // "valid_samples"
    std::optional<double> Min;  // "observed_min"
    std::optional<double> Max;  // "observed_max"
    double Covered = 0;         // "covered_sample_seconds"
    bool operator==(const flightV2Metric&) const = default;
};

// The six metric names, each present for every aircraft.
inline constexpr std::string_view kMetricTAS = "true_airspeed_kmh";
inline constexpr std::string_view kMetricAltitude = "altitude_m";
inline constexpr std::string_view kMetricMach = "mach";
inline constexpr std::string_view kMetricIAS = "indicated_airspeed_kmh";
inline constexpr std::string_view kMetricNy = "normal_load_factor";
inline constexpr std::string_view kMetricVy = "vertical_speed_ms";

struct flightV2Unit {
    std::string Unit;                               // "unit_id"
    std::int64_t Identified = 0;                    // "identified_state_ticks"
    std::map<std::string, flightV2Metric> Metrics;  // "metrics"
    bool operator==(const flightV2Unit&) const = default;
};

// The link of one battle; its serialised members are also the version 1 flight body.
struct flightCandidateLink {
    std::string Session;                     // "session_id"
    std::string BaseHash;                    // "base_results_sha256"
    std::string Status;                      // "status"
    std::string CaptureHash;                 // "capture_sha256", left out when empty
    std::optional<std::int64_t> Generation;  // "map_generation", left out when absent
    std::optional<Nanos> Start;              // "first_sample_utc", left out when absent
    std::optional<Nanos> End;                // "last_sample_utc", left out when absent
    std::int64_t Valid = 0;                  // "valid_samples"
    std::int64_t Ticks = 0;                  // "capture_ticks"
    double Covered = 0;                      // "covered_sample_seconds"
    std::vector<flightLinkUnit> Units;       // "aircraft", left out when empty
    std::optional<hud::hudLink> HUD;         // "hud", left out when absent
    bool Official = false;                   // "official_verified"
    bool Ranking = false;                    // "ranking_eligible"

    // Not serialised.
    bool closed = false;
    std::vector<flightV2Unit> v2;
    std::optional<hud::expandedHUDLink> hudExpanded;
    std::string player;
    std::string mode;

    bool operator==(const flightCandidateLink&) const = default;
};

// The serialised members of a link, written into an object the caller has begun.
void writeFlightLinkMembers(JsonWriter& out, const flightCandidateLink& link);
// The link as one compact JSON object.
Result<std::string> flightLinkJson(const flightCandidateLink& link, JsonEscaping escaping = JsonEscaping::html_safe);
// Strict reading of the serialised members from `object`; finish() is left to the caller, who
// may read more members of the same object.
void readFlightLinkMembers(StrictObject& object, flightCandidateLink& out, std::optional<Error>& fault);

void writeFlightV2Unit(JsonWriter& out, const flightV2Unit& unit);
Status decodeFlightV2Unit(const Json& value, flightV2Unit& out);

// Links one battle. `e` is its replay evidence (null when none was found), `all` every replay of
// the same scan, `segments` the candidate flight segments, `player` the member's nickname.
flightCandidateLink linkFlightCandidateFor(const replay::Evidence* e, std::span<const replay::Evidence> all,
                                           std::span<const flightSegment> segments, std::string_view player);

// How a scope's links are collected. `scan`, when given, is the Replays folder's scan at `now`
// (one serves both versions); without it the folder is scanned here. `settling`, when given with
// the version 1 links of a ledger that keeps settled battles, brings back the settled battles
// whose inputs changed and settles those whose held link is final (settled_links.h).
// `candidatesOnly` leaves the held links out: the senders use linked flights alone, and a long
// history's held links would otherwise be held at once.
struct heldFlightChain;
struct linkCollection {
    const replay::DetailedScan* scan = nullptr;
    const heldFlightChain* settling = nullptr;
    bool candidatesOnly = false;
};

// One link per tracked battle awaiting results, sorted by session id. Collection-wide faults
// (journals, pairs, seals, the replay scan, the ledger, "too many flight journals") are errors.
Result<std::vector<flightCandidateLink>> collectFlightLinks(const member::companionScope& scope,
                                                            const std::string& replayDir, Nanos now, bool v2,
                                                            const linkCollection& how = {});

// Version 2 statistics of a flight's ticks, one entry per aircraft, sorted by unit id.
std::vector<flightV2Unit> summarizeFlightV2(std::span<const flightTick> ticks);

}  // namespace cv::flight
