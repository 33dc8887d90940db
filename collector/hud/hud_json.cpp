// JSON forms of the personal HUD records: the per-tick verdict and the per-flight summary.
#include "collector/hud/hud_json.h"

#include "collector/hud/hud_json_list.h"

namespace cv::hud {
namespace {

// Writes straight into the event and reports errors through finish, so after a failure it may be
// partly filled. An event without an opponent label reads as an empty Target.
Status decodeEvent(const Json& value, hudEvent& out) {
    StrictObject object(value);
    out.ID = object.integer("id");
    out.Role = object.text("role");
    out.Own = object.text("own_aircraft_hud_label");
    out.Target = object.optionalText("opponent_aircraft_hud_label", false).value_or("");
    return object.finish();
}

// Both counts are required, even at zero, since the writer puts them out for every unit; only the
// candidate may be missing.
Status decodeUnitObservation(const Json& value, hudUnitObservation& out) {
    StrictObject unit(value);
    out.Label = unit.text("hud_label");
    out.UnitCandidate = unit.optionalText("unit_id_candidate", false).value_or("");
    out.Kills = unit.integer("observed_kills");
    out.Losses = unit.integer("observed_losses");
    return unit.finish();
}

Status decodeTargetObservation(const Json& value, hudTargetObservation& out) {
    StrictObject target(value);
    out.Label = target.text("hud_label");
    out.Kills = target.integer("observed_kills");
    return target.finish();
}

}  // namespace

// Gap and events are left out in their default state, so a quiet tick is just its status. The
// tick's expanded record is not written here; it has its own writer, writeExpandedHUDTick.
void writeHUDTick(JsonWriter& out, const hudTick& tick) {
    out.beginObject();
    out.member("status", tick.Status);
    if (tick.Gap) out.member("id_gap", true);
    if (!tick.Events.empty()) {
        out.key("personal_events").beginArray();
        for (const hudEvent& event : tick.Events) {
            out.beginObject();
            out.member("id", event.ID);
            out.member("role", event.Role);
            out.member("own_aircraft_hud_label", event.Own);
            // Leaving out an empty opponent label matches decodeEvent, which turns a missing
            // member back into an empty string.
            if (!event.Target.empty()) out.member("opponent_aircraft_hud_label", event.Target);
            out.endObject();
        }
        out.endArray();
    }
    out.endObject();
}

Result<std::string> hudTickJson(const hudTick& tick) {
    JsonWriter out;
    writeHUDTick(out, tick);
    return out.result();
}

// Decodes into a local record and hands it over at the end, so the caller's tick changes only on
// success. The expanded member is then empty, even if the caller's tick held one before, because
// the whole struct is replaced.
Status decodeHUDTick(const Json& value, hudTick& out) {
    StrictObject object(value);
    hudTick decoded;
    decoded.Status = object.text("status");
    decoded.Gap = object.optionalBoolean("id_gap", false).value_or(false);
    CV_TRY(decodeOptionalList(object, "personal_events", decoded.Events, decodeEvent));
    // Must follow the last read: finish refuses members nobody asked for, and "personal_events"
    // would be among them if it were read later.
    CV_TRY(object.finish());
    out = std::move(decoded);
    return okStatus();
}

// The scalar members are written whatever their value, while the two label lists appear only when
// they have entries. decodeHUDLink mirrors this, so the two functions have to change together.
void writeHUDLink(JsonWriter& out, const hudLink& link) {
    out.beginObject();
    out.member("status", link.Status);
    out.member("usable_polls", link.Polls);
    out.member("missing_or_baseline_ticks", link.Missing);
    out.member("id_gap", link.IDGap);
    out.member("observed_kills", link.Kills);
    out.member("observed_losses", link.Losses);
    out.member("replay_kills", link.ReplayKills);
    out.member("replay_losses", link.ReplayLosses);
    if (!link.Units.empty()) {
        out.key("aircraft_labels").beginArray();
        for (const hudUnitObservation& unit : link.Units) {
            out.beginObject();
            out.member("hud_label", unit.Label);
            if (!unit.UnitCandidate.empty()) out.member("unit_id_candidate", unit.UnitCandidate);
            out.member("observed_kills", unit.Kills);
            out.member("observed_losses", unit.Losses);
            out.endObject();
        }
        out.endArray();
    }
    // Targets carry kills alone, without losses or a candidate, which is why they have a decoder
    // separate from that of the aircraft labels.
    if (!link.Targets.empty()) {
        out.key("target_labels").beginArray();
        for (const hudTargetObservation& target : link.Targets) {
            out.beginObject();
            out.member("hud_label", target.Label);
            out.member("observed_kills", target.Kills);
            out.endObject();
        }
        out.endArray();
    }
    out.endObject();
}

// The escaping applies to the whole text, labels included. Texts of the same link made with
// different escaping can differ byte for byte, which matters to anyone who compares or digests
// them.
Result<std::string> hudLinkJson(const hudLink& link, JsonEscaping escaping) {
    JsonWriter out(escaping);
    writeHUDLink(out, link);
    return out.result();
}

Status decodeHUDLink(const Json& value, hudLink& out) {
    StrictObject object(value);
    hudLink decoded;
    decoded.Status = object.text("status");
    decoded.Polls = object.integer("usable_polls");
    decoded.Missing = object.integer("missing_or_baseline_ticks");
    decoded.IDGap = object.boolean("id_gap");
    // The observed counts are read as optional, so an absent count stays distinct from an observed
    // zero. The replay counts below have no such state and must be present.
    decoded.Kills = object.optionalInteger("observed_kills");
    decoded.Losses = object.optionalInteger("observed_losses");
    decoded.ReplayKills = object.integer("replay_kills");
    decoded.ReplayLosses = object.integer("replay_losses");
    // Each list names its own element decoder; an error in any element fails the link as a whole,
    // and no partial list reaches the caller.
    CV_TRY(decodeOptionalList(object, "aircraft_labels", decoded.Units, decodeUnitObservation));
    CV_TRY(decodeOptionalList(object, "target_labels", decoded.Targets, decodeTargetObservation));
    CV_TRY(object.finish());
    out = std::move(decoded);
    return okStatus();
}

}  // namespace cv::hud
