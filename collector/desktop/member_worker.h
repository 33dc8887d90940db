// The collector's engine from Start to Stop: tracks new replays every 5 seconds, delivers at most
// one battle record per tick, lets the optional senders send at most one item otherwise, and
// ends with one final status text.
#pragma once

#include <string>

#include "base/clock.h"
#include "collector/desktop/member_credentials.h"
#include "collector/desktop/member_ui.h"
#include "collector/member/guard.h"
#include "collector/member/settings.h"
#include "collector/member/worker_parts.h"

namespace cv::desktop {

inline constexpr Nanos kWorkerTick = seconds(5);
inline constexpr Nanos kOptionalErrorInterval = seconds(60);
inline constexpr Nanos kRetentionInterval = seconds(10 * 60);
inline constexpr std::string_view kDefaultMemberBuild = "2.63.0.9";

// Where the run's uploads go. The window always uses the build setting's site and the system's
// trust store; the console and the tests may name another site and its CA.
struct workerSite {
    std::string baseUrl;
    std::string caFile;
    Nanos requestLimit = seconds(15);
};

struct workerContext {
    Clock& clock;
    workerSite site;
    member::workerParts parts;
};

// Blocks until the run ends and gives its final status text.
std::string runMemberWorker(const std::string& out, const member::Settings& s, const member::gameGuard& g,
                            const memberConnection& conn, const StopSignal& stop, const member::reportFunction& report,
                            memberView* views, workerContext& context);

// The member build of a run: the guard's member build, else its observed build, else 2.63.0.9.
std::string chooseMemberBuild(const member::gameGuard& g);

}  // namespace cv::desktop
