/*
 * Runs one worker thread while the calling thread sleeps on a single wake signal, then turns the
 * way the run ended into an exit status. Three things end the sleep: a stop request from outside,
 * the deadline, or the worker finishing by itself. The first two set stopAsked, which is passed on
 * to the view and gives kExitOk; the third leaves it false and gives kExitFailed. The worker
 * borrows the locals of runConsole, so it must be joined before the function returns.
 */
#include "tools/collector-console/console_run.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/secret_wipe.h"
#include "collector/desktop/member_credentials.h"
#include "collector/desktop/member_gui.h"
#include "collector/desktop/member_parts.h"
#include "collector/desktop/member_ui.h"
#include "collector/desktop/member_worker.h"
#include "collector/flight/flight_evidence.h"
#include "collector/member/settings.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"
#include "tools/collector-console/console_host.h"

namespace cv::console {

namespace {

constexpr std::string_view kLockFile = "member-app.lock";

int startupFailure(std::string_view text) {
    std::fprintf(stderr, "collector-console: %.*s\n", static_cast<int>(text.size()), text.data());
    return kExitFailed;
}

// One activity line, flushed at once so that a reader of a pipe sees it as it is published.
void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int runConsole(const consoleOptions& options, std::string& key, const std::optional<std::string>& localAppData) {
    wipeOnExit wipeKey(key);

    // Checked before the state folder and the lock are touched, so a wrong path ends as a usage
    // error even while another collector is running.
    if (!options.caFile.empty()) {
        Result<platform::FileInfo> ca = platform::examine(options.caFile);
        if (!ca.ok() || ca->type != platform::FileType::regular) {
            std::fprintf(stderr, "collector-console: --ca-file is not a readable file: %s\n", options.caFile.c_str());
            return kExitUsage;
        }
    }

    Result<std::string> state = member::stateDir(localAppData.value_or(""));
    if (!state.ok()) return startupFailure("Cannot open application data folder.");
    // The lock stays in scope until the function returns, which is after the worker has been
    // joined.
    Result<platform::FileLock> lock = platform::lockExclusive(platform::joinPath(*state, kLockFile));
    if (!lock.ok()) return startupFailure("Another member collector is running or the local lock is unavailable.");

    RealClock clock;
    desktop::memberView view(clock);
    // Set before prepareMemberRun receives the view, so that lines published during the start
    // checks are printed too.
    view.setLineObserver(printLine);

    // The window's start steps: the nickname as typed, the key and the tag trimmed, the start
    // checks, the folder settings, then the saved connection kept or removed.
    desktop::startFields fields{
        options.nickname,   key, options.squadron, options.gameDir, options.replayDir, options.launcherVersion,
        options.rememberKey};
    // wipeKey covers only the caller's string. Being declared after fields, this one runs while
    // fields still exists, also on the early returns below.
    wipeOnExit wipeFieldKey(fields.key);
    std::optional<desktop::memberRunPlan> plan = desktop::prepareMemberRun(*state, fields, desktop::protectMember, view);
    if (!plan) return kExitFailed;

    desktop::viewRun run = view.begin();
    if (!run.started) return kExitFailed;  // a fresh view is never active; kept for safety

    flight::memberFlightEvidence flights;
    desktop::workerContext context{
        clock,
        desktop::workerSite{options.site.empty() ? std::string(member::siteBaseUrl()) : options.site, options.caFile,
                            member::kSiteRequestLimit},
        desktop::memberWorkerParts(clock, options.telemetry, flights)};

    StopSignal wake;  // the worker ended or a stop was asked for
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> workerDone{false};
    // Declared after the signal and the flags its callback uses, so it is destroyed before them.
    interruptWatch interrupts([&] {
        // The flag is set before the wake-up; the other way round, the main thread could wake, see
        // false and join without asking the worker to stop.
        stopAsked = true;
        wake.requestStop();
    });

    std::thread worker([&] {
        const std::string finalText = desktop::runMemberWorker(*state, plan->folders, plan->guard, plan->connection,
                                                               *run.stop, view.reporter(), &view, context);
        view.finish(finalText);
        workerDone = true;
        wake.requestStop();
    });

    // Without --stop-after the deadline is the largest Nanos value, so in practice only wake ends
    // the wait.
    const Nanos deadline = options.stopAfter ? clock.now() + *options.stopAfter : std::numeric_limits<Nanos>::max();
    if (!clock.waitUntil(deadline, wake)) stopAsked = true;  // --stop-after reached
    if (stopAsked) view.requestStop();
    worker.join();
    return stopAsked ? kExitOk : kExitFailed;
}

}  // namespace cv::console
