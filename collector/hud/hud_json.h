// The JSON forms of a tick's HUD record and of a flight's HUD summary.
#pragma once

#include <string>

#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "collector/hud/hud_summary.h"

namespace cv::hud {

// JSON forms (compact, the system's writer conventions).
void writeHUDTick(JsonWriter& out, const hudTick& tick);
Result<std::string> hudTickJson(const hudTick& tick);
void writeHUDLink(JsonWriter& out, const hudLink& link);
Result<std::string> hudLinkJson(const hudLink& link, JsonEscaping escaping = JsonEscaping::html_safe);

// Strict decoding: unknown members and wrong types refused; members that are only written when
// set may be missing. Validity is a separate question (validHUDTick).
Status decodeHUDTick(const Json& value, hudTick& out);
Status decodeHUDLink(const Json& value, hudLink& out);

}  // namespace cv::hud
