/*
 * Decides whether an upload attempt counts as accepted, and converts attempts to and from JSON.
 * The writer leaves out an empty disposition or error code, and the decoder reads a missing one as
 * empty.
 */
#include "collector/member/attempt.h"

namespace cv {

bool validAcceptance(const Attempt& attempt, std::string_view session) {
    // The session must match too, so an acceptance that names another battle cannot close this
    // one.
    return attempt.Session == session && attempt.Status == 200 && attempt.Outcome == kOutcomeAccepted &&
           (attempt.Disposition == "stored" || attempt.Disposition == "duplicate") && attempt.ErrorCode.empty();
}

void writeAttempt(JsonWriter& out, const Attempt& attempt) {
    out.beginObject();
    out.member("session", attempt.Session);
    out.member("http_status", static_cast<std::int64_t>(attempt.Status));
    if (!attempt.Disposition.empty()) out.member("disposition", attempt.Disposition);
    out.member("outcome", attempt.Outcome);
    if (!attempt.ErrorCode.empty()) out.member("error_code", attempt.ErrorCode);
    out.endObject();
}

std::string attemptJson(const Attempt& attempt) {
    JsonWriter out;
    writeAttempt(out, attempt);
    return out.text();
}

Status decodeAttempt(const Json& value, Attempt& out) {
    StrictObject object(value);
    Attempt decoded;
    decoded.Session = object.text("session");
    std::int64_t status = object.integer("http_status");
    if (object.has("disposition")) decoded.Disposition = object.text("disposition");
    decoded.Outcome = object.text("outcome");
    if (object.has("error_code")) decoded.ErrorCode = object.text("error_code");
    CV_TRY(object.finish());
    // The range is checked while the value is still 64 bits wide, because narrowing first could
    // turn a huge number into a plausible status.
    if (status < 0 || status > 999) return Error("json: field \"http_status\" out of range");
    decoded.Status = static_cast<int>(status);
    // The caller's object is assigned only after every check, so a failed decode leaves it
    // untouched.
    out = std::move(decoded);
    return okStatus();
}

}  // namespace cv
