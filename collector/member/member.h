// The member queue: one member (from the key) and one nickname spelling bound to a tracking
// ledger and a delivery journal, and the order in which pending battles are delivered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/delivery.h"
#include "collector/member/member_key.h"
#include "collector/member/settings.h"
#include "collector/member/tracking.h"

namespace cv::member {

inline constexpr std::string_view kMemberFolder = "member-v1";

struct memberQueue {
    trackLedger ledger;
    deliveryJournal journal;

    // The reserved records still waiting for a receipt, by start time then session.
    Result<std::vector<deliveryEntry>> pending() const;
};

// 1 to 191 bytes of valid UTF-8, no white space at either end, no character of the categories
// Cc, Cf, Co, Cs, Zl or Zp.
bool validMemberAlias(std::string_view nickname);

struct aliasChoice {
    std::string folder;
    std::string spelling;
};
// Finds the alias folder of a nickname typed in any letter case.
Result<aliasChoice> memberQueueAlias(const std::string& ownerFolder, std::string_view nickname);

// `closingKinds` (closingKinds() of the evidence table) are the kinds that close a battle in the
// queue's closed-battle index.
Result<memberQueue> openMemberQueueBuild(const std::string& stateDir, std::string_view key, std::string_view nickname,
                                         Nanos now, const Settings& settings, std::string_view build, Nanos cutoff,
                                         const std::vector<std::string>& closingKinds);

// Earlier-build scopes of the same member, spelling and folders, newest cutoff first. A damaged
// scope is left out and reported with "one or more prior scopes held" beside the list.
struct priorScopes {
    std::vector<memberQueue> queues;
    std::optional<Error> error;
};
priorScopes memberPriorCreditScopes(const memberQueue& current, Nanos now);

// The queue's closed-battle index (closed_battles.h): taken up when the queue opens, when every
// battle it names still has its files; written after a tick in which battles closed.
void openClosedBattles(const memberQueue& queue, const std::vector<std::string>& closingKinds);
Status saveClosedBattles(const memberQueue& queue);

}  // namespace cv::member
