// The activity view that the worker, the capture thread and the window share, the start checks
// that turn the window's fields into a run, and the activity lines of upload results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/attempt.h"
#include "collector/member/guard.h"
#include "collector/member/settings.h"
#include "collector/replay/candidate.h"

namespace cv::desktop {

inline constexpr std::size_t kViewLogLines = 80;
inline constexpr std::size_t kViewMessageChars = 600;

inline constexpr std::string_view kServerAcknowledged = "Acknowledged";
inline constexpr std::string_view kServerOffline = "Offline";
inline constexpr std::string_view kServerUnconfirmed = "Unconfirmed";
inline constexpr std::string_view kServerRateLimited = "Rate limited";

// A consistent copy of the view for readers.
struct memberViewSnapshot {
    bool Active = false;
    bool Stopping = false;
    std::string Log;  // the lines joined with "\r\n"
    std::string Status;
    std::uint64_t Rev = 0;
    std::int64_t Pending = -1;
    std::string Server;
    replay::Payload LastBattle;
};

// What begin gives: the run's stop signal, or started == false when a run is already active.
struct viewRun {
    std::shared_ptr<StopSignal> stop;
    bool started = false;
};

// Every operation holds the one lock for its whole duration; readers copy out through snapshot.
// Time stamps come from the clock given at construction, shown in local time.
class memberView {
public:
    explicit memberView(const Clock& clock) : clock_(&clock) {}
    memberView(const memberView&) = delete;
    memberView& operator=(const memberView&) = delete;

    // Appends one status line: at most 600 characters (then "..."), carriage returns removed,
    // line feeds shown as " | ", stamped HH:MM:SS; the log keeps the last 80 lines.
    void publish(std::string_view message);
    // The same for a caller that holds the lock already (taken with lock()).
    void publishLocked(std::string_view message, const std::unique_lock<std::mutex>& held);
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }

    void setPending(std::int64_t count);
    // Kept when its start time is not earlier than the current one's.
    void recordBattle(const replay::Payload& battle);
    void recordAttempt(const Attempt& attempt);

    viewRun begin();
    void requestStop();
    void finish(std::string_view message);
    memberViewSnapshot snapshot() const;

    // publish as a function value, the worker's report function.
    std::function<void(std::string_view)> reporter();

    // Told every log line as it is stored (time, two spaces, text), under the lock, so lines
    // arrive in log order. For front ends that print the log as it grows.
    void setLineObserver(std::function<void(std::string_view line)> observer);

private:
    void appendLocked(std::string line);

    const Clock* clock_;
    mutable std::mutex mu_;
    bool active_ = false;
    bool stopping_ = false;
    std::shared_ptr<StopSignal> stop_;
    std::deque<std::string> log_;
    std::string status_;
    std::uint64_t rev_ = 0;
    std::int64_t pending_ = -1;
    std::string server_;
    replay::Payload lastBattle_;
    std::function<void(std::string_view)> lineObserver_;
};

// The activity line of one upload result; labels are "Battle", "Lineup", "Flight V1",
// "Flight V2", "HUD" and "Replay Credit".
std::string memberAttemptMessage(std::string_view label, const Attempt& attempt);

// What the start checks give for a run.
struct memberStart {
    std::string ReplayDir;
    std::string GameDir;
    member::gameGuard Guard;  // its memberBuild set
};

// The start checks, first failing one wins; each error's text is an activity line:
// "Check exact nickname, member key and optional squadron tag.", "Choose valid War Thunder and
// Replays folders.", "Game installation/build held: " + the guard's error, "Confirm launcher
// version in the 2.63.0.x family".
Result<memberStart> prepareMemberUI(std::string_view player, std::string_view key, std::string_view hudTag,
                                    std::string_view launcherVersion, const member::Settings& folders);

// The text without Unicode white space at either end.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace cv::desktop
