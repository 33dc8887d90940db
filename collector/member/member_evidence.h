// The companion sender: on each pass of the worker loop it performs at most one due companion
// upload, remembering per item when it may be tried again. It serves the kinds of the evidence
// table in table order: those served on every pass first, then, once a minute, those of the
// flight scan.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/attempt.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/evidence_kind.h"

namespace cv::member {

inline constexpr Nanos kFlightScanInterval = seconds(60);

struct memberCompanionSender {
    std::map<std::string, Nanos> next;  // "kind:session" → earliest next attempt
    Nanos scanAfter = 0;
    bool disabled = false;
    const evidenceTable* kinds = nullptr;  // without a table nothing is served

    senderTick tick(const companionScope& scope, const std::string& replayDir, Nanos now,
                    const std::function<bool()>& guard, const kindSendFunction& send);

private:
    bool due(std::string_view kind, std::string_view session, Nanos now) const;
    senderTick attempt(const evidenceKind& kind, const dueUpload& item, const std::function<bool()>& guard,
                       const kindSendFunction& send, Nanos now);
    // The first due upload of the kind, attempted; none when nothing of it is due.
    std::optional<senderTick> serve(const evidenceKind& kind, const companionScope& scope, const std::string& replayDir,
                                    Nanos now, const std::function<bool()>& guard, const kindSendFunction& send);
};

std::string companionItemKey(std::string_view kind, std::string_view session);

}  // namespace cv::member
