// JSON forms of the expanded HUD records: the per-tick record and the per-flight summary.
#include "collector/hud/hud_expanded_json.h"

#include "collector/hud/hud_json_list.h"

namespace cv::hud {
namespace {

// The map iterates in key order, so equal counts give the same text whatever order they were
// collected in.
void writeCounts(JsonWriter& out, const std::map<std::string, std::int64_t>& counts) {
    out.beginObject();
    for (const auto& [name, count] : counts) out.member(name, count);
    out.endObject();
}

// A name -> count object; null reads as empty.
Status decodeCounts(const Json& value, std::string_view name, std::map<std::string, std::int64_t>& out) {
    // Clearing first means a null value leaves an empty map and not the caller's earlier entries.
    out.clear();
    if (value.is_null()) return okStatus();
    if (!value.is_object()) return Error("json: field \"" + std::string(name) + "\" must be an object");
    StrictObject object(value);
    for (const auto& [key, count] : value.items()) {
        (void)count;
        // Reading each key through the strict object, and not from the raw value, puts every count
        // through its integer check; a failure is reported by finish below.
        out[key] = object.integer(key);
    }
    return object.finish();
}

// Fills the event field by field and reports problems only through finish, so the event must not
// be used when the status is an error. A missing target or honor reads as an empty string, the
// same state that the writer leaves out.
Status decodeMessage(const Json& value, expandedHUDEvent& out) {
    StrictObject message(value);
    out.ID = message.integer("id");
    out.Category = message.text("category");
    out.Own = message.text("own_aircraft_hud_label");
    out.Target = message.optionalText("target_aircraft_hud_label", false).value_or("");
    out.Honor = message.optionalText("honor_label", false).value_or("");
    return message.finish();
}

Status decodeExpandedUnit(const Json& value, expandedHUDUnit& out) {
    StrictObject unit(value);
    out.Label = unit.text("hud_label");
    out.UnitCandidate = unit.optionalText("unit_id_candidate", false).value_or("");
    // The unit's own finish comes after the nested counts, so an error inside message_counts is
    // returned first.
    CV_TRY(decodeCounts(unit.object("message_counts"), "message_counts", out.Counts));
    return unit.finish();
}

}  // namespace

// Members in their default state are left out, and decodeExpandedHUDTick puts the same defaults
// back, so a record survives writing and reading. A bare status record becomes an object with just
// "status".
void writeExpandedHUDTick(JsonWriter& out, const expandedHUDTick& tick) {
    out.beginObject();
    out.member("status", tick.Status);
    if (tick.Gap) out.member("id_gap", true);
    if (!tick.Events.empty()) {
        out.key("messages").beginArray();
        for (const expandedHUDEvent& event : tick.Events) {
            out.beginObject();
            out.member("id", event.ID);
            out.member("category", event.Category);
            out.member("own_aircraft_hud_label", event.Own);
            if (!event.Target.empty()) out.member("target_aircraft_hud_label", event.Target);
            if (!event.Honor.empty()) out.member("honor_label", event.Honor);
            out.endObject();
        }
        out.endArray();
    }
    out.endObject();
}

Result<std::string> expandedHUDTickJson(const expandedHUDTick& tick) {
    JsonWriter out;
    writeExpandedHUDTick(out, tick);
    return out.result();
}

// Checks form only: types and member names. Whether the status, ids and categories make sense is
// left to validExpandedHUDTick, so a caller who needs that must ask for it, as readExpandedHUDTick
// does.
Status decodeExpandedHUDTick(const Json& value, expandedHUDTick& out) {
    StrictObject object(value);
    expandedHUDTick decoded;
    decoded.Status = object.text("status");
    decoded.Gap = object.optionalBoolean("id_gap", false).value_or(false);
    CV_TRY(decodeOptionalList(object, "messages", decoded.Events, decodeMessage));
    CV_TRY(object.finish());
    // The result is assigned after the last check, so a failed decode leaves the caller's record
    // untouched.
    out = std::move(decoded);
    return okStatus();
}

expandedHUDTick readExpandedHUDTick(const Json& value) {
    expandedHUDTick decoded;
    // Both failures end in the same placeholder. A record with ids 5, 5 decodes well but fails
    // validation, and the placeholder then makes summarizeExpandedHUD hold the entire flight.
    if (!decodeExpandedHUDTick(value, decoded).ok() || !validExpandedHUDTick(&decoded)) {
        return expandedHUDStatus(kHUDHeldConflict);
    }
    return decoded;
}

// Unlike the tick, the summary writes false flags and zero or empty counts too; only the unit list
// is left out when empty. The decoder insists on the same members, so a new one has to be added on
// both sides.
void writeExpandedHUDLink(JsonWriter& out, const expandedHUDLink& link) {
    out.beginObject();
    out.member("status", link.Status);
    out.member("usable_polls", link.Polls);
    out.member("missing_or_baseline_ticks", link.Missing);
    out.member("id_gap", link.Gap);
    out.key("counts");
    writeCounts(out, link.Counts);
    out.key("honor_messages");
    writeCounts(out, link.Honors);
    if (!link.Units.empty()) {
        out.key("aircraft_labels").beginArray();
        for (const expandedHUDUnit& unit : link.Units) {
            out.beginObject();
            out.member("hud_label", unit.Label);
            // The candidate is skipped when empty, so clearing it is enough to keep it out of the
            // text.
            if (!unit.UnitCandidate.empty()) out.member("unit_id_candidate", unit.UnitCandidate);
            out.key("message_counts");
            writeCounts(out, unit.Counts);
            out.endObject();
        }
        out.endArray();
    }
    out.member("complete_event_coverage", link.Complete);
    out.endObject();
}

Result<std::string> expandedHUDLinkJson(const expandedHUDLink& link, JsonEscaping escaping) {
    JsonWriter out(escaping);
    writeExpandedHUDLink(out, link);
    return out.result();
}

Status decodeExpandedHUDLink(const Json& value, expandedHUDLink& out) {
    StrictObject object(value);
    expandedHUDLink decoded;
    decoded.Status = object.text("status");
    decoded.Polls = object.integer("usable_polls");
    decoded.Missing = object.integer("missing_or_baseline_ticks");
    // Read with boolean and not optionalBoolean, as the tick does, because the summary writes this
    // flag even when it is false.
    decoded.Gap = object.boolean("id_gap");
    CV_TRY(decodeCounts(object.object("counts"), "counts", decoded.Counts));
    CV_TRY(decodeCounts(object.object("honor_messages"), "honor_messages", decoded.Honors));
    // The one list that may be absent, matching the writer, which drops it when there are no
    // units.
    CV_TRY(decodeOptionalList(object, "aircraft_labels", decoded.Units, decodeExpandedUnit));
    decoded.Complete = object.boolean("complete_event_coverage");
    // Comes after all reads, since a member not yet asked for would count as unknown.
    CV_TRY(object.finish());
    out = std::move(decoded);
    return okStatus();
}

}  // namespace cv::hud
