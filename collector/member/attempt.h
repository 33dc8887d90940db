// The outcome of one upload of any evidence kind, as the site transport reports it and as
// receipts store it.
#pragma once

#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "base/json_writer.h"
#include "base/result.h"

namespace cv {

inline constexpr std::string_view kOutcomeAccepted = "accepted_private";
inline constexpr std::string_view kOutcomeInvalidAck = "invalid_ack";
inline constexpr std::string_view kOutcomeInvalidResponse = "invalid_response";
inline constexpr std::string_view kOutcomeUnexpectedStatus = "unexpected_status";
inline constexpr std::string_view kOutcomeTransportError = "transport_error";
inline constexpr std::string_view kOutcomeInvalidMemberKey = "invalid_member_key";
inline constexpr std::string_view kOutcomeInvalidKind = "invalid_member_evidence_kind";

struct Attempt {
    std::string Session;      // "session"
    int Status = 0;           // "http_status"; 0 when nothing was sent or no answer came
    std::string Disposition;  // "disposition", left out when empty
    std::string Outcome;      // "outcome"
    std::string ErrorCode;    // "error_code", left out when empty

    bool operator==(const Attempt&) const = default;
};

// A valid acceptance for `session`: status 200, "accepted_private", disposition "stored" or
// "duplicate", no error code. Nothing else ever leads to a receipt.
bool validAcceptance(const Attempt& attempt, std::string_view session);

void writeAttempt(JsonWriter& out, const Attempt& attempt);
std::string attemptJson(const Attempt& attempt);
// Strict: "session", "http_status" and "outcome" required; "disposition" and "error_code"
// optional; nothing else.
Status decodeAttempt(const Json& value, Attempt& out);

}  // namespace cv
