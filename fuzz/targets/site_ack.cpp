// The site's answer to an upload. The first input byte picks the answer's status (200, or an
// error status whose body may carry a site error code) and the evidence kind; the rest is the
// answer's body.
#include "base/sha256.h"
#include "collector/member/transport.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    const std::uint8_t selector = input[0];
    member::siteAnswer answer;
    answer.answered = true;
    answer.status = (selector & 1) ? 200 : 400 + (selector >> 4);
    answer.body = std::string(fuzz::textOf(input.subspan(1)));
    answer.bodyFailed = answer.body.size() > member::kMaxAnswerBytes;
    const std::string_view session = "0123456789abcdef";
    const std::string_view kind = (selector & 2) ? std::string_view("lineup") : member::kBattleAcceptKind;
    const std::string_view body = R"({"session_id":"0123456789abcdef"})";

    Attempt a = member::attemptFromAnswer(answer, session, kind, body);
    fuzz::check(a.Session == session, "the attempt names the request's session");
    if (a.Outcome == kOutcomeAccepted) {
        fuzz::check(answer.status == 200 && validAcceptance(a, session), "an acceptance is a valid one");
    }
    // Receipts store the attempt; it must read back.
    Attempt back;
    Result<Json> stored = parseStrictJson(attemptJson(a), 1 << 20);
    fuzz::check(stored.ok() && decodeAttempt(*stored, back).ok() && back == a, "the attempt reads back");
}
