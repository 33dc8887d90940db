// The collector's client of the game's local web service: one sample of the game's state (a tick)
// taken between two reads of the map, classified with a status, with the HUD tracker's verdict on
// the HUD message log fetched in the same sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "collector/flight/flight_tick.h"
#include "collector/hud/hud_capture.h"
#include "collector/platform/loopback_http.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::flight {

// The game's own service; fixed, not a setting.
inline constexpr std::string_view kFlightLocalBase = "http://127.0.0.1:8111";
inline constexpr std::string_view kFlightMapPath = "/map_info.json";
inline constexpr std::string_view kFlightIndicatorsPath = "/indicators";
inline constexpr std::string_view kFlightStatePath = "/state";
inline constexpr std::string_view kDummyPlane = "dummy_plane";

// "/map_info.json". Absent differs from false and from zero.
struct flightMap {
    std::optional<bool> Valid;               // "valid"
    std::optional<std::int64_t> Generation;  // "map_generation"
};

// "/indicators": what the member is in.
struct flightIndicator {
    bool Valid = false;  // "valid"
    std::string Army;    // "army"; only "air" is flying
    std::string Unit;    // "type", the vehicle's unit id
};

// "/state": the aircraft's flight values, under the game's labels with units. Absent differs
// from zero.
struct flightState {
    bool Valid = false;          // "valid", strict
    std::optional<double> TAS;   // "TAS, km/h", strict
    std::optional<double> Alt;   // "H, m", strict
    std::optional<double> Mach;  // "M", strict
    std::optional<double> IAS;   // "IAS, km/h", lenient
    std::optional<double> Ny;    // "Ny", lenient
    std::optional<double> Vy;    // "Vy, m/s", lenient
};

// Readers of the game's answers: unknown members ignored, a member of the wrong type fails the
// read (for the state only its strict members do; a lenient one is then just absent). A JSON null
// leaves a member absent.
bool readFlightMap(const nlohmann::json& value, flightMap& out);
bool readFlightIndicator(const nlohmann::json& value, flightIndicator& out);
bool readFlightState(const nlohmann::json& value, flightState& out);

using flightLocalClient = platform::loopbackClient;

// A client for the local service: 800 ms per request as a whole, its own connections kept alive
// between ticks, no proxy, no redirects followed. Safe to use from several threads.
platform::loopbackClientPtr newFlightLocalClient();

// GET base + path. True only when the request succeeded with status exactly 200, the body is at
// most 262,144 bytes and the whole of it decodes into `out`. Every failure is silent.
bool flightGET(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
               flightMap& out);
bool flightGET(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
               flightIndicator& out);
bool flightGET(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
               flightState& out);

// True when the value is present and within [low, high] (finite; NaN and infinities never are).
bool flightValue(const std::optional<double>& value, double low, double high);
// The value when present and within [low, high], else absent.
std::optional<double> optionalFlightValue(const std::optional<double>& value, double low, double high);

// "^[a-z0-9_][a-z0-9_-]{0,127}$", the one unit id rule of the replay's lineups.
using replay::unitIDPattern;
// The same rule without the regular expression engine (it runs on every tick).
bool validUnitID(std::string_view unit);

// A base URL for the capture given by an operator: "http://HOST[:PORT]" with HOST one of
// 127.0.0.0/8 (four decimal octets), "localhost" or "[::1]", PORT 1 to 65535, nothing after it
// (the capture appends its own paths). Tools refuse every other address.
bool loopbackBaseURL(std::string_view url);

// Takes one tick at instant `at` (nanoseconds since 1970 UTC) into `t`. `h` is the HUD tracker, or
// null: then the HUD log is not fetched and `t.HUD` stays absent. `ctx` carries the journal's
// deadline and the stop request; every read ends at the earlier of it and the request limit.
void captureFlightAndHUD(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, Nanos at,
                         hud::hudTracker* h, flightTick& t);

}  // namespace cv::flight
