/*
 * Keeps a bounded activity log and the run state behind one mutex, words upload results as
 * activity lines, and checks the window's fields before a run. A run goes from begin, which hands
 * out a fresh stop signal, through an optional requestStop to finish. Messages are cut and
 * flattened to one line, then stamped and stored. Each stored line raises a revision number, as do
 * changes to the counters and results, so a reader can compare snapshots by that number alone.
 */
#include "collector/desktop/member_ui.h"

#include <cstdio>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "collector/desktop/member_credentials.h"
#include "collector/platform/local_time.h"
#include "collector/platform/platform.h"

namespace cv::desktop {

namespace {

constexpr std::string_view kStarting = "Starting local collector...";
constexpr std::string_view kStopping = "Stopping safely; waiting for current work to finish...";

// The byte length of the first `limit` characters, or npos when the text has no more than
// `limit` characters. An invalid byte sequence counts as one character.
std::size_t cutAfterChars(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string_view::npos;  // never more characters than bytes
    std::size_t pos = 0;
    std::size_t chars = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        // Tested before the next character is decoded, so a text of exactly `limit` characters
        // runs off the end and gives npos. With limit 2, "aéb" (4 bytes) moves pos 0, 1, 3 and
        // returns 3, never splitting the two-byte character.
        if (chars == limit) return pos;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        } else {
            (void)decodeNextUtf8(text, pos, cp);
        }
        ++chars;
    }
    return std::string_view::npos;
}

std::string normalise(std::string_view message) {
    // The limit counts characters of the incoming message, before carriage returns are dropped and
    // each line feed grows to three characters.
    const std::size_t cut = cutAfterChars(message, kViewMessageChars);
    const bool truncated = cut != std::string_view::npos;
    if (truncated) message = message.substr(0, cut);
    std::string out;
    out.reserve(message.size() + 3);
    for (char c : message) {
        if (c == '\r') continue;
        if (c == '\n') {
            out += " | ";
        } else {
            out += c;
        }
    }
    if (truncated) out += "...";
    return out;
}

bool startsWithWhiteSpaceAt(std::string_view text, std::size_t pos, std::size_t& next) {
    char32_t cp = 0;
    next = pos;
    return decodeNextUtf8(text, next, cp) && isWhiteSpace(cp);
}

}  // namespace

// The result is a view into the caller's text, so that storage must outlive it. Text that is all
// white space comes back empty.
std::string_view trimWhiteSpace(std::string_view text) {
    std::size_t start = 0;
    std::size_t next = 0;
    while (start < text.size() && startsWithWhiteSpaceAt(text, start, next)) start = next;
    text.remove_prefix(start);
    // From the end: find the start of the last character by skipping continuation bytes.
    while (!text.empty()) {
        std::size_t last = text.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
        // The decoded character must end exactly at the end of the text; otherwise the tail holds
        // stray continuation bytes and trimming stops. For "a" plus a no-break space (61 C2 A0),
        // last steps from 2 to 1, next becomes 3, and two bytes go.
        if (!startsWithWhiteSpaceAt(text, last, next) || next != text.size()) break;
        text.remove_suffix(text.size() - last);
    }
    return text;
}

// Requires mu_ to be held. The log entry carries the time, while status_ gets the bare line.
void memberView::appendLocked(std::string line) {
    const platform::LocalTime t = platform::localTime(clock_->now());
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", t.hour, t.minute, t.second);
    std::string entry;
    // "HH:MM:SS" and two spaces make 10 characters.
    entry.reserve(10 + line.size());
    entry += stamp;
    entry += line;
    status_ = std::move(line);
    // Dropping the oldest entry before adding keeps the log within kViewLogLines.
    if (log_.size() >= kViewLogLines) log_.pop_front();
    log_.push_back(std::move(entry));
    ++rev_;
    // Runs under mu_, which is not recursive: an observer that calls back into the view would
    // deadlock. Its argument points into the log, so an observer that keeps the line must copy it.
    if (lineObserver_) lineObserver_(log_.back());
}

void memberView::publishLocked(std::string_view message, const std::unique_lock<std::mutex>& held) {
    (void)held;  // taken only to show that the caller holds the lock
    appendLocked(normalise(message));
}

void memberView::publish(std::string_view message) {
    // The text work needs no lock; the lock covers the stamp and the append.
    std::string line = normalise(message);
    std::unique_lock<std::mutex> held(mu_);
    appendLocked(std::move(line));
}

void memberView::setPending(std::int64_t count) {
    std::unique_lock<std::mutex> held(mu_);
    // An unchanged count leaves the revision alone, so readers see no needless update.
    if (pending_ == count) return;
    pending_ = count;
    ++rev_;
}

void memberView::recordBattle(const replay::Payload& battle) {
    std::unique_lock<std::mutex> held(mu_);
    // RFC 3339 UTC texts of one form compare chronologically byte by byte.
    if (battle.Started < lastBattle_.Started) return;
    // A battle with an equal start time replaces the stored one, so a later report of the same
    // battle wins.
    lastBattle_ = battle;
    ++rev_;
}

void memberView::recordAttempt(const Attempt& attempt) {
    std::unique_lock<std::mutex> held(mu_);
    // The outcome is tested first, so acceptance wins whatever the status. Status 0 counts as no
    // connection; any other unaccepted status but 429, such as 503, is unconfirmed.
    if (attempt.Outcome == kOutcomeAccepted) {
        server_ = kServerAcknowledged;
    } else if (attempt.Status == 0) {
        server_ = kServerOffline;
    } else if (attempt.Status == 429) {
        server_ = kServerRateLimited;
    } else {
        server_ = kServerUnconfirmed;
    }
    ++rev_;
}

viewRun memberView::begin() {
    std::unique_lock<std::mutex> held(mu_);
    // A second start gets a null stop signal and started == false, and the current run is
    // untouched.
    if (active_) return {};
    active_ = true;
    stopping_ = false;
    pending_ = -1;
    server_.clear();
    lastBattle_ = replay::Payload{};
    // A new signal per run keeps an earlier stop request from ending this one. The log itself
    // carries over between runs.
    stop_ = std::make_shared<StopSignal>();
    publishLocked(kStarting, held);
    return {stop_, true};
}

void memberView::requestStop() {
    std::unique_lock<std::mutex> held(mu_);
    // Repeated requests are ignored, so the stopping line appears once per run. The run stays
    // active until finish, which blocks a new begin meanwhile.
    if (!active_ || stopping_) return;
    stopping_ = true;
    if (stop_) stop_->requestStop();
    publishLocked(kStopping, held);
}

void memberView::finish(std::string_view message) {
    std::unique_lock<std::mutex> held(mu_);
    active_ = false;
    stopping_ = false;
    publishLocked(message, held);
}

memberViewSnapshot memberView::snapshot() const {
    std::unique_lock<std::mutex> held(mu_);
    memberViewSnapshot out;
    out.Active = active_;
    out.Stopping = stopping_;
    std::size_t size = 0;
    // Two extra bytes per line cover the "\r\n" separators.
    for (const std::string& line : log_) size += line.size() + 2;
    out.Log.reserve(size);
    bool first = true;
    for (const std::string& line : log_) {
        if (!first) out.Log += "\r\n";
        first = false;
        out.Log += line;
    }
    out.Status = status_;
    out.Rev = rev_;
    out.Pending = pending_;
    out.Server = server_;
    out.LastBattle = lastBattle_;
    return out;
}

void memberView::setLineObserver(std::function<void(std::string_view line)> observer) {
    std::unique_lock<std::mutex> held(mu_);
    lineObserver_ = std::move(observer);
}

std::function<void(std::string_view)> memberView::reporter() {
    // Captures this, so the view must outlive every copy of the function.
    return [this](std::string_view message) { publish(message); };
}

// Tests the cases in the same order as recordAttempt, so the line and the server state agree. The
// session appears only on acceptance, as in "Battle S1: accepted by site (D)."
std::string memberAttemptMessage(std::string_view label, const Attempt& attempt) {
    std::string out(label);
    if (attempt.Outcome == kOutcomeAccepted) {
        out += ' ';
        out += attempt.Session;
        out += ": accepted by site (";
        out += attempt.Disposition;
        out += ").";
    } else if (attempt.Status == 0) {
        out += ": connection unavailable; retry scheduled.";
    } else if (attempt.Status == 429) {
        out += ": site rate limit; waiting before retry.";
    } else {
        out += ": not confirmed (HTTP ";
        out += std::to_string(attempt.Status);
        out += ", ";
        out += attempt.Outcome;
        out += ' ';
        out += attempt.ErrorCode;
        out += "). Local data retained.";
    }
    return out;
}

Result<memberStart> prepareMemberUI(std::string_view player, std::string_view key, std::string_view hudTag,
                                    std::string_view launcherVersion, const member::Settings& folders) {
    if (!validMemberConnection(player, key, hudTag)) {
        return Error("Check exact nickname, member key and optional squadron tag.");
    }
    memberStart start;
    start.ReplayDir = platform::cleanPath(trimWhiteSpace(folders.ReplayDir));
    start.GameDir = platform::cleanPath(trimWhiteSpace(folders.GameDir));
    // An empty field must not turn into the current folder or the root by cleaning.
    if (trimWhiteSpace(folders.ReplayDir).empty() || trimWhiteSpace(folders.GameDir).empty() ||
        !member::validDir(start.ReplayDir) || !member::validDir(start.GameDir)) {
        return Error("Choose valid War Thunder and Replays folders.");
    }
    member::guardResult guard = member::makeGuard(start.GameDir);
    if (!guard.ok()) return Error("Game installation/build held: " + guard.error->text());
    std::string build = guard.guard.observed;
    // The version typed by the user counts only when the guard observed none; an observed build
    // takes precedence.
    if (build.empty()) build = std::string(trimWhiteSpace(launcherVersion));
    if (!member::inSpectreFamily(build)) return Error("Confirm launcher version in the 2.63.0.x family");
    start.Guard = std::move(guard.guard);
    // The build that passed the family check is stored in the guard, whichever source it came
    // from.
    start.Guard.memberBuild = std::move(build);
    return start;
}

}  // namespace cv::desktop
