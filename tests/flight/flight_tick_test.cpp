// The journal line forms of a tick: exact bytes, round trips and strict reading.
#include "collector/flight/flight_tick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/rfc3339.h"

namespace cv::flight {
namespace {

// A literal that does not parse is recorded as a failure and read as 0, so the calling test goes
// on without dereferencing a failed result.
Nanos at(const char* text) {
    auto t = parseRfc3339(text);
    EXPECT_TRUE(t.ok()) << text;
    return t.ok() ? *t : 0;
}

// For literals that must be good JSON. On a refusal the failure message shows the text and the
// caller gets a default Json value. Tests in which the parser itself must refuse call
// parseStrictJson() directly.
Json parse(const std::string& text) {
    auto value = parseStrictJson(text, 1 << 20);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : Json();
}

// Unwraps a writer's result for comparison. A failed write is reported with its error and becomes
// an empty string, which then also differs from the expected bytes. The inner check keeps error()
// from being called on a good result.
std::string text(const Result<std::string>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : std::string();
}

// The tick behind the three constants below, whose bytes must change along with it. It carries
// both HUD forms with different event ids, 41 in the plain one and 40 in the expanded one, so a
// writer that took the wrong form would show.
flightTick observedTick() {
    flightTick t;
    t.At = at("2026-12-20T10:00:01.5Z");
    t.Status = "observed";
    t.Generation = 7;
    t.Unit = "so_4050_vautour_2a_iaf";
    t.TAS = 512.25;
    t.Alt = 1500;
    t.Mach = 0.42;
    // In order, these are written as indicated_airspeed_kmh, normal_load_factor and
    // vertical_speed_ms. The middle one stays empty to show that version 2 writes null for it.
    t.extra = {480.5, std::nullopt, -12};
    hud::hudTick h = hud::hudTickStatus("observed");
    h.Gap = true;
    h.Events = {{41, "kill", "Vautour IIA", "MiG-17 <F>"}};
    t.HUD = h;
    hud::expandedHUDTick e = hud::expandedHUDStatus("observed");
    e.Gap = true;
    e.Events = {{40, "dealt_severe_damage_messages", "Vautour IIA", "MiG-17 <F>", ""}};
    t.hudExpanded = e;
    // The expanded form is stored a second time inside HUD. The version 1 line must show no trace
    // of it, and RoundTrips has to clear both places.
    t.HUD->expanded = e;
    return t;
}

const std::string kObservedV1 =
    R"({"at_utc":"2026-12-20T10:00:01.5Z","status":"observed","map_generation":7,"unit_id":"so_4050_vautour_2a_iaf",)"
    R"("true_airspeed_kmh":512.25,"altitude_m":1500,"mach":0.42,"hud":{"status":"observed","id_gap":true,)"
    R"("personal_events":[{"id":41,"role":"kill","own_aircraft_hud_label":"Vautour IIA",)"
    R"("opponent_aircraft_hud_label":"MiG-17 \u003cF\u003e"}]}})";
// The core is a complete line without either HUD form: the members shared with version 1, then the
// version number, then the metrics with null for the missing one.
const std::string kObservedCore =
    R"({"at_utc":"2026-12-20T10:00:01.5Z","status":"observed","map_generation":7,"unit_id":"so_4050_vautour_2a_iaf",)"
    R"("true_airspeed_kmh":512.25,"altitude_m":1500,"mach":0.42,"telemetry_version":2,)"
    R"("optional_metrics":{"indicated_airspeed_kmh":480.5,"normal_load_factor":null,"vertical_speed_ms":-12}})";
// Cuts off the core's closing brace and continues with the expanded HUD. Constants of one file are
// initialised in the order they are written, so this one must stay below kObservedCore. The empty
// fifth field of the event has no member in these bytes.
const std::string kObservedV2 =
    kObservedCore.substr(0, kObservedCore.size() - 1) +
    R"(,"expanded_hud":{"status":"observed","id_gap":true,"messages":[{"id":40,)"
    R"("category":"dealt_severe_damage_messages","own_aircraft_hud_label":"Vautour IIA",)"
    R"("target_aircraft_hud_label":"MiG-17 \u003cF\u003e"}]}})";

TEST(FlightTickLines, ExactBytes) {
    const flightTick t = observedTick();
    EXPECT_EQ(text(flightTickLine(t)), kObservedV1);
    // The part form holds what both versions share, without HUD, version number or metrics.
    // RoundTrips relies on that to compare a version 1 tick with a version 2 tick.
    EXPECT_EQ(text(flightTickPartJson(t)),
              R"({"at_utc":"2026-12-20T10:00:01.5Z","status":"observed","map_generation":7,)"
              R"("unit_id":"so_4050_vautour_2a_iaf","true_airspeed_kmh":512.25,"altitude_m":1500,"mach":0.42})");
    EXPECT_EQ(text(flightV2CoreLine(t)), kObservedCore);
    // There are two ways to the same line: from the whole tick, or by extending a core line that
    // is already written. They must agree byte for byte.
    EXPECT_EQ(text(flightV2Line(t, &*t.hudExpanded)), kObservedV2);
    EXPECT_EQ(text(flightV2LineFromCore(kObservedCore, *t.hudExpanded)), kObservedV2);

    // Presence, not value, decides: a present zero is written; absent members are left out.
    flightTick zero;
    zero.At = at("2026-12-20T10:00:00Z");
    zero.Status = "observed";
    zero.Generation = 0;
    zero.Unit = "yak-3";
    zero.TAS = 0;
    zero.Alt = -1000;
    zero.Mach = 0;
    EXPECT_EQ(text(flightTickLine(zero)),
              R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":0,"unit_id":"yak-3",)"
              R"("true_airspeed_kmh":0,"altitude_m":-1000,"mach":0})");

    flightTick missing;
    // The last digit is one nanosecond. The fraction is as long as it needs to be: nine digits
    // here, one for .5 and none for a whole second.
    missing.At = at("2026-12-20T10:00:03.000000001Z");
    missing.Status = "unavailable";
    EXPECT_EQ(text(flightTickLine(missing)), R"({"at_utc":"2026-12-20T10:00:03.000000001Z","status":"unavailable"})");
    // Version 1 drops absent members, but version 2 names the three metrics even when the tick has
    // none of them.
    EXPECT_EQ(text(flightV2CoreLine(missing)),
              R"({"at_utc":"2026-12-20T10:00:03.000000001Z","status":"unavailable","telemetry_version":2,)"
              R"("optional_metrics":{"indicated_airspeed_kmh":null,"normal_load_factor":null,"vertical_speed_ms":null}})");
    const hud::expandedHUDTick held = hud::expandedHUDStatus("held_conflict");
    // A generation without unit or measurements shows that members are written independently of
    // each other. A HUD record with neither gap nor events shrinks to its status.
    missing.Generation = 8;
    missing.Status = "invalid_air_state";
    missing.HUD = hud::hudTickStatus("held_conflict");
    EXPECT_EQ(text(flightTickLine(missing)),
              R"({"at_utc":"2026-12-20T10:00:03.000000001Z","status":"invalid_air_state","map_generation":8,)"
              R"("hud":{"status":"held_conflict"}})");
    // The tick has a plain HUD record here as well, yet the version 2 line shows only the expanded
    // one passed as second argument.
    EXPECT_EQ(text(flightV2Line(missing, &held)),
              R"({"at_utc":"2026-12-20T10:00:03.000000001Z","status":"invalid_air_state","map_generation":8,)"
              R"("telemetry_version":2,"optional_metrics":{"indicated_airspeed_kmh":null,"normal_load_factor":null,)"
              R"("vertical_speed_ms":null},"expanded_hud":{"status":"held_conflict"}})");

    // Small and large numbers take the writer's shortest forms.
    flightTick numbers = zero;
    // 1e-7 comes out with a bare exponent, and 1.0 / 3.0 as 0.3333333333333333, enough digits to
    // read back as the same double.
    numbers.TAS = 1e-7;
    numbers.Alt = 99999.99999999999;
    numbers.Mach = 1.0 / 3.0;
    EXPECT_EQ(text(flightTickPartJson(numbers)),
              R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":0,"unit_id":"yak-3",)"
              R"("true_airspeed_kmh":1e-7,"altitude_m":99999.99999999999,"mach":0.3333333333333333})");
    // JSON has no form for NaN, so both writers must return an error. The other values were
    // written without trouble just above, which leaves the airspeed as the cause.
    numbers.TAS = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(flightTickLine(numbers).ok());
    EXPECT_FALSE(flightV2CoreLine(numbers).ok());
}

TEST(FlightTickLines, RoundTrips) {
    const flightTick t = observedTick();
    flightTick v1;
    ASSERT_TRUE(decodeFlightTick(parse(kObservedV1), v1).ok());
    // The expectation loses what a version 1 line does not carry: the metrics and both copies of
    // the expanded HUD.
    flightTick expected = t;
    expected.extra = {};
    expected.hudExpanded.reset();
    expected.HUD->expanded.reset();
    EXPECT_EQ(v1, expected);
    EXPECT_EQ(text(flightTickLine(v1)), kObservedV1);

    flightV2JournalTick v2;
    ASSERT_TRUE(decodeFlightV2JournalTick(parse(kObservedV2), v2).ok());
    EXPECT_EQ(v2.Version, 2);
    // The line has no hud member, hence false here and an empty Tick.HUD below. The metrics and
    // the expanded HUD are found twice after decoding, beside the tick and inside it, and the
    // copies must match.
    EXPECT_FALSE(v2.HasHUD);
    EXPECT_EQ(v2.Values, t.extra);
    EXPECT_EQ(v2.ExpandedHUD, t.hudExpanded);
    EXPECT_EQ(v2.Tick.extra, t.extra);
    EXPECT_EQ(v2.Tick.hudExpanded, t.hudExpanded);
    EXPECT_FALSE(v2.Tick.HUD);
    EXPECT_EQ(text(flightV2JournalTickJson(v2)), kObservedV2);
    EXPECT_EQ(text(flightTickPartJson(v2.Tick)), text(flightTickPartJson(v1)));

    // An offset instant reads as the same UTC instant and is written back in UTC.
    flightTick shifted;
    // 12:00:01.5 less the two hours of offset is 10:00:01.5Z, the instant of observedTick().
    ASSERT_TRUE(decodeFlightTick(parse(R"({"at_utc":"2026-12-20T12:00:01.5+02:00","status":"unavailable"})"), shifted).ok());
    EXPECT_EQ(shifted.At, t.At);
}

TEST(FlightTickLines, StrictVersion1Reading) {
    struct Case {
        std::string json;
        bool ok;
    };
    // Null counts as absent for an optional member, while at_utc and status are required. Unknown
    // members fail the line, inside hud too, and so does telemetry_version, which keeps a version
    // 2 line from being read as version 1. The generation must be a plain integer: 1e3 is refused
    // although its value is whole, and 9223372036854775808 is one more than a signed 64-bit
    // integer holds.
    const std::vector<Case> cases = {
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable"})", true},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"x","map_generation":null,"unit_id":null,"mach":null,"hud":null})", true},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","extra":1})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":2})", false},
        {R"({"status":"unavailable"})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z"})", false},
        {R"({"at_utc":"yesterday","status":"unavailable"})", false},
        {R"({"at_utc":1,"status":"unavailable"})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":1.5})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":1e3})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":9223372036854775808})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","unit_id":5})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","true_airspeed_kmh":"fast"})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","hud":5})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","hud":{"status":"baseline","x":1}})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","hud":{"status":"baseline"}})", true},
        {R"([1])", false},
    };
    for (const Case& tc : cases) {
        // A fresh tick for each case, so no field can be left over from the case before.
        flightTick t;
        EXPECT_EQ(decodeFlightTick(parse(tc.json), t).ok(), tc.ok) << tc.json;
    }
    // No journal number is infinite (the parser refuses 1e400 already; a value built in memory too).
    Json infinite = parse(R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed"})");
    // Infinity has to be put into the parsed value by hand, as JSON text cannot express it. This
    // reaches the decoder's own check, which the parser would otherwise hide.
    infinite["altitude_m"] = std::numeric_limits<double>::infinity();
    flightTick t;
    EXPECT_FALSE(decodeFlightTick(infinite, t).ok());
    EXPECT_FALSE(parseStrictJson(R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","altitude_m":1e400})", 8192).ok());
    // Repeated members never reach the decoder.
    EXPECT_FALSE(parseStrictJson(R"({"at_utc":"2026-12-20T10:00:00Z","status":"a","status":"b"})", 8192).ok());
}

TEST(FlightTickLines, StrictVersion2Reading) {
    // Left without its closing brace on purpose: each case that uses it adds its own members and
    // closes the object.
    const std::string head = R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":2,)"
                             R"("optional_metrics":{"indicated_airspeed_kmh":null,"normal_load_factor":null,"vertical_speed_ms":null})";
    // The last two fields are compared only when a line decodes. An expandedStatus left empty
    // means that no expanded HUD may come out at all.
    struct Case {
        std::string json;
        bool ok;
        bool hasHUD = false;
        std::optional<std::string> expandedStatus = std::nullopt;
    };
    // The two HUD members fail differently. A malformed hud refuses the whole line, while a
    // malformed expanded_hud keeps the line and is replaced by a record of status held_conflict,
    // be it an unknown member, a list instead of an object or the dealt_damage message. Null
    // stands for absent in both.
    const std::vector<Case> cases = {
        {head + "}", true},
        {head + R"(,"expanded_hud":null})", true},
        {head + R"(,"expanded_hud":{"status":"unavailable"}})", true, false, "unavailable"},
        {head + R"(,"expanded_hud":{"status":"unavailable","bogus":true}})", true, false, "held_conflict"},
        {head + R"(,"expanded_hud":{"status":"observed","messages":[{"id":1,"category":"dealt_damage",)"
                R"("own_aircraft_hud_label":"A","target_aircraft_hud_label":"B"}]}})",
         true, false, "held_conflict"},
        {head + R"(,"expanded_hud":[]})", true, false, "held_conflict"},
        {head + R"(,"hud":{"status":"baseline"}})", true, true},
        {head + R"(,"hud":null})", true, false},
        {head + R"(,"hud":{"status":"baseline","x":1}})", false},
        {head + R"(,"other":1})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","optional_metrics":{}})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":2})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":"2","optional_metrics":{}})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":2,"optional_metrics":{"ias":1}})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":2,"optional_metrics":{"normal_load_factor":"high"}})", false},
        {R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable","telemetry_version":2,"optional_metrics":5})", false},
    };
    for (const Case& tc : cases) {
        flightV2JournalTick line;
        const Status status = decodeFlightV2JournalTick(parse(tc.json), line);
        EXPECT_EQ(status.ok(), tc.ok) << tc.json;
        // After a refused line there is nothing to compare, and a wrong outcome has already been
        // reported above.
        if (!status.ok() || !tc.ok) continue;
        EXPECT_EQ(line.HasHUD, tc.hasHUD) << tc.json;
        EXPECT_EQ(line.ExpandedHUD.has_value(), tc.expandedStatus.has_value()) << tc.json;
        // Both sides must hold a value before they are dereferenced; a mismatch in presence was
        // caught by the line above.
        if (line.ExpandedHUD && tc.expandedStatus) {
            EXPECT_EQ(line.ExpandedHUD->Status, *tc.expandedStatus) << tc.json;
            EXPECT_EQ(line.Tick.hudExpanded, line.ExpandedHUD) << tc.json;
        }
    }
    // A version other than 2 decodes; the journal reader refuses it.
    flightV2JournalTick three;
    // The empty optional_metrics object is accepted too, so the metrics need not be named when
    // reading, although the writer names them.
    ASSERT_TRUE(decodeFlightV2JournalTick(parse(R"({"at_utc":"2026-12-20T10:00:00Z","status":"unavailable",)"
                                                R"("telemetry_version":3,"optional_metrics":{}})"),
                                          three)
                    .ok());
    EXPECT_EQ(three.Version, 3);
    // Writing is stricter than decoding: a line of version 3 gets an error here.
    EXPECT_FALSE(flightV2JournalTickJson(three).ok());
}

TEST(FlightTickLines, PlainReadingIgnoresUnknownMembers) {
    flightTick v1;
    // Unknown members are skipped at the top level and inside hud, where decodeFlightTick() would
    // refuse the line. The version 2 call below does the same inside optional_metrics.
    ASSERT_TRUE(decodeFlightTickPlain(parse(R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":3,)"
                                            R"("future":{"x":1},"hud":{"status":"baseline","future":1}})"),
                                      v1)
                    .ok());
    EXPECT_EQ(v1.Generation, 3);
    flightV2JournalTick v2;
    ASSERT_TRUE(decodeFlightV2JournalTickPlain(
                    parse(R"({"at_utc":"2026-12-20T10:00:00Z","status":"observed","map_generation":3,"future":1,)"
                          R"("telemetry_version":2,"optional_metrics":{"vertical_speed_ms":4,"future":2}})"),
                    v2)
                    .ok());
    EXPECT_EQ(v2.Values.Vy, 4);
    // With the unknown members gone, both versions must yield the same shared part.
    EXPECT_EQ(text(flightTickPartJson(v1)), text(flightTickPartJson(v2.Tick)));
    // Known members still need their types.
    EXPECT_FALSE(decodeFlightTickPlain(parse(R"({"at_utc":"2026-12-20T10:00:00Z","status":3})"), v1).ok());
    EXPECT_FALSE(decodeFlightV2JournalTickPlain(parse(R"({"at_utc":"2026-12-20T10:00:00Z","status":"a",)"
                                                      R"("optional_metrics":{"normal_load_factor":"x"}})"),
                                                v2)
                     .ok());
}

TEST(FlightV2Values, ValidForStatus) {
    struct Case {
        flightV2Values values;
        const char* status;
        bool valid;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Under unavailable and invalid_air_state no metric may be present, not even 0.0. Under
    // observed each may be missing, and the limits themselves are allowed: 0 to 10000, -50 to 50
    // and -3000 to 3000. So 10000.0 passes and 10000.5 does not; NaN and infinity fail.
    const std::vector<Case> cases = {
        {{}, "unavailable", true},
        {{std::nullopt, 1.0, std::nullopt}, "unavailable", false},
        {{std::nullopt, std::nullopt, 0.0}, "invalid_air_state", false},
        {{}, "observed", true},
        {{0.0, -50.0, -3000.0}, "observed", true},
        {{10000.0, 50.0, 3000.0}, "observed", true},
        {{10000.5, std::nullopt, std::nullopt}, "observed", false},
        {{-0.1, std::nullopt, std::nullopt}, "observed", false},
        {{std::nullopt, 50.01, std::nullopt}, "observed", false},
        {{std::nullopt, std::nullopt, -3000.5}, "observed", false},
        {{nan, std::nullopt, std::nullopt}, "observed", false},
        {{std::nullopt, inf, std::nullopt}, "observed", false},
    };
    for (const Case& tc : cases) EXPECT_EQ(tc.values.valid(tc.status), tc.valid) << tc.status;
    EXPECT_TRUE(inFlightRange(10000, kTrueAirspeedRange));
    EXPECT_FALSE(inFlightRange(10000.5, kTrueAirspeedRange));
    EXPECT_TRUE(inFlightRange(-1000, kAltitudeRange));
    EXPECT_FALSE(inFlightRange(-1000.1, kAltitudeRange));
    // Doubling the largest double overflows to infinity, which must fall outside the range like
    // any other value above it.
    EXPECT_FALSE(inFlightRange(std::numeric_limits<double>::max() * 2, kAltitudeRange));
}

TEST(FlightTickSummaries, OverTheTicksOfAFlight) {
    // The third tick keeps no HUD record of either form. The plain and expanded records are set
    // separately because each summary reads its own.
    std::vector<flightTick> ticks(3);
    ticks[0].HUD = hud::hudTickStatus("baseline");
    ticks[0].hudExpanded = hud::expandedHUDStatus("baseline");
    hud::hudTick kill = hud::hudTickStatus("observed");
    kill.Events = {{5, "kill", "A", "B"}};
    ticks[1].HUD = kill;
    hud::expandedHUDTick honor = hud::expandedHUDStatus("observed");
    honor.Events = {{6, "honor", "A", "", "final blow"}};
    ticks[1].hudExpanded = honor;
    replay::Payload battle;
    // summarizeHUD() also takes the battle's results, here with as many kills as the HUD showed;
    // the expanded summary is made from the ticks alone.
    battle.Kills = 1;
    const hud::hudLink link = summarizeHUD(ticks, battle);
    EXPECT_EQ(link.Status, "partial_local_observation");
    EXPECT_EQ(link.Kills, 1);
    EXPECT_EQ(link.Missing, 2);
    const hud::expandedHUDLink expanded = summarizeExpandedHUD(ticks);
    EXPECT_EQ(expanded.Status, "partial_local_observation");
    // An honor is counted under its own text, the last field of the event, not under the category.
    EXPECT_EQ(expanded.Honors.at("final blow"), 1);
    EXPECT_EQ(expanded.Missing, 2);
}

}  // namespace
}  // namespace cv::flight
