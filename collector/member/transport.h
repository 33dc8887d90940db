// The site transport: posts one evidence body to the site's member routes over HTTPS and turns
// the answer into an Attempt. Only a 200 whose acknowledgement echoes the session, is private
// (neither ranking-eligible nor officially verified) and, for companion evidence, names the digest
// of the exact bytes sent counts as an acceptance.
//
// The member key is passed per call, travels only in its request header, and is never stored,
// logged or put into any text this unit produces.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "collector/member/attempt.h"
#include "collector/member/evidence_kind.h"
#include "collector/member/site_routes.h"
#include "collector/platform/https_post.h"

namespace cv::member {

// The site's acknowledgement of an upload (the body of a 200 answer).
struct ack {
    std::string EvidenceSHA;       // "evidence_sha256"
    std::string Session;           // "session_id"
    std::string Disposition;       // "disposition"
    std::optional<bool> Ranking;   // "ranking_eligible"
    std::optional<bool> Verified;  // "official_verified"
};

// The expected kind of battle records in postScoped.
inline constexpr std::string_view kBattleAcceptKind = "accept";
// The build header's value when the caller names no build.
inline constexpr std::string_view kDefaultGameBuild = "2.63.0.9";

// Answers up to this many bytes are read; one byte more and the answer is refused.
inline constexpr std::size_t kMaxAnswerBytes = 16384;
inline constexpr Nanos kSiteRequestLimit = seconds(15);

// The site's base URL (an HTTPS origin), a build setting.
std::string_view siteBaseUrl();

// One client per worker run; every sender of the run shares it, on the worker's thread only.
// Each request has a connection of its own, closed after its answer.
struct siteClient {
    std::string baseUrl;
    platform::httpsClientPtr connection;
};

// A client for the site at `baseUrl`. `caFile` names a PEM file of the only CAs to trust (tests);
// empty means the system's trust store, which the shipped program always uses. `limit` bounds
// each request as a whole (connect, TLS, send and the answer).
// A client that cannot be set up answers every post with "transport_error".
siteClient newClient(std::string baseUrl, std::string caFile = {}, Nanos limit = kSiteRequestLimit);

// The battles route of the client's site.
std::string memberBattlesUrl(const siteClient& client);

// A battle record. `build` is the member's reviewed game build; none means the default.
Attempt postMember(siteClient& client, std::string_view url, std::string_view body, std::string_view key,
                   std::optional<std::string_view> build = std::nullopt);
// Companion evidence of `kind` to its route on the client's site; only the companion kinds of
// `kinds` are sent.
Attempt postMemberEvidence(siteClient& client, const evidenceTable& kinds, std::string_view kind, std::string_view body,
                           std::string_view key, std::optional<std::string_view> build = std::nullopt);
// The common sender; `expectedKind` is "accept" for battle records, else the evidence kind.
Attempt postScoped(siteClient& client, std::string_view url, std::string_view body, std::string_view key,
                   std::string_view expectedKind, std::optional<std::string_view> build = std::nullopt);

struct retryDecision {
    Nanos next = 0;     // earliest time of the next attempt (unset when stop)
    bool stop = false;  // no more attempts this run
};
retryDecision memberRetry(const Attempt& attempt, Nanos now);

// The pieces below are tested on their own.

// What came back from one exchange with the site (the body at most kMaxAnswerBytes + 1 bytes).
using siteAnswer = platform::httpsAnswer;

// Decodes and checks an acknowledgement against the request; gives the disposition when it is a
// valid private acceptance, nothing otherwise.
std::optional<std::string> acceptedDisposition(std::string_view answer, std::string_view session,
                                               std::string_view expectedKind, std::string_view body);
// The site's error code of an error body, when it has the site's code form.
std::string siteErrorCode(std::string_view answer);
// The Attempt for an answer to a request of `session` and `expectedKind` with `body`.
Attempt attemptFromAnswer(const siteAnswer& answer, std::string_view session, std::string_view expectedKind,
                          std::string_view body);

}  // namespace cv::member
