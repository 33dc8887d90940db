// Flight evidence delivery: the version 1 flight body of a linked battle and, chained to it by
// digest, the version 2 body; each frozen on disk the first time it is built so that every later
// attempt sends the same bytes, and closed by its own receipt.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "collector/flight/flight_association.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"

namespace cv::flight {

inline constexpr std::string_view kFlightKind = "flight";
inline constexpr std::string_view kFlightV2Kind = "flight-v2";
inline constexpr std::string_view kFlightUploadPrefix = "flight-upload-";
inline constexpr std::string_view kFlightV2UploadPrefix = "flight-v2-upload-";
inline constexpr std::size_t kFlightBodyLimit = 8192;
inline constexpr std::size_t kFlightV2BodyLimit = 32768;

// The version 1 body: the link's serialised members, then "player".
struct flightWire {
    flightCandidateLink Link;
    std::string Player;  // "player"
};
Result<std::string> flightWireJson(const flightWire& wire);
Status decodeFlightWire(const Json& value, flightWire& out);
// Clears the "unit_id_candidate" hints of the body's HUD labels.
void stripLegacyHUDHints(flightWire& wire);

// The version 2 body.
struct flightV2Wire {
    std::string Session;              // "session_id"
    std::string Player;               // "player"
    std::string BaseHash;             // "base_results_sha256"
    std::string ParentHash;           // "v1_evidence_sha256"
    std::string CaptureHash;          // "capture_sha256"
    std::int64_t Version = 2;         // "telemetry_version"
    std::vector<flightV2Unit> Units;  // "aircraft"
    bool Official = false;            // "official_verified"
    bool Ranking = false;             // "ranking_eligible"
};
Result<std::string> flightV2WireJson(const flightV2Wire& wire);
Status decodeFlightV2Wire(const Json& value, flightV2Wire& out);

// Stored body names in the scope folder: prefix + session + "-" + results digest + ".json"; the
// receipt is the same name with ".receipt.json".
std::string flightBodyName(std::string_view prefix, std::string_view session, std::string_view digest);
std::string flightReceiptName(std::string_view prefix, std::string_view session, std::string_view digest);

// Whether a version 1 and a version 2 link describe the same flight.
bool sameFlightSegment(const flightCandidateLink& a, const flightCandidateLink& b);

// Version 1 bodies that still need posting. Errors: "duplicate flight candidate",
// "flight lineup receipt mismatch", "flight receipt mismatch", file errors.
Result<std::vector<member::flightDelivery>> flightPending(const member::companionScope& scope,
                                                          const std::vector<flightCandidateLink>& links, Nanos now);
// Version 2 bodies that still need posting. Errors: "duplicate v1 candidate",
// "duplicate v2 candidate", "v2 parent receipt mismatch", "v2 receipt mismatch", file errors.
Result<std::vector<member::flightDelivery>> flightV2Pending(const member::companionScope& scope,
                                                            const std::vector<flightCandidateLink>& v1,
                                                            const std::vector<flightCandidateLink>& v2, Nanos now);

// What the chain checks share with the expanded HUD delivery.
namespace transport_detail {

// The ledger's battles awaiting results whose record the scope may still send.
// The open battles the flight kinds may be sent for; the rows are the tick's, shared.
struct eligibleBattles {
    std::shared_ptr<const std::vector<member::trackRow>> all;
    std::vector<std::reference_wrapper<const member::trackRow>> rows;
};
Result<eligibleBattles> eligibleRows(const member::companionScope& scope, Nanos now);

// The one link of each session, for every row of a long ledger: the links by session, built
// once per call (a search per row over all links grows with the square of the history).
class linkIndex {
public:
    explicit linkIndex(const std::vector<flightCandidateLink>& links);
    // The session's link, or null; `duplicate` is set when there are two.
    const flightCandidateLink* find(std::string_view session, bool& duplicate) const;

private:
    std::unordered_map<std::string_view, std::pair<const flightCandidateLink*, int>> bySession_;
};

// A stored companion body and its receipt, as read from the scope folder.
struct storedBody {
    bool exists = false;
    std::string bytes;
    std::string digest;
};
Result<storedBody> readStoredBody(const std::string& path);
// Publishes `bytes` under name in folder unless a file of that name exists, then reads it back.
Result<storedBody> freezeBody(const std::string& folder, const std::string& name, std::string_view bytes);

// The receipt at `path`: none (nullopt), or whether it is an accepted receipt of `digest`.
Result<std::optional<bool>> receiptAccepts(const std::string& path, std::string_view session, std::string_view digest);

// The battle's stored body of one kind (prefix) when it and an accepted receipt of its bytes are
// there; nothing while either is missing. Error `mismatch` when the receipt holds anything else.
Result<std::optional<storedBody>> acceptedBody(const std::string& dir, std::string_view prefix,
                                               const replay::Payload& battle, std::string_view mismatch);
// The battle's stored body of this kind already has an accepted receipt: nothing of that kind
// can be due again, which counts towards closing the battle. Never an error.
Result<bool> alreadyAccepted(const member::companionScope& scope, const member::trackRow& row, std::string_view prefix,
                             std::string_view kind);
// Adds `posted` to `due` unless the battle's receipt of that kind already accepts exactly it.
// Error `mismatch` when the receipt holds anything else.
Status queueUnlessAccepted(std::vector<member::flightDelivery>& due, const std::string& dir, std::string_view prefix,
                           const replay::Payload& battle, std::string posted, std::string_view mismatch);

// The stored version 1 body, adjusted to the fresh link's capture hash and without legacy hints,
// serialises exactly as the body built now from `link` for `player`. `posted`, when given,
// receives the stored body serialised as it was read: the bytes that are sent.
Result<bool> storedV1Matches(const std::string& storedBytes, const flightCandidateLink& link, std::string_view player,
                             std::string* posted = nullptr);

// The version 2 body built now from the links and the parent digest.
flightV2Wire freshV2Body(const flightCandidateLink& v2, std::string_view player, std::string_view parent);
// The stored version 2 body, given the fresh capture hash, serialises exactly as `fresh`;
// `posted` as above.
Result<bool> storedV2Matches(const std::string& storedBytes, const flightV2Wire& fresh, std::string* posted = nullptr);

}  // namespace transport_detail

}  // namespace cv::flight
