// The JSON forms of a tick's expanded HUD record and of a flight's expanded summary.
#pragma once

#include <string>

#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "collector/hud/hud_expanded.h"

namespace cv::hud {

// JSON forms (compact, the system's writer conventions).
void writeExpandedHUDTick(JsonWriter& out, const expandedHUDTick& tick);
Result<std::string> expandedHUDTickJson(const expandedHUDTick& tick);
void writeExpandedHUDLink(JsonWriter& out, const expandedHUDLink& link);
Result<std::string> expandedHUDLinkJson(const expandedHUDLink& link, JsonEscaping escaping = JsonEscaping::html_safe);

// Strict decoding: unknown members and wrong types refused; members that are only written when
// set may be missing.
Status decodeExpandedHUDTick(const Json& value, expandedHUDTick& out);
Status decodeExpandedHUDLink(const Json& value, expandedHUDLink& out);
// The reading of a journal line's "expanded_hud": never fails. A value that does not decode
// strictly, or decodes into an invalid record, reads as the "held_conflict" placeholder.
expandedHUDTick readExpandedHUDTick(const Json& value);

}  // namespace cv::hud
