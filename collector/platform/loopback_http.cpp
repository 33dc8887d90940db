// The parts of the loopback client that are the same on every platform.
#include <algorithm>

#include "base/json_strict.h"
#include "collector/platform/loopback_http.h"

namespace cv::platform {

loopbackContext loopbackContextFor(const StopSignal* stop, Nanos remaining) {
    loopbackContext ctx;
    ctx.stop = stop;
    // A budget already spent counts as zero, so the deadline is now and loopbackGet returns false
    // without sending anything.
    const Nanos bounded = std::max<Nanos>(remaining, 0);
    ctx.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(bounded));
    return ctx;
}

bool loopbackGetJson(const loopbackContext& ctx, loopbackClient& client, const std::string& url, nlohmann::json& out) {
    std::string body;
    if (!loopbackGet(ctx, client, url, body)) return false;
    Result<Json> parsed = parseAnswerJson(body);
    if (!parsed.ok()) return false;
    // `out` is assigned only after the whole body has parsed; on either failure the caller's
    // earlier value stays as it was.
    out = std::move(*parsed);
    return true;
}

}  // namespace cv::platform
