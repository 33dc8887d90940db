// The HUD message log fetched from the game's local service.
#pragma once

#include <optional>
#include <string_view>

#include "collector/hud/hud_capture.h"

namespace cv::platform {
struct loopbackContext;
struct loopbackClient;
}  // namespace cv::platform

namespace cv::hud {

inline constexpr std::string_view kHUDPath = "/hudmsg?lastEvt=0&lastDmg=0";

// GET of kHUDPath on the game's service through the loopback client; nothing when the read
// fails or the answer has no "damage" list.
std::optional<hudResponse> getHUD(const platform::loopbackContext& ctx, platform::loopbackClient& c,
                                  std::string_view base);

}  // namespace cv::hud
