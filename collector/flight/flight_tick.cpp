/*
 * Turns telemetry ticks into journal lines and back. Encoding runs through one JsonWriter per
 * line, and both line forms share writeTickMembers, so their leading members and order agree.
 * Decoding runs through StrictObject; a plain flag first cuts the object down to the known names.
 * The public decoders fill a local record and move it to the caller's only after the last check,
 * so a failed line leaves the caller's record as it was. The summaries pass on one pointer per
 * tick, null where the tick has no record.
 */
#include "collector/flight/flight_tick.h"

#include <cmath>

#include "base/rfc3339.h"
#include "collector/hud/hud_expanded_json.h"
#include "collector/hud/hud_json.h"

namespace cv::flight {
namespace {

void optionalMember(JsonWriter& out, std::string_view name, const std::optional<double>& value) {
    if (value) out.key(name).real(*value);
}

// A name the decoders ask for must stand in these lists too. Left out, it would be dropped before
// a plain reading sees it, and a required one such as "at_utc" would be reported as missing.
constexpr std::initializer_list<const char*> kV1Members = {
    "at_utc", "status", "map_generation", "unit_id", "true_airspeed_kmh", "altitude_m", "mach", "hud"};
// "hud" is listed although a version 2 line must not carry it, so that a plain reading still
// notices it and sets HasHUD.
constexpr std::initializer_list<const char*> kV2Members = {
    "at_utc", "status", "map_generation", "unit_id", "true_airspeed_kmh", "altitude_m", "mach", "hud",
    "telemetry_version", "optional_metrics", "expanded_hud"};
constexpr std::initializer_list<const char*> kValueMembers = {
    "indicated_airspeed_kmh", "normal_load_factor", "vertical_speed_ms"};

// For plain reading: the object with only the members the record knows, so that the strict
// checks of those members still apply and the others are ignored.
Json knownMembers(const Json& value, std::initializer_list<const char*> names) {
    // A value that is no object goes through unchanged, so the reader judges the real type rather
    // than an empty object made here.
    if (!value.is_object()) return value;
    Json known = Json::object();
    for (const char* name : names) {
        auto it = value.find(name);
        // An absent name is not added as null, since has() must still tell a missing member from a
        // present one.
        if (it != value.end()) known[name] = *it;
    }
    return known;
}

// No journal number is NaN or infinite; parsed text cannot hold one, a value built in memory can.
Status finite(const std::optional<double>& a, const std::optional<double>& b, const std::optional<double>& c) {
    // An absent value passes; only a present NaN or infinity fails.
    auto ok = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    if (!ok(a) || !ok(b) || !ok(c)) return Error("json: number out of range");
    return okStatus();
}

// The members of a version 1 line, without "hud".
Status decodeTickMembers(StrictObject& object, flightTick& tick) {
    const std::string at = object.text("at_utc");
    tick.Status = object.text("status");
    tick.Generation = object.optionalInteger("map_generation", false);
    // An absent unit becomes the empty string, and writeTickMembers leaves an empty unit out, so
    // the member stays absent when the line is written again.
    tick.Unit = object.optionalText("unit_id", false).value_or("");
    tick.TAS = object.optionalNumber("true_airspeed_kmh", false);
    tick.Alt = object.optionalNumber("altitude_m", false);
    tick.Mach = object.optionalNumber("mach", false);
    CV_TRY(finite(tick.TAS, tick.Alt, tick.Mach));
    if (!object.has("at_utc")) return okStatus();  // finish() reports the missing member
    Result<Nanos> instant = parseRfc3339(at);
    if (!instant.ok()) return Error("json: field \"at_utc\" is not an RFC 3339 instant");
    tick.At = *instant;
    return okStatus();
}

// A non-null "hud". A plain reading that cannot decode it leaves it absent: the pair check
// does not look at it.
Status decodeHUDMember(StrictObject& object, std::optional<hud::hudTick>& out, bool& present, bool plain) {
    present = false;
    if (!object.has("hud")) return okStatus();
    const Json& value = object.any("hud");
    if (value.is_null()) return okStatus();
    present = true;
    hud::hudTick decoded;
    Status status = hud::decodeHUDTick(value, decoded);
    // In a plain reading a record that fails to decode gives success with `present` true and `out`
    // untouched, so HasHUD can be true while Tick.HUD is absent.
    if (!status.ok()) return plain ? okStatus() : status;
    out = std::move(decoded);
    return okStatus();
}

// Null means that all three metrics are absent and is accepted in both modes. Inside an object,
// each metric may also be missing on its own.
Status decodeValues(const Json& value, flightV2Values& out, bool plain) {
    out = {};
    if (value.is_null()) return okStatus();
    const Json known = plain ? knownMembers(value, kValueMembers) : Json();
    // Both choices are const Json lvalues, so nothing is copied here, and `known` is declared
    // first so that it outlives the reader.
    StrictObject object(plain ? known : value);
    flightV2Values decoded;
    decoded.IAS = object.optionalNumber("indicated_airspeed_kmh", false);
    decoded.Ny = object.optionalNumber("normal_load_factor", false);
    decoded.Vy = object.optionalNumber("vertical_speed_ms", false);
    CV_TRY(object.finish());
    CV_TRY(finite(decoded.IAS, decoded.Ny, decoded.Vy));
    out = decoded;
    return okStatus();
}

Status decodeV1(const Json& value, flightTick& out, bool plain) {
    const Json known = plain ? knownMembers(value, kV1Members) : Json();
    StrictObject object(plain ? known : value);
    flightTick decoded;
    CV_TRY(decodeTickMembers(object, decoded));
    bool hasHUD = false;
    CV_TRY(decodeHUDMember(object, decoded.HUD, hasHUD, plain));
    // The reader collects missing and unexpected members, so this call has to follow the last
    // member read and precede the assignment to `out`.
    CV_TRY(object.finish());
    out = std::move(decoded);
    return okStatus();
}

Status decodeV2(const Json& value, flightV2JournalTick& out, bool plain) {
    const Json known = plain ? knownMembers(value, kV2Members) : Json();
    StrictObject object(plain ? known : value);
    flightV2JournalTick decoded;
    CV_TRY(decodeTickMembers(object, decoded.Tick));
    CV_TRY(decodeHUDMember(object, decoded.Tick.HUD, decoded.HasHUD, plain));
    if (plain) {
        // A missing version becomes 0 in a plain reading. Any integer is kept as read in both
        // modes; flightV2JournalTickJson is the one that insists on 2.
        decoded.Version = object.optionalInteger("telemetry_version", false).value_or(0);
    } else {
        decoded.Version = object.integer("telemetry_version");
    }
    if (object.has("optional_metrics")) {
        CV_TRY(decodeValues(object.any("optional_metrics"), decoded.Values, plain));
    } else if (!plain) {
        (void)object.object("optional_metrics");  // reports the missing member
    }
    if (object.has("expanded_hud")) {
        const Json& expanded = object.any("expanded_hud");
        // A null "expanded_hud" counts the same as a missing one.
        if (!expanded.is_null()) decoded.ExpandedHUD = hud::readExpandedHUDTick(expanded);
    }
    CV_TRY(object.finish());
    // These copies let a decoded tick go to functions that take only a flightTick, such as
    // flightV2CoreLine and summarizeExpandedHUD. flightV2JournalTickJson reads Values and
    // ExpandedHUD instead, so code that changes one copy must change the other.
    decoded.Tick.extra = decoded.Values;
    decoded.Tick.hudExpanded = decoded.ExpandedHUD;
    out = std::move(decoded);
    return okStatus();
}

Result<std::string> finishLine(const JsonWriter& out) { return out.result(); }

}  // namespace

bool inFlightRange(double value, flightRange range) {
    return std::isfinite(value) && value >= range.low && value <= range.high;
}

// For example, "unavailable" with an IAS of 300 is invalid, "observed" with an Ny of 60 is invalid
// because the limit is 50, and "observed" with nothing present is valid.
bool flightV2Values::valid(std::string_view status) const {
    if (status != kTickObserved) return !IAS && !Ny && !Vy;
    auto ok = [](const std::optional<double>& v, flightRange range) { return !v || inFlightRange(*v, range); };
    return ok(IAS, kIndicatedAirspeedRange) && ok(Ny, kNormalLoadRange) && ok(Vy, kVerticalSpeedRange);
}

namespace {

// The tick's own members, shared by both line forms.
void writeTickMembers(JsonWriter& out, const flightTick& tick) {
    out.member("at_utc", formatRfc3339(tick.At));
    out.member("status", tick.Status);
    // Presence decides, not the number: a generation of 0 is written, and so is an airspeed of 0
    // below.
    if (tick.Generation) out.member("map_generation", *tick.Generation);
    if (!tick.Unit.empty()) out.member("unit_id", tick.Unit);
    optionalMember(out, "true_airspeed_kmh", tick.TAS);
    optionalMember(out, "altitude_m", tick.Alt);
    optionalMember(out, "mach", tick.Mach);
}

}  // namespace

void writeFlightTick(JsonWriter& out, const flightTick& tick, bool withHUD) {
    out.beginObject();
    writeTickMembers(out, tick);
    if (withHUD && tick.HUD) {
        out.key("hud");
        hud::writeHUDTick(out, *tick.HUD);
    }
    out.endObject();
}

// Unlike the tick's own members, an absent metric keeps its key, so the object has the same three
// keys in every line.
void writeFlightV2Values(JsonWriter& out, const flightV2Values& values) {
    out.beginObject();
    out.key("indicated_airspeed_kmh").optionalReal(values.IAS);
    out.key("normal_load_factor").optionalReal(values.Ny);
    out.key("vertical_speed_ms").optionalReal(values.Vy);
    out.endObject();
}

namespace {

// A version 2 line: the tick's own members at top level, then the version 2 members.
void writeV2(JsonWriter& out, const flightTick& tick, const flightV2Values& values,
             const hud::expandedHUDTick* expanded) {
    out.beginObject();
    writeTickMembers(out, tick);
    // The version is written as a constant, so a caller holding a decoded line must check its
    // Version first.
    out.member("telemetry_version", std::int64_t{2});
    out.key("optional_metrics");
    writeFlightV2Values(out, values);
    if (expanded) {
        out.key("expanded_hud");
        hud::writeExpandedHUDTick(out, *expanded);
    }
    out.endObject();
}

}  // namespace

Result<std::string> flightTickLine(const flightTick& tick) {
    JsonWriter out;
    writeFlightTick(out, tick, true);
    return finishLine(out);
}

Result<std::string> flightTickPartJson(const flightTick& tick) {
    JsonWriter out;
    writeFlightTick(out, tick, false);
    return finishLine(out);
}

Result<std::string> flightV2CoreLine(const flightTick& tick) { return flightV2Line(tick, nullptr); }

// The metrics come from tick.extra but the expanded record only from the argument;
// tick.hudExpanded is not consulted.
Result<std::string> flightV2Line(const flightTick& tick, const hud::expandedHUDTick* expanded) {
    JsonWriter out;
    writeV2(out, tick, tick.extra, expanded);
    return finishLine(out);
}

// Gives the bytes of flightV2Line only because writeV2 puts "expanded_hud" last; a member added
// after it there would break the match. `core` must come from flightV2CoreLine, as only its length
// and outer braces are tested.
Result<std::string> flightV2LineFromCore(std::string_view core, const hud::expandedHUDTick& expanded) {
    if (core.size() < 2 || core.front() != '{' || core.back() != '}') return Error("invalid v2 core line");
    Result<std::string> record = hud::expandedHUDTickJson(expanded);
    if (!record.ok()) return record.error();
    std::string line;
    // The 16 is exact: the joining text has 16 characters, and the brace dropped from the core is
    // put back at the end.
    line.reserve(core.size() + record->size() + 16);
    line.append(core.substr(0, core.size() - 1));
    line.append(",\"expanded_hud\":");
    line.append(*record);
    line.push_back('}');
    return line;
}

Result<std::string> flightV2JournalTickJson(const flightV2JournalTick& line) {
    // writeV2 always writes version 2, so another version is refused here rather than silently
    // changed.
    if (line.Version != 2) return Error("invalid v2 flight tick");
    JsonWriter out;
    writeV2(out, line.Tick, line.Values, line.ExpandedHUD ? &*line.ExpandedHUD : nullptr);
    return finishLine(out);
}

Status decodeFlightTick(const Json& value, flightTick& out) { return decodeV1(value, out, false); }
Status decodeFlightTickPlain(const Json& value, flightTick& out) { return decodeV1(value, out, true); }
Status decodeFlightV2JournalTick(const Json& value, flightV2JournalTick& out) { return decodeV2(value, out, false); }
Status decodeFlightV2JournalTickPlain(const Json& value, flightV2JournalTick& out) {
    return decodeV2(value, out, true);
}

hud::hudLink summarizeHUD(std::span<const flightTick> ticks, const replay::Payload& battle) {
    std::vector<const hud::hudTick*> records;
    records.reserve(ticks.size());
    // A tick without a record still takes a place as null, so positions in the list match
    // positions in `ticks`. The pointers borrow from the span.
    for (const flightTick& tick : ticks) records.push_back(tick.HUD ? &*tick.HUD : nullptr);
    return hud::summarizeHUD(records, battle);
}

hud::expandedHUDLink summarizeExpandedHUD(std::span<const flightTick> ticks) {
    std::vector<const hud::expandedHUDTick*> records;
    records.reserve(ticks.size());
    for (const flightTick& tick : ticks) records.push_back(tick.hudExpanded ? &*tick.hudExpanded : nullptr);
    return hud::summarizeExpandedHUD(records);
}

}  // namespace cv::flight
