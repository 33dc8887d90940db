/*
 * Runs one sync session on the calling thread: it checks the start, opens the queue for one game
 * build, starts the optional capture, then ticks until a stop or a final status line. A tick scans
 * replays, delivers at most one battle and tries optional evidence only when no battle was sent;
 * retention follows on its own schedule. Battles and optional evidence share one throttle, so a
 * throttling answer to either pauses both. A step that returns text ends the run with that text,
 * and an empty optional lets it go on.
 */
#include "collector/desktop/member_worker.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock_steps.h"
#include "collector/member/companion_scope.h"
#include "collector/member/evidence_table.h"
#include "collector/member/held_lines.h"
#include "collector/member/member.h"
#include "collector/member/member_evidence.h"
#include "collector/member/track_scanner.h"
#include "collector/member/transport.h"
#include "collector/platform/platform.h"

namespace cv::desktop {

namespace {

constexpr std::string_view kStopped = "Stopped. Pending data retained.";
constexpr std::string_view kInvalidStart = "Invalid connection or game build. No upload.";
constexpr std::string_view kUnreviewedBuild = "Unreviewed member build; queue retained.";
constexpr std::string_view kQueueHeld = "Member queue held. No upload.";
constexpr std::string_view kBuildChanged = "Game build changed; queue retained.";
using member::kDeliveryHeldLine;
using member::kReceiptHeldLine;
using member::kTrackingHeldLine;
constexpr std::string_view kRejected =
    "Authorization or configuration rejected; queue retained. Check account/key or site support.";

// Picks the answers that pause all uploads rather than one item: 429, 0 and 500 upwards. So 503
// throttles, while 404 does not.
bool throttles(const Attempt& attempt) { return attempt.Status == 429 || attempt.Status == 0 || attempt.Status >= 500; }

// Stops the capture on every way out of the run.
struct stopOnExit {
    // Stays empty when no capture was started, and the destructor then does nothing.
    std::function<void()> stop;
    ~stopOnExit() {
        if (stop) stop();
    }
};

// The sender of a kind that has one of its own, for one scope.
struct ownSender {
    // Points into the run's kinds_, so that table must not change once the senders are made.
    const member::evidenceKind* kind;
    std::unique_ptr<member::creditSender> sender;
};

// A prior scope with its own senders (replay credit).
struct priorScope {
    member::companionScope scope;
    std::string build;
    std::vector<ownSender> senders;
};

// One run's state; touched only by the worker thread.
class memberRun {
public:
    memberRun(const std::string& out, const member::Settings& s, const member::gameGuard& g,
              const memberConnection& conn, const StopSignal& stop, const member::reportFunction& report,
              memberView* views, workerContext& context)
        : out_(out), settings_(s), guard_(g), conn_(conn), stop_(stop), report_(report), views_(views),
          context_(context) {}

    std::string run();

private:
    // Asked again before each upload step, because a stop or a changed game build can come while
    // an earlier upload is running.
    bool mayContinue() const { return !stop_.stopRequested() && guard_.unchanged(); }
    void reportAttempt(std::string_view label, const Attempt& attempt);
    void reportOptionalError(std::string_view line, Nanos now);
    std::optional<std::string> tick();
    std::optional<std::string> tickSteps();
    std::optional<std::string> deliverOneBattle(Nanos now, bool& sent);
    void runOptionalSenders(Nanos now);
    void runRetention(Nanos now);
    std::vector<ownSender> ownSenders() const;
    // One pass of a scope's own senders, until one sends; each only while the run may go on
    // (`checked`: the caller has just asked for the first).
    void runOwnSenders(std::vector<ownSender>& senders, const member::companionScope& scope, const std::string& build,
                       Nanos now, bool checked, std::optional<member::senderTick>& done, std::string& label);
    void clockSetBack(Nanos step);

    const std::string& out_;
    const member::Settings& settings_;
    const member::gameGuard& guard_;
    const memberConnection& conn_;
    const StopSignal& stop_;
    const member::reportFunction& report_;
    memberView* views_;
    workerContext& context_;

    std::string build_;
    member::memberQueue queue_;
    member::companionScope companions_;
    std::vector<priorScope> prior_;
    // Index of the prior scope whose turn comes next; it is used only when prior_ is not empty.
    std::size_t priorCursor_ = 0;
    member::evidenceTable kinds_;
    std::vector<ownSender> own_;
    member::memberCompanionSender companionSender_;
    std::optional<member::siteClient> client_;
    member::trackScanner scanner_;
    // Earliest next attempt for a battle, keyed by its session.
    std::map<std::string, Nanos> retryAt_;
    Nanos throttle_ = 0;
    Nanos nextOptionalReport_ = 0;
    Nanos nextRetention_ = 0;
    // These three flags tell whether the matching time was set at all, so the initial 0 is never
    // taken for a real clock value.
    bool throttled_ = false;
    bool optionalReported_ = false;
    bool retentionRan_ = false;
    std::string lastLines_;
    clockSteps steps_;
    bool started_ = false;  // the run's first tick is over
};

void memberRun::reportAttempt(std::string_view label, const Attempt& attempt) {
    report_(memberAttemptMessage(label, attempt));
    if (views_ != nullptr) views_->recordAttempt(attempt);
}

void memberRun::reportOptionalError(std::string_view line, Nanos now) {
    // One limit covers all optional kinds: after one held line is shown, another kind's line is
    // also dropped until the interval ends.
    if (optionalReported_ && now < nextOptionalReport_) return;
    report_(line);
    optionalReported_ = true;
    nextOptionalReport_ = now + kOptionalErrorInterval;
}

std::string memberRun::run() {
    // The start checks come before the queue is opened or the capture started, so a refused start
    // leaves nothing to undo.
    if (stop_.stopRequested()) return std::string(kStopped);
    if (!validMemberConnection(conn_) || !guard_.unchanged()) return std::string(kInvalidStart);
    // Chosen once and kept for the whole run: the queue, the cutoff and the current scope's
    // uploads all use this build. The pattern check below also applies to the default build.
    build_ = chooseMemberBuild(guard_);
    if (!member::spectrePatchRE().matches(build_)) return std::string(kUnreviewedBuild);

    Nanos now = context_.clock.now();
    const Nanos cutoff = member::memberTrackingCutoff(build_, now);
    // Filled before anything takes a pointer into it; companionSender_ and the own senders refer
    // to this table for the rest of the run.
    kinds_ = member::evidenceTableOf(context_.parts.kinds);
    Result<member::memberQueue> queue = member::openMemberQueueBuild(out_, conn_.Key, conn_.Player, now, settings_,
                                                                     build_, cutoff, member::closingKinds(kinds_));
    if (!queue.ok()) return std::string(kQueueHeld);
    queue_ = std::move(*queue);

    report_("Watching local replays and telemetry. Server not yet confirmed for this run.");
    report_("Play normally. Only post-battle private observations are uploaded.");

    // Declared before the loop so that every return below stops the capture. It is a local, so the
    // stop runs while queue_ and the other members still exist.
    stopOnExit capture;
    if (context_.parts.startRolling) {
        // The guard is copied into the function, so the capture does not depend on the run's
        // reference to it.
        capture.stop = context_.parts.startRolling(member::rollingStart{
            queue_.ledger.dir, [guard = guard_] { return guard.unchanged(); }, conn_.hudAlias(), true, report_});
    }

    companions_ = member::companions(queue_);
    companionSender_.kinds = &kinds_;
    own_ = ownSenders();
    member::priorScopes prior = member::memberPriorCreditScopes(queue_, now);
    // An error here is only reported; the queues that were returned are still used below.
    if (prior.error) report_("Optional prior replay credit scopes held; base sync continues.");
    // Without own senders a prior scope would have nothing to run, so prior_ stays empty and its
    // turn is skipped.
    if (!own_.empty()) {
        for (member::memberQueue& q : prior.queues) {
            std::string build = q.ledger.scope.Build;
            prior_.push_back(priorScope{member::companions(q), std::move(build), ownSenders()});
        }
    }

    // Set before the first tick, since the upload functions dereference client_ without checking
    // it.
    client_.emplace(member::newClient(context_.site.baseUrl, context_.site.caFile, context_.site.requestLimit));
    if (views_ != nullptr) {
        scanner_.saved = [this](const replay::Payload& battle) { views_->recordBattle(battle); };
    }

    Nanos nextTick = context_.clock.now();
    while (!stop_.stopRequested()) {
        if (std::optional<std::string> final = tick()) return *final;
        // Like a ticker: a tick that overran its period is followed at once by the next one. A
        // clock set back meanwhile does not put the next tick further away than one period.
        const Nanos current = context_.clock.now();
        // With a period of 10, a tick due at 100 that ends at 125 gives max(110, 125) = 125 and
        // min(125, 135) = 125, so the next starts at once and missed ticks are not made up. If the
        // clock reads 40 instead, max(110, 40) = 110 and min(110, 50) = 50, one period away.
        nextTick = std::min(std::max(nextTick + kWorkerTick, current), current + kWorkerTick);
        if (context_.clock.waitUntil(nextTick, stop_)) break;
    }
    return std::string(kStopped);
}

std::optional<std::string> memberRun::tick() {
    // The tick's steps share one read-back of the ledger; battles they found closed are indexed
    // after them, when their receipts are on disk.
    std::optional<std::string> final;
    {
        member::ledgerTick shared(queue_.ledger);
        final = tickSteps();
    }
    // A tick that closed or settled battles (the first after a start without the index: every
    // battle) has read and freed their files, and the run's first tick follows the start's
    // one-off reading of the indexes; that memory is given back rather than kept for the run.
    const bool closing = queue_.ledger.shared &&
                         (queue_.ledger.shared->closed.changed() || queue_.ledger.shared->closed.settled().changed());
    const bool first = !started_;
    started_ = true;
    // The save is the left operand, so it runs on every tick, even one that ends the run; putting
    // the flags first would skip it. Memory is released only when the save succeeded.
    if (member::saveClosedBattles(queue_).ok() && (closing || first)) platform::releaseFreedMemory();
    return final;
}

std::optional<std::string> memberRun::tickSteps() {
    if (!guard_.unchanged()) return std::string(kBuildChanged);
    const Nanos now = context_.clock.now();
    // Done before any stored time is compared with now; otherwise a clock set back by an hour
    // would lengthen the waits by that hour.
    if (const Nanos step = steps_.stepBack(now); step > 0) clockSetBack(step);

    Result<std::vector<std::string>> lines =
        scanner_.tick(queue_.ledger, settings_.ReplayDir, now, member::kReplaySettle);
    if (!lines.ok()) return std::string(kTrackingHeldLine);
    std::string joined;
    for (const std::string& line : *lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    if (!joined.empty() && joined != lastLines_) report_(joined);
    // Stored even when empty, so a message that goes away for a tick and comes back is reported
    // again, while an unchanged one is shown once.
    lastLines_ = joined;

    // throttled_ is never cleared; once throttle_ has passed, the time comparison alone lets
    // uploads through.
    if (!throttled_ || now >= throttle_) {
        bool sent = false;
        if (std::optional<std::string> final = deliverOneBattle(now, sent)) return final;
        // The stop and the guard are asked again because reading the queue may have taken time
        // since the tick began.
        if (!sent && !stop_.stopRequested() && guard_.unchanged()) runOptionalSenders(now);
    }

    // Outside the throttle, so local cleaning goes on while uploads are paused.
    if (!stop_.stopRequested() && (!retentionRan_ || now >= nextRetention_)) runRetention(now);
    return std::nullopt;
}

std::optional<std::string> memberRun::deliverOneBattle(Nanos now, bool& sent) {
    Result<std::vector<member::deliveryEntry>> pending = queue_.pending();
    if (!pending.ok()) return std::string(kDeliveryHeldLine);
    // Counted before this tick's delivery, so a battle accepted below leaves the count at the next
    // tick that reads the queue.
    if (views_ != nullptr) views_->setPending(static_cast<std::int64_t>(pending->size()));
    // A retry time that has passed is the same as none: it is not kept for every battle sent.
    std::erase_if(retryAt_, [now](const auto& retry) { return retry.second <= now; });

    for (const member::deliveryEntry& entry : *pending) {
        const std::string& session = entry.Candidate.Payload.Session;
        auto retry = retryAt_.find(session);
        // A waiting battle is passed over, so it does not block those after it in the queue.
        if (retry != retryAt_.end() && retry->second > now) continue;
        if (stop_.stopRequested()) return std::string(kStopped);
        if (!guard_.unchanged()) return std::string(kBuildChanged);

        const std::string url = member::memberBattlesUrl(*client_);
        member::sendFunction post = [&](std::string_view body) {
            return member::postMember(*client_, url, body, conn_.Key, build_);
        };
        member::deliveryJournal::delivered result = queue_.journal.deliver(entry, post, context_.clock.now());
        // A journal error ends the run before the attempt is reported. Optional evidence differs:
        // its errors are reported and the run continues.
        if (result.error) return std::string(kReceiptHeldLine);
        sent = true;
        reportAttempt(member::kindLabel(kinds_, member::kBattleKind), result.attempt);
        // The clock is read again because the upload may have been slow and now still holds the
        // tick's start.
        member::retryDecision decision = member::memberRetry(result.attempt, context_.clock.now());
        // The attempt is already in the activity log at this point; the returned text ends the run
        // and no retry time is stored.
        if (decision.stop) return std::string(kRejected);
        // Stored after every attempt that does not stop the run; entries whose time has passed are
        // erased at the next delivery.
        retryAt_[session] = decision.next;
        // Pauses everything until this battle's retry time. Other answers that do not stop the run
        // hold back only this battle.
        if (throttles(result.attempt)) {
            throttle_ = decision.next;
            throttled_ = true;
        }
        break;  // at most one battle per tick
    }
    return std::nullopt;
}

// Makes fresh senders on each call, so the current scope and each prior scope keep separate sender
// state. A row without a newSender function is left out.
std::vector<ownSender> memberRun::ownSenders() const {
    std::vector<ownSender> out;
    for (const member::evidenceKind& kind : kinds_) {
        if (kind.server == member::evidenceServer::ownSender && kind.newSender)
            out.push_back({&kind, kind.newSender()});
    }
    return out;
}

// Tries the senders in table order, so an earlier kind goes first whenever it has something to
// send. When nothing is sent, done and label keep their values, which lets the caller move on to
// the next source.
void memberRun::runOwnSenders(std::vector<ownSender>& senders, const member::companionScope& scope,
                              const std::string& build, Nanos now, bool checked,
                              std::optional<member::senderTick>& done, std::string& label) {
    auto guard = [this] { return mayContinue(); };
    for (ownSender& own : senders) {
        if (!checked && !mayContinue()) return;
        // The caller's check covers only the first sender; from the second on, mayContinue is
        // asked here.
        checked = false;
        const std::string kind = own.kind->kind;
        // Posts under the build passed in, not build_, so a prior scope's evidence goes out under
        // its own build.
        member::sendFunction send = [this, kind, build](std::string_view body) {
            return member::postMemberEvidence(*client_, kinds_, kind, body, conn_.Key, build);
        };
        member::senderTick tick = own.sender->tick(scope, settings_.ReplayDir, now, guard, send);
        // An error alone does not end the pass; the next sender still gets its turn.
        if (tick.error) reportOptionalError(own.kind->heldLine, now);
        if (tick.sent) {
            done = tick;
            label = own.kind->label;
            return;
        }
    }
}

// Tries three sources in order until one sends: the companion sender, the current scope's own
// senders, then one prior scope. At most one of them supplies the attempt that is reported and
// checked for throttling.
void memberRun::runOptionalSenders(Nanos now) {
    auto guard = [this] { return mayContinue(); };
    std::optional<member::senderTick> done;
    std::string label;

    member::kindSendFunction companionSend = [&](std::string_view kind, std::string_view body) {
        // Sets the label at the moment of sending, since only the companion sender knows which
        // kind it picked.
        label = member::kindLabel(kinds_, kind);
        return member::postMemberEvidence(*client_, kinds_, kind, body, conn_.Key, build_);
    };
    member::senderTick companion = companionSender_.tick(companions_, settings_.ReplayDir, now, guard, companionSend);
    if (companion.error) reportOptionalError(member::kOptionalEvidenceHeldLine, now);
    if (companion.sent) done = companion;

    if (!done) runOwnSenders(own_, companions_, build_, now, false, done, label);
    if (!done && !prior_.empty() && mayContinue()) {
        priorScope& scope = prior_[priorCursor_];
        // Moves on before the senders run, so a scope that is idle or fails does not keep the
        // turn. With three scopes the order is 0, 1, 2, 0.
        priorCursor_ = (priorCursor_ + 1) % prior_.size();
        runOwnSenders(scope.senders, scope.scope, scope.build, now, true, done, label);
    }

    if (done) {
        // An upload whose receipt could not be kept is not reported as accepted: the held line
        // says so, and the item is sent again (the site answers duplicate) until a receipt is kept.
        if (!done->error) reportAttempt(label, done->attempt);
        // Applies even when the receipt failed. Only the next time is taken from the decision, so
        // a refused optional item does not end the run the way a refused battle does.
        if (throttles(done->attempt)) {
            throttle_ = member::memberRetry(done->attempt, context_.clock.now()).next;
            throttled_ = true;
        }
    }
}

// Every wait of the run keeps the length it had when the clock was set back: a retry, the
// throttle, the error-report limit, retention's period, replay settling and the senders' own.
void memberRun::clockSetBack(Nanos step) {
    // For example, a throttle ending at 500 with the clock at 400 has 100 left; set back by 300,
    // the clock reads 100 and the throttle should end at 200. A new stored time in this class
    // needs a line here too.
    pullIn(retryAt_, step);
    pullIn(throttle_, step);
    pullIn(nextOptionalReport_, step);
    pullIn(nextRetention_, step);
    scanner_.clockSetBack(step);
    companionSender_.clockSetBack(step);
    for (ownSender& own : own_) own.sender->clockSetBack(step);
    for (priorScope& scope : prior_)
        for (ownSender& own : scope.senders) own.sender->clockSetBack(step);
}

void memberRun::runRetention(Nanos now) {
    // Set before the work, so a failed cleaning also waits a full interval instead of repeating on
    // each tick.
    nextRetention_ = now + kRetentionInterval;
    retentionRan_ = true;
    if (!context_.parts.retire) return;
    Result<int> cleaned = context_.parts.retire(companions_, now);
    // A result of zero is not reported, which keeps idle passes out of the log.
    if (!cleaned.ok()) {
        report_("Local retention held; pending evidence retained.");
    } else if (*cleaned > 0) {
        report_("Cleaned " + std::to_string(*cleaned) + " acknowledged telemetry pairs. Battle history retained.");
    }
}

}  // namespace

// The guard's memberBuild wins over the observed build, and the default serves only when both are
// empty.
std::string chooseMemberBuild(const member::gameGuard& g) {
    if (!g.memberBuild.empty()) return g.memberBuild;
    if (!g.observed.empty()) return g.observed;
    return std::string(kDefaultMemberBuild);
}

// Blocks until the run ends and returns its final status line. The run keeps references to the
// arguments, so they must stay valid until then; views may be null, and then only report receives
// the activity.
std::string runMemberWorker(const std::string& out, const member::Settings& s, const member::gameGuard& g,
                            const memberConnection& conn, const StopSignal& stop, const member::reportFunction& report,
                            memberView* views, workerContext& context) {
    memberRun run(out, s, g, conn, stop, report, views, context);
    return run.run();
}

}  // namespace cv::desktop
