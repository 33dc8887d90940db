// JSON forms of the expanded HUD records: the per-tick record and the per-flight summary.
#include "collector/hud/hud_expanded_json.h"

namespace cv::hud {
namespace {

void writeCounts(JsonWriter& out, const std::map<std::string, std::int64_t>& counts) {
    out.beginObject();
    for (const auto& [name, count] : counts) out.member(name, count);
    out.endObject();
}

// A name -> count object; null reads as empty.
Status decodeCounts(const Json& value, std::string_view name, std::map<std::string, std::int64_t>& out) {
    out.clear();
    if (value.is_null()) return okStatus();
    if (!value.is_object()) return Error("json: field \"" + std::string(name) + "\" must be an object");
    StrictObject object(value);
    for (const auto& [key, count] : value.items()) {
        (void)count;
        out[key] = object.integer(key);
    }
    return object.finish();
}

}  // namespace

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

Status decodeExpandedHUDTick(const Json& value, expandedHUDTick& out) {
    StrictObject object(value);
    expandedHUDTick decoded;
    decoded.Status = object.text("status");
    decoded.Gap = object.optionalBoolean("id_gap", false).value_or(false);
    if (object.has("messages")) {
        CV_TRY(decodeEachElement(object.any("messages"), "messages", [&](const Json& element) -> Status {
            StrictObject message(element);
            expandedHUDEvent event;
            event.ID = message.integer("id");
            event.Category = message.text("category");
            event.Own = message.text("own_aircraft_hud_label");
            event.Target = message.optionalText("target_aircraft_hud_label", false).value_or("");
            event.Honor = message.optionalText("honor_label", false).value_or("");
            CV_TRY(message.finish());
            decoded.Events.push_back(std::move(event));
            return okStatus();
        }, true));
    }
    CV_TRY(object.finish());
    out = std::move(decoded);
    return okStatus();
}

expandedHUDTick readExpandedHUDTick(const Json& value) {
    expandedHUDTick decoded;
    if (!decodeExpandedHUDTick(value, decoded).ok() || !validExpandedHUDTick(&decoded)) {
        return expandedHUDStatus(kHUDHeldConflict);
    }
    return decoded;
}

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
    decoded.Gap = object.boolean("id_gap");
    CV_TRY(decodeCounts(object.object("counts"), "counts", decoded.Counts));
    CV_TRY(decodeCounts(object.object("honor_messages"), "honor_messages", decoded.Honors));
    if (object.has("aircraft_labels")) {
        CV_TRY(decodeEachElement(object.any("aircraft_labels"), "aircraft_labels", [&](const Json& element) -> Status {
            StrictObject unit(element);
            expandedHUDUnit decodedUnit;
            decodedUnit.Label = unit.text("hud_label");
            decodedUnit.UnitCandidate = unit.optionalText("unit_id_candidate", false).value_or("");
            CV_TRY(decodeCounts(unit.object("message_counts"), "message_counts", decodedUnit.Counts));
            CV_TRY(unit.finish());
            decoded.Units.push_back(std::move(decodedUnit));
            return okStatus();
        }, true));
    }
    decoded.Complete = object.boolean("complete_event_coverage");
    CV_TRY(object.finish());
    out = std::move(decoded);
    return okStatus();
}

}  // namespace cv::hud
