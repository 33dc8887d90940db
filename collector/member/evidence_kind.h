// The evidence kinds as data: one row per kind the member sends, in the order they are served.
// The member layer owns the row and its own rows (the battle record and the lineup); the layers
// that produce the other kinds supply theirs through the worker's parts. The companion sender,
// the transport, the worker's labels, retention's chain and the site simulator (through the
// exported list) all read the same table, so a new kind is a row and the code that produces it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/member/attempt.h"
#include "collector/member/battle_kind.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"

namespace cv::member {

// Posts one body of a companion kind; the worker supplies it on top of the site transport.
using kindSendFunction = std::function<Attempt(std::string_view kind, std::string_view body)>;

// The outcome of one pass of a sender: the attempt when something was posted.
struct senderTick {
    Attempt attempt;
    bool sent = false;
    std::optional<Error> error;
};

// Who serves a kind, and when.
enum class evidenceServer {
    battle,      // the worker's battle step, before any companion upload
    everyPass,   // the companion sender, on every pass
    flightScan,  // the companion sender, within its once-a-minute flight scan
    ownSender,   // a sender of its own per scope (`newSender`), after the companion sender
};

// What a sender does after a status of its post, beyond the transport's retry rule.
struct statusPolicy {
    std::vector<int> disable;  // the sender posts nothing more for the rest of the run
    std::vector<int> hold;     // that battle is not tried again in this run
    bool disables(int status) const;
    bool holds(int status) const;
};

// One due upload: its battle and the step that posts it once and writes its receipt.
struct dueUpload {
    std::string session;
    std::function<deliveryJournal::delivered(const sendFunction&)> deliver;
};
// The kind's uploads still due in a scope, in the order they are served.
using pendingFinder =
    std::function<Result<std::vector<dueUpload>>(const companionScope& scope, const std::string& replayDir, Nanos now)>;

// The telemetry chunk a battle's chain is retired with.
struct chunkBinding {
    std::string v1Capture;  // the chunk's version 1 journal digest
    std::string v2Capture;  // its version 2 journal digest
    Nanos first = 0;        // its first and last tick
    Nanos last = 0;
};
// What one link of a chain is checked against.
struct chainStep {
    const companionScope& scope;
    const replay::Payload& battle;
    Nanos start;  // the battle's start, parsed
    const chunkBinding& chunk;
    std::string_view parentDigest;  // the digest the parent's check gave
};
// The digest of the kind's stored body when it has an accepted receipt of exactly those bytes
// and is bound to the parent and the chunk; nothing otherwise.
using chainCheck = std::function<std::optional<std::string>(const chainStep& step)>;

// The replay-credit style sender of one scope, with its own state for one run.
class creditSender {
public:
    virtual ~creditSender() = default;
    virtual senderTick tick(const companionScope& scope, const std::string& replayDir, Nanos now,
                            const std::function<bool()>& guard, const sendFunction& send) = 0;
    // The wall clock went back by `step`; a sender keeps each of its waits as long as it was.
    virtual void clockSetBack(Nanos step) { (void)step; }
};
using creditSenderFactory = std::function<std::unique_ptr<creditSender>()>;

struct evidenceKind {
    std::string kind;           // the route's last segment; item keys of the sender begin with it
    std::string label;          // the activity label of its attempts
    std::string route;          // the path on the site
    std::size_t bodyLimit = 0;  // bodies above this many bytes are never posted; 0: bounded by its record
    std::string parent;         // the kind whose receipt comes first; empty for the battle record
    evidenceServer server = evidenceServer::everyPass;
    pendingFinder pending;          // everyPass and flightScan kinds: what is due
    creditSenderFactory newSender;  // ownSender kinds: a fresh sender per scope and run
    std::string heldLine;           // ownSender kinds: the activity line when its sender fails
    chainCheck retires;             // kinds that retire with a telemetry chunk: the chain link's check
    statusPolicy policy;
};
using evidenceTable = std::vector<evidenceKind>;

// The route of a companion kind: "/wp-json/cv-wt/v1/member/" + kind.
std::string companionRoute(std::string_view kind);

// The kinds whose accepted receipts close a battle, in table order: the battle record and every
// kind the companion sender serves. A kind with a sender of its own is optional and stays out.
std::vector<std::string> closingKinds(const evidenceTable& table);

// The row of `kind`, or null.
const evidenceKind* findKind(const evidenceTable& table, std::string_view kind);
// The label of `kind`, or the kind itself when the table has no such row.
std::string kindLabel(const evidenceTable& table, std::string_view kind);

// Every kind, route and label once; one battle record; every parent an earlier row; every kind
// that retires with a chunk the child of the battle record or of another such kind; every
// companion kind served by someone, and an own sender with its held line. Else an error naming the first fault.
Status checkEvidenceTable(const evidenceTable& table);

// The table for the site simulator and the inspection tool: one compact JSON object.
std::string evidenceKindsJson(const evidenceTable& table);

}  // namespace cv::member
