/*
 * Sends JSON bodies to the site over HTTPS and reduces whatever comes back to an Attempt: a
 * session, a status, an outcome and, where there is one, an error code or disposition. The two
 * member calls check the key first and then share one posting path, which takes the session from
 * the body, builds the headers, posts and classifies the answer. An answer counts as accepted only
 * when its acknowledgement matches what was sent. The retry rule at the end works from the status
 * alone, so requests refused before sending carry status 0 and are treated like a lost connection.
 */
#include "collector/member/transport.h"

#include <algorithm>
#include <utility>

#include "base/json_strict.h"
#include "base/secret_wipe.h"
#include "base/sha256.h"
#include "collector/member/guard.h"
#include "collector/member/member_key.h"

#ifndef CV_SITE_BASE_URL
#error "CV_SITE_BASE_URL must be defined by the build"
#endif

namespace cv::member {
namespace {

Attempt attemptOf(std::string session, int status, std::string_view outcome) {
    Attempt a;
    a.Session = std::move(session);
    a.Status = status;
    a.Outcome = std::string(outcome);
    return a;
}

// "cv_wt_" and 1 to 80 of a-z, 0-9 and "_".
bool siteCodeForm(std::string_view code) {
    // The prefix is 6 characters long, so a whole code has 7 to 86; the bare prefix is refused.
    constexpr std::string_view prefix = "cv_wt_";
    if (code.size() <= prefix.size() || code.size() > prefix.size() + 80) return false;
    if (code.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(code.begin() + prefix.size(), code.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A header value must not be able to end its line or start another header.
bool headerSafe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The scheme matches in either letter case and something must follow it. Spaces and control
// characters are refused anywhere in the URL, while bytes from 0x80 up pass.
bool httpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

// Gives an empty string when the body is no JSON object or has no text "session_id". The result
// labels the attempt and is also the session the acknowledgement has to repeat.
std::string bodySession(std::string_view body) {
    Result<Json> parsed = parseLenientJson(body);
    if (!parsed.ok() || !parsed->is_object()) return {};
    auto it = parsed->find("session_id");
    if (it == parsed->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Lenient decoding of an acknowledgement: unknown members are ignored, a member of the wrong
// type fails the decoding, null counts as absent.
std::optional<ack> decodeAck(std::string_view answer) {
    Result<Json> parsed = parseStrictJson(answer, kMaxAnswerBytes);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    const Json& doc = *parsed;
    ack a;
    // Shared by both readers below, so one member of the wrong type fails the whole
    // acknowledgement even when the others were read.
    bool ok = true;
    auto text = [&](const char* name, std::string& out) {
        auto it = doc.find(name);
        if (it == doc.end() || it->is_null()) return;
        if (!it->is_string()) {
            ok = false;
            return;
        }
        out = it->get<std::string>();
    };
    // The optional keeps an absent flag apart from a false one, which acceptedDisposition relies
    // on.
    auto flag = [&](const char* name, std::optional<bool>& out) {
        auto it = doc.find(name);
        if (it == doc.end() || it->is_null()) return;
        if (!it->is_boolean()) {
            ok = false;
            return;
        }
        out = it->get<bool>();
    };
    text("evidence_sha256", a.EvidenceSHA);
    text("session_id", a.Session);
    text("disposition", a.Disposition);
    flag("ranking_eligible", a.Ranking);
    flag("official_verified", a.Verified);
    if (!ok) return std::nullopt;
    return a;
}

}  // namespace

std::string_view siteBaseUrl() { return CV_SITE_BASE_URL; }

// Trailing slashes are dropped because routes are appended to the base as they stand: "base//"
// becomes "base".
siteClient newClient(std::string baseUrl, std::string caFile, Nanos limit) {
    siteClient client;
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
    client.baseUrl = std::move(baseUrl);
    client.connection = platform::newHttpsClient(caFile, limit);
    return client;
}

std::string memberBattlesUrl(const siteClient& client) { return client.baseUrl + std::string(kBattlesPath); }

// Gives the disposition only when every check holds. `body` must be the exact bytes that were
// posted, since their digest is compared.
std::optional<std::string> acceptedDisposition(std::string_view answer, std::string_view session,
                                               std::string_view expectedKind, std::string_view body) {
    std::optional<ack> a = decodeAck(answer);
    if (!a) return std::nullopt;
    if (a->Session != session) return std::nullopt;
    // Both flags must be present and false: an answer that leaves one out is refused just like one
    // that says true.
    if (!a->Ranking.has_value() || *a->Ranking) return std::nullopt;
    if (!a->Verified.has_value() || *a->Verified) return std::nullopt;
    // The battle kind is let through without a digest; for any other kind a missing digest stays
    // empty and fails the comparison.
    if (expectedKind != kBattleAcceptKind && a->EvidenceSHA != sha256Hex(body)) {
        return std::nullopt;
    }
    if (a->Disposition != "stored" && a->Disposition != "duplicate") return std::nullopt;
    return a->Disposition;
}

// Text that is not of the site's code form gives an empty string, so arbitrary server text does
// not end up in an attempt.
std::string siteErrorCode(std::string_view answer) {
    Result<Json> parsed = parseStrictJson(answer, kMaxAnswerBytes);
    if (!parsed.ok() || !parsed->is_object()) return {};
    auto it = parsed->find("code");
    if (it == parsed->end() || !it->is_string()) return {};
    std::string code = it->get<std::string>();
    return siteCodeForm(code) ? code : std::string();
}

Attempt attemptFromAnswer(const siteAnswer& answer, std::string_view session, std::string_view expectedKind,
                          std::string_view body) {
    if (!answer.answered) return attemptOf(std::string(session), 0, kOutcomeTransportError);
    // An answer cut short or too long still keeps its status: an unreadable 503 is reported as 503
    // with no error code, and the retry rule can act on it.
    const bool readable = !answer.bodyFailed && answer.body.size() <= kMaxAnswerBytes;
    // Only 200 goes on to the acknowledgement; even a 201 is an unexpected status.
    if (answer.status != 200) {
        Attempt a = attemptOf(std::string(session), answer.status, kOutcomeUnexpectedStatus);
        if (readable) a.ErrorCode = siteErrorCode(answer.body);
        return a;
    }
    if (!readable) return attemptOf(std::string(session), 200, kOutcomeInvalidResponse);
    std::optional<std::string> disposition = acceptedDisposition(answer.body, session, expectedKind, body);
    if (!disposition) return attemptOf(std::string(session), 200, kOutcomeInvalidAck);
    Attempt a = attemptOf(std::string(session), 200, kOutcomeAccepted);
    a.Disposition = std::move(*disposition);
    return a;
}

Attempt postScoped(siteClient& client, std::string_view url, std::string_view body, std::string_view key,
                   std::string_view expectedKind, std::optional<std::string_view> build) {
    std::string session = bodySession(body);
    // Checked before any header is built, so nothing is sent for a bad URL or key.
    if (!httpsUrl(url) || !headerSafe(key)) {
        return attemptOf(std::move(session), 0, kOutcomeTransportError);
    }
    std::string_view gameBuild = kDefaultGameBuild;
    if (build.has_value()) {
        // The build travels in a header: only the reviewed family passes.
        if (!inSpectreFamily(*build)) return attemptOf(std::move(session), 0, kOutcomeTransportError);
        gameBuild = *build;
    }
    std::vector<platform::httpsHeader> headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Cache-Control", "no-store"},
        {"X-CV-WT-Game-Build", std::string(gameBuild)},
    };
    // An empty key leaves the header out instead of sending it blank.
    if (!key.empty()) headers.push_back({"X-CV-WT-Collector", std::string(key)});

    siteAnswer answer;
    if (client.connection != nullptr) {
        answer = platform::httpsPost(*client.connection, url, headers, body, kMaxAnswerBytes);
    }
    // One of these values is a copy of the key. The wipe has to come after the post, which reads
    // them.
    for (platform::httpsHeader& h : headers) wipeText(h.value);
    return attemptFromAnswer(answer, session, expectedKind, body);
}

Attempt postMember(siteClient& client, std::string_view url, std::string_view body, std::string_view key,
                   std::optional<std::string_view> build) {
    // A key that fails here makes no request, and the attempt carries no session.
    if (!memberOwner(key).ok()) return attemptOf({}, 0, kOutcomeInvalidMemberKey);
    return postScoped(client, url, body, key, kBattleAcceptKind, build);
}

Attempt postMemberEvidence(siteClient& client, const evidenceTable& kinds, std::string_view kind, std::string_view body,
                           std::string_view key, std::optional<std::string_view> build) {
    if (!memberOwner(key).ok()) return attemptOf({}, 0, kOutcomeInvalidMemberKey);
    const evidenceKind* row = findKind(kinds, kind);
    // Unknown kinds and those belonging to the battle server are refused before a URL is formed
    // from the row's route.
    if (row == nullptr || row->server == evidenceServer::battle) return attemptOf({}, 0, kOutcomeInvalidKind);
    const std::string url = client.baseUrl + row->route;
    return postScoped(client, url, body, key, kind, build);
}

// The order of the tests matters: 429 and 408 are picked out before the other 4xx codes fall
// through to a day's wait. So 429 waits 15 minutes, 503 and 0 wait one minute, and 404 waits 24
// hours.
retryDecision memberRetry(const Attempt& attempt, Nanos now) {
    const int s = attempt.Status;
    // A refused key sets the flag and gives no retry time.
    if (s == 401 || s == 403) return {0, true};
    if (s == 429) return {now + seconds(15 * 60), false};
    // Statuses below 400 land here too, such as a 200 whose acknowledgement was not accepted.
    if (s == 408 || s < 400 || s >= 500) return {now + seconds(60), false};
    return {now + seconds(24 * 60 * 60), false};
}

}  // namespace cv::member
