// One telemetry tick and the two journal line forms it is stored in: the version 1 line (the tick
// with its HUD record) and the version 2 line (the tick without it, the optional metrics and the
// expanded HUD record). The encoders give the exact bytes the journals hold; the decoders read
// them back strictly, or plainly for the comparison of a journal pair.
#pragma once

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
#include "collector/hud/hud_summary.h"

namespace cv::flight {

// Tick statuses.
inline constexpr std::string_view kTickUnavailable = "unavailable";
inline constexpr std::string_view kTickMapInactive = "map_inactive";
inline constexpr std::string_view kTickMapChanged = "map_changed_or_unavailable";
inline constexpr std::string_view kTickInvalidAirState = "invalid_air_state";
inline constexpr std::string_view kTickIncompleteMetrics = "incomplete_or_invalid_metrics";
inline constexpr std::string_view kTickObserved = "observed";

// Plausibility ranges, bounds inclusive.
struct flightRange {
    double low;
    double high;
};
inline constexpr flightRange kTrueAirspeedRange{0, 10000};  // km/h
inline constexpr flightRange kAltitudeRange{-1000, 100000}; // m
inline constexpr flightRange kMachRange{0, 20};
inline constexpr flightRange kIndicatedAirspeedRange{0, 10000};  // km/h
inline constexpr flightRange kNormalLoadRange{-50, 50};          // g
inline constexpr flightRange kVerticalSpeedRange{-3000, 3000};   // m/s
// A finite value within the range (NaN and infinities never are).
bool inFlightRange(double value, flightRange range);

// The optional metrics of the version 2 journal ("optional_metrics", all three always written).
struct flightV2Values {
    std::optional<double> IAS;  // "indicated_airspeed_kmh"
    std::optional<double> Ny;   // "normal_load_factor"
    std::optional<double> Vy;   // "vertical_speed_ms"

    // All absent unless the tick is "observed"; then each present value finite and in range.
    bool valid(std::string_view status) const;
    bool operator==(const flightV2Values&) const = default;
};

struct flightTick {
    Nanos At = 0;                           // "at_utc", RFC 3339 UTC
    std::string Status;                     // "status"
    std::optional<std::int64_t> Generation; // "map_generation", only when present
    std::string Unit;                       // "unit_id", only when not empty
    std::optional<double> TAS;              // "true_airspeed_kmh", only when present
    std::optional<double> Alt;              // "altitude_m", only when present
    std::optional<double> Mach;             // "mach", only when present
    std::optional<hud::hudTick> HUD;        // "hud", only when present
    flightV2Values extra;                   // never written in a version 1 line
    std::optional<hud::expandedHUDTick> hudExpanded;  // never written in a version 1 line

    bool operator==(const flightTick&) const = default;
};

// A version 2 journal line: the tick's own members at top level (never "hud"), then
// "telemetry_version", "optional_metrics" and, when present, "expanded_hud".
struct flightV2JournalTick {
    flightTick Tick;  // decoding also fills Tick.extra and Tick.hudExpanded from the two below
    std::int64_t Version = 0;                          // "telemetry_version"
    flightV2Values Values;                             // "optional_metrics"
    std::optional<hud::expandedHUDTick> ExpandedHUD;   // "expanded_hud"
    bool HasHUD = false;  // the line carried a non-null "hud" (which a version 2 line must not)
};

// Encoders, no newline. The version 1 line with "hud" when the tick has one:
Result<std::string> flightTickLine(const flightTick& tick);
// The members of a version 1 line without "hud" (what a journal pair must agree on):
Result<std::string> flightTickPartJson(const flightTick& tick);
// The version 2 core: tick part, "telemetry_version" 2 and "optional_metrics" from tick.extra.
Result<std::string> flightV2CoreLine(const flightTick& tick);
// The version 2 line: the core, then "expanded_hud" when `expanded` is not null.
Result<std::string> flightV2Line(const flightTick& tick, const hud::expandedHUDTick* expanded);
// The same from a core line already built, without serialising the tick again.
Result<std::string> flightV2LineFromCore(std::string_view core, const hud::expandedHUDTick& expanded);
// A decoded version 2 line written back (its Version and Values as they are, never "hud").
Result<std::string> flightV2JournalTickJson(const flightV2JournalTick& line);

// Writers into a larger document.
void writeFlightTick(JsonWriter& out, const flightTick& tick, bool withHUD);
void writeFlightV2Values(JsonWriter& out, const flightV2Values& values);

// Strict decoding of one parsed line: unknown members and wrong types refused, "at_utc" and
// "status" required (and "telemetry_version" and "optional_metrics" in version 2).
Status decodeFlightTick(const Json& value, flightTick& out);
// A non-null "hud" is decoded strictly into Tick.HUD and sets HasHUD; "expanded_hud" is read
// with hud::readExpandedHUDTick, so it never fails the line.
Status decodeFlightV2JournalTick(const Json& value, flightV2JournalTick& out);
// Plain decoding for the pair check: members neither record knows are ignored, the known ones
// must have their types.
Status decodeFlightTickPlain(const Json& value, flightTick& out);
Status decodeFlightV2JournalTickPlain(const Json& value, flightV2JournalTick& out);

// Summaries over a flight's ticks (the HUD record of each, or the expanded record of each).
hud::hudLink summarizeHUD(std::span<const flightTick> ticks, const replay::Payload& battle);
hud::expandedHUDLink summarizeExpandedHUD(std::span<const flightTick> ticks);

}  // namespace cv::flight
