// The member's battle record decoded from a replay's header and results.
#include "base/json_strict.h"
#include "collector/member/tracking.h"
#include "collector/platform/record_file.h"
#include "collector/replay/candidate.h"
#include "fuzz/targets/replay_evidence.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    std::optional<fuzz::replayInput> in = fuzz::replayInputOf(input);
    if (!in) return;
    Result<replay::Candidate> c = replay::decodeCandidateFor(in->evidence, in->nickname);
    if (!c.ok()) return;
    fuzz::check(c->Payload.Player == in->nickname, "the record names the configured nickname");

    // The ledger stores the record's bytes and must read exactly the same record back.
    const std::string stored = replay::candidateJson(*c);
    replay::Candidate back;
    fuzz::check(decodeRecord(std::string_view(stored), back, replay::decodeCandidate).ok(), "stored record reads back");
    fuzz::check(back == *c, "stored record reads back unchanged");
    fuzz::check(replay::candidateJson(back) == stored, "stored bytes are stable");
    Result<member::trackBytes> tracked = member::trackBytesFor(in->nickname, *c);
    if (tracked.ok()) fuzz::check(tracked->bytes == stored, "tracked bytes are the stored form");

    // The upload body is one JSON object.
    Result<Json> body = parseStrictJson(replay::payloadJson(c->Payload, JsonEscaping::plain), 1 << 20);
    fuzz::check(body.ok() && body->is_object(), "payload body is a JSON object");
}
