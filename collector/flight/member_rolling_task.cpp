// The recording task of the rolling store: chunk loop after chunk loop on its own thread, with
// its own loopback client and HUD tracker, until the worker stops it.
#include "collector/flight/member_rolling_task.h"

#include <memory>
#include <thread>
#include <utility>

#include "collector/flight/flight_capture.h"
#include "collector/flight/member_flight_rolling.h"

namespace cv::flight {

namespace {

// The thread works on its own copies of everything but the clock, which is held by reference and
// must outlive the recording.
struct rollingTask {
    rollingTask(Clock& c, std::string b, std::string r, std::function<bool()> g, const hud::hudTracker& h,
                member::reportFunction rep)
        : clock(c), base(std::move(b)), root(std::move(r)), guard(std::move(g)), tracker(h), report(std::move(rep)) {}

    Clock& clock;
    std::string base;
    std::string root;
    std::function<bool()> guard;
    hud::hudTracker tracker;
    member::reportFunction report;
    StopSignal stop;

    void run() {
        // One client serves each chunk loop of the run; its idle connections are closed once the
        // loop below has ended.
        platform::loopbackClientPtr client = newFlightLocalClient();
        const flightCapture capture = [&](const captureContext& ctx, Nanos at) {
            flightTick t;
            // A capture gets only what is left until its deadline; a deadline already past gives
            // 0, not a negative time.
            const Nanos remaining = ctx.deadline - clock.now();
            captureFlightAndHUD(platform::loopbackContextFor(&ctx.stop, remaining > 0 ? remaining : 0), *client,
                                base, at, &tracker, t);
            return t;
        };
        // The guard is asked before each new chunk loop and also handed down to the recorder, so
        // it counts during a loop too.
        while (!stop.stopRequested() && guard()) {
            const Status s = recordMemberRolling(clock, stop, root, guard, capture, kRollingInterval,
                                                 kRollingChunkTicks, kRollingMaxBytes, kRollingMaxFiles);
            if (s.ok()) break;
            // Only a full store is worth waiting out. Another error is reported as a pause and
            // ends the thread's work, and a normal return ends it without a report.
            if (!s.error().is(errRollingFull)) {
                report(kRollingPausedLine);
                break;
            }
            report(kRollingFullLine);
            if (clock.waitUntil(clock.now() + kRollingFullWait, stop)) break;
        }
        closeIdleConnections(*client);
    }
};

}  // namespace

std::function<void()> startMemberRolling(Clock& clock, std::string base, const std::string& root,
                                         std::function<bool()> guard, const hud::hudTracker& tracker,
                                         member::reportFunction report) {
    // The thread and the returned function share the task, so it lives as long as either needs it.
    // The thread sits in a shared pointer because std::function needs a copyable callable and
    // std::thread can only be moved.
    auto task = std::make_shared<rollingTask>(clock, std::move(base), root, std::move(guard), tracker, std::move(report));
    auto thread = std::make_shared<std::thread>([task] { task->run(); });
    return [task, thread] {
        // The stop request must come before the join, or the join could wait on a loop nobody
        // ended. After the join the thread is no longer joinable, so a later call does nothing
        // more.
        task->stop.requestStop();
        if (thread->joinable()) thread->join();
    };
}

member::rollingStarter memberRollingStarter(Clock& clock, std::string base) {
    // The starter keeps its own base and copies it on each start, so it can be used again; the
    // clock is captured by reference.
    return [&clock, base = std::move(base)](const member::rollingStart& start) {
        return startMemberRolling(clock, base, start.root, start.unchanged,
                                  hud::hudTracker(start.hudAlias, start.memberMode), start.report);
    };
}

}  // namespace cv::flight
