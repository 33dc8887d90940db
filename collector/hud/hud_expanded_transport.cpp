/*
 * Writes one wire struct as compact JSON and reads it back strictly, leaving the nested summary to
 * the expanded JSON functions. Hints are not removed on writing, so stripExpandedHUDHints has to
 * run before expandedHUDWireJson when the text must not contain them.
 */
#include "collector/hud/hud_expanded_transport.h"

#include "base/json_writer.h"
#include "collector/hud/hud_expanded_json.h"

namespace cv::hud {

Result<std::string> expandedHUDWireJson(const expandedHUDWire& wire) {
    JsonWriter out;
    out.beginObject().member("session_id", wire.Session).member("player", wire.Player);
    out.member("base_results_sha256", wire.BaseHash).member("v2_evidence_sha256", wire.ParentHash);
    out.member("capture_sha256", wire.CaptureHash).member("hud_version", wire.Version);
    out.key("hud");
    writeExpandedHUDLink(out, wire.HUD);
    out.member("official_verified", wire.Official).member("ranking_eligible", wire.Ranking).endObject();
    return out.result();
}

Status decodeExpandedHUDWire(const Json& value, expandedHUDWire& out) {
    StrictObject object(value);
    expandedHUDWire decoded;
    decoded.Session = object.text("session_id");
    decoded.Player = object.text("player");
    decoded.BaseHash = object.text("base_results_sha256");
    decoded.ParentHash = object.text("v2_evidence_sha256");
    decoded.CaptureHash = object.text("capture_sha256");
    decoded.Version = object.integer("hud_version");
    // Fetched before finish so that "hud" counts as a known member; its contents are decoded only
    // once the outer object has passed.
    const Json& hud = object.object("hud");
    decoded.Official = object.boolean("official_verified");
    decoded.Ranking = object.boolean("ranking_eligible");
    CV_TRY(object.finish());
    CV_TRY(decodeExpandedHUDLink(hud, decoded.HUD));
    // Reached only when both levels decoded, so an error leaves the caller's wire as it was.
    out = std::move(decoded);
    return okStatus();
}

void stripExpandedHUDHints(expandedHUDWire& wire) {
    // The link writer omits an empty candidate, so the member disappears entirely.
    for (expandedHUDUnit& unit : wire.HUD.Units) unit.UnitCandidate.clear();
}

}  // namespace cv::hud
