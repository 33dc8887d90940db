/*
 * Packs a queue's folder, ledger and journal with two tests, so that holders of the scope can
 * judge candidates without the queue itself.
 */
#include "collector/member/companion_scope.h"

#include "base/rfc3339.h"

namespace cv::member {

companionScope companions(const memberQueue& queue) {
    companionScope scope;
    scope.dir = queue.ledger.dir;
    scope.ledger = queue.ledger;
    scope.journal = queue.journal;
    scope.active = [](Nanos) { return true; };
    const Nanos cutoff = queue.ledger.scope.Cutoff;
    // Captured by value, so the test can outlive the queue. Journal copies still share one set of
    // memos.
    const deliveryJournal journal = queue.journal;
    scope.validate = [cutoff, journal](const replay::Candidate& candidate, Nanos now) -> Status {
        Result<Nanos> started = parseRfc3339(candidate.Payload.Started);
        // Both bounds are inclusive: a battle started exactly at the cutoff or exactly now is in
        // scope.
        if (!started.ok() || *started < cutoff || *started > now) {
            return Error("outside member tracking scope");
        }
        Result<deliveryEntry> entry = journal.entry(candidate);
        if (!entry.ok()) return entry.error();
        return okStatus();
    };
    return scope;
}

}  // namespace cv::member
