// The replay-credit sender of one tracking scope: once a minute it finds a battle whose record
// and lineup the site has accepted, computes its credit once, keeps it as a write-once file so
// that every attempt sends the same bytes, and uploads it as "replay-credit" until a receipt
// closes it. Off unless CV_WT_REPLAY_CANDIDATE is exactly "1".
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "collector/credit/credit_probe.h"
#include "collector/member/companion_scope.h"
#include "collector/member/evidence_kind.h"
#include "collector/member/worker_parts.h"
#include "collector/platform/platform.h"

namespace cv::credit {

inline constexpr std::string_view kReplayCreditKind = "replay-credit";
inline constexpr std::string_view kReplayCreditFolder = "replay-credit-v1";
inline constexpr std::string_view kReplayCreditSwitch = "CV_WT_REPLAY_CANDIDATE";
inline constexpr std::size_t kReplayCreditBodyLimit = 32768;
inline constexpr Nanos kReplayCreditScanInterval = seconds(60);
inline constexpr Nanos kReplayCreditRetry = seconds(10 * 60);

// True only when the switch variable is exactly "1".
bool replayCreditEnabled();

// A battle found closed by its credit receipt: the digest of its reserved record and the looks
// of its credit receipt, credit record, lineup receipt and lineup file then.
struct closedCredit {
    std::string digest;
    std::array<platform::FileInfo, 4> looks;
};

struct replayCreditSender {
    Nanos next = 0;
    std::map<std::string, Nanos> retry;  // session → not before
    std::map<std::string, bool> held;    // session → not again in this run
    bool disabled = false;
    // By credit record path: passed over while its four files look the same, so a closed battle
    // costs four looks a minute instead of four reads and two digests.
    std::map<std::string, closedCredit> closed;

    member::senderTick tickWithProbe(const member::companionScope& scope, const std::string& replayDir, Nanos now,
                                     const std::function<bool()>& guard, const member::sendFunction& send,
                                     const creditProbeLoader& loadProbe);
    // The worker's form: the probe beside this program.
    member::senderTick tick(const member::companionScope& scope, const std::string& replayDir, Nanos now,
                            const std::function<bool()>& guard, const member::sendFunction& send);
};

// The worker's credit place: a fresh sender per scope and run, with the given probe.
member::creditSenderFactory replayCreditSenders(creditProbeLoader loadProbe = defaultCreditProbe);

// What the sender does after a status beyond the retry rule: 401, 403 and 404 switch it off for
// the run, 400 and 409 park that battle for the run.
const member::statusPolicy& replayCreditPolicy();

// Replay credit's row of the evidence table: its own sender per scope, after the companion sender.
member::evidenceKind replayCreditKind(member::creditSenderFactory newSender = replayCreditSenders());

}  // namespace cv::credit
