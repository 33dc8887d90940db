// The HUD log read through the loopback client, with the same bounds as every other read of the
// game's service.
#include "collector/hud/hud_fetch.h"

#include <utility>

#include "collector/platform/loopback_http.h"

namespace cv::hud {

std::optional<hudResponse> getHUD(const platform::loopbackContext& ctx, platform::loopbackClient& c,
                                  std::string_view base) {
    std::string url;
    url.reserve(base.size() + kHUDPath.size());
    url.append(base).append(kHUDPath);
    Json answer;
    if (!platform::loopbackGetJson(ctx, c, url, answer)) return std::nullopt;
    return hudResponseFromJson(std::move(answer));
}

}  // namespace cv::hud
