// The delivery journal: each tracked battle is reserved as fixed bytes, sent, and closed by
// exactly one receipt. Also the companion receipt and the bounded companion delivery step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/result.h"
#include "base/text_match.h"
#include "collector/member/attempt.h"
#include "collector/platform/record_memo.h"
#include "collector/replay/candidate.h"

namespace cv::member {

inline constexpr std::string_view kDeliveryFolder = "delivery-v1";
inline constexpr std::string_view kMemberPrivateUpload = "member_private_upload";

// "^[1-9][0-9]{0,18}$"
const WholeTextPattern& deliveryOwnerRE();
// "^[0-9a-f]{64}$"
const WholeTextPattern& deliveryHashRE();

// Sends one body and reports the outcome; the site transport supplies it.
using sendFunction = std::function<Attempt(std::string_view body)>;

// The reservation: session + ".pending.json".
struct deliveryEntry {
    std::string Owner;            // "owner"
    std::string Scope;            // "scope"
    replay::Candidate Candidate;  // "candidate"
    std::string Digest;           // "digest": SHA-256 of the candidate's compact JSON
    bool operator==(const deliveryEntry&) const = default;
};

// The proof of delivery: session + ".receipt.json".
struct deliveryReceipt {
    std::string Owner;        // "owner"
    std::string Scope;        // "scope"
    std::string Digest;       // "digest"
    cv::Attempt Attempt;      // "attempt"
    std::string ReceivedUTC;  // "received_utc"
    bool operator==(const deliveryReceipt&) const = default;
};

// The receipt of every companion upload: the digest of the exact body sent and the acceptance.
struct lineupReceipt {
    std::string Digest;   // "digest"
    cv::Attempt Attempt;  // "attempt"
    bool operator==(const lineupReceipt&) const = default;
};

// One pending companion upload.
struct flightDelivery {
    std::string Body;  // the exact bytes to post
    std::string Session;
    std::string Digest;   // SHA-256 of Body
    std::string Receipt;  // path of the receipt file
};

struct deliveryJournal {
    std::string dir;
    std::string owner;
    std::string scope;
    std::string player;
    // Pending records already verified and receipts already read, shared by the copies of this
    // journal (worker thread only).
    struct memos {
        recordMemo<deliveryEntry> pending;
        recordMemo<deliveryReceipt> receipts;
        std::unordered_map<std::string, deliveryEntry> entries;  // by session; reused for an equal candidate
        // Lineup receipts found valid, by receipt path, with the look of the lineup file then.
        recordMemo<platform::FileInfo> lineups;
    };
    std::shared_ptr<memos> verified = std::make_shared<memos>();

    // The entry the journal would make for a candidate, without writing anything.
    Result<deliveryEntry> entry(const replay::Candidate& candidate) const;
    // Reads and verifies the pending record; a missing file gives a not-exist error.
    Result<deliveryEntry> load(std::string_view session) const;
    // Writes the pending record once; a different existing record is a conflict.
    Result<deliveryEntry> reserve(const replay::Candidate& candidate) const;
    // The valid receipt of an entry, or none.
    Result<std::optional<deliveryReceipt>> receipt(const deliveryEntry& entry) const;

    struct delivered {
        cv::Attempt attempt;
        std::optional<Error> error;
    };
    // Sends the reserved record unless it already has a receipt; writes the receipt only for a
    // valid acceptance.
    delivered deliver(const deliveryEntry& entry, const sendFunction& send, Nanos now) const;

    std::string pendingPath(std::string_view session) const;
    std::string receiptPath(std::string_view session) const;
};

// Opens (creating) parent / "delivery-v1" / owner / scope. Errors: "invalid delivery scope",
// "invalid delivery directory".
Result<deliveryJournal> openDeliveryFor(const std::string& parent, std::string_view owner, std::string_view scope,
                                        std::string_view player);

std::string deliveryEntryJson(const deliveryEntry& entry);
std::string deliveryReceiptJson(const deliveryReceipt& receipt);
std::string lineupReceiptJson(const lineupReceipt& receipt);
Status decodeDeliveryEntry(const Json& value, deliveryEntry& out);
Status decodeDeliveryReceipt(const Json& value, deliveryReceipt& out);
Status decodeLineupReceipt(const Json& value, lineupReceipt& out);

// Companion receipt check: the body's digest, and whether prefix + ".receipt.json" is a valid
// acceptance of exactly that body for the session.
struct receiptCheck {
    std::string digest;
    bool delivered = false;
};
receiptCheck receiptHash(const std::string& receiptPrefix, std::string_view session, std::string_view body);

// Writes a companion receipt once (an existing one is tolerated) and reads it back: it must hold
// `digest` and a valid acceptance for `session`, else `mismatch` is the error.
Status publishCompanionReceipt(const std::string& path, const std::string& digest, const Attempt& attempt,
                               std::string_view session, std::string_view mismatch);

// Posts one companion body (at most `limit` bytes) and writes its receipt on a valid acceptance.
// Errors: "flight body digest mismatch" (nothing posted), "flight receipt mismatch".
deliveryJournal::delivered deliverFlightBound(const flightDelivery& d, const sendFunction& send, std::size_t limit);

}  // namespace cv::member
