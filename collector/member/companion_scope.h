// What the optional senders and retention receive instead of the member queue: one tracking
// scope with its ledger and journal, and the tests that decide what may still be sent from it.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"

namespace cv::member {

struct companionScope {
    std::string dir;  // the scope folder
    trackLedger ledger;
    deliveryJournal journal;
    std::function<bool(Nanos now)> active;
    // "outside member tracking scope" unless the battle started within [cutoff, now]; then the
    // journal's entry must build.
    std::function<Status(const replay::Candidate&, Nanos now)> validate;
};

// The companion scope of a queue (the current one or a prior scope).
companionScope companions(const memberQueue& queue);

}  // namespace cv::member
