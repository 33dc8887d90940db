/*
 * Builds the replay-credit record, writes it as JSON, reads it back and checks it against the
 * stored battle and lineup. A new record goes from the proven replay bytes through the probe and
 * the credit policy, and leaves buildReplayCredit only if replayCreditValid accepts it. Writer and
 * decoder must agree on member names and kinds. Decoding checks only the form, so a record read
 * back still needs replayCreditValid to tie it to its battle.
 */
#include "collector/credit/replay_credit.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/json_writer.h"
#include "base/sha256.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"

namespace cv::credit {

namespace {

// Doubles hold every integer up to this one exactly, so sequence numbers below it survive a JSON
// reader that keeps numbers as doubles.
constexpr std::uint64_t kLargestExactInteger = 9007199254740992ULL;  // 2^53

void writeEvent(JsonWriter& out, const creditEvent& e) {
    out.beginObject();
    out.member("kind", e.Kind);
    out.member("unit_id", e.Unit);
    out.member("method", e.Method);
    out.key("seq").unsignedInteger(e.Seq);
    out.key("stat_seq").unsignedInteger(e.StatSeq);
    out.key("dt").unsignedInteger(e.DeltaTime);
    out.endObject();
}

Status decodeEvent(const Json& value, creditEvent& e) {
    StrictObject o(value);
    e.Kind = o.text("kind");
    e.Unit = o.text("unit_id");
    e.Method = o.text("method");
    e.Seq = o.unsignedInteger("seq");
    e.StatSeq = o.unsignedInteger("stat_seq");
    const std::uint64_t dt = o.unsignedInteger("dt");
    CV_TRY(o.finish());
    // Checked before the cast, which would turn 4294967296 into 0.
    if (dt > 0xFFFFFFFFu) return Error("json: field \"dt\" out of range");
    e.DeltaTime = static_cast<std::uint32_t>(dt);
    return okStatus();
}

bool supportedVersion(std::uint32_t v) { return v == kTraceVersionLegacy || v == kTraceVersionSlots; }

}  // namespace

std::string replayCreditJson(const replayCreditWire& r) {
    JsonWriter out;
    out.beginObject();
    out.member("schema", r.Schema);
    out.member("session_id", r.Session);
    out.member("player", r.Player);
    out.member("base_results_sha256", r.BaseHash);
    out.member("replay_sha256", r.ReplayHash);
    out.key("format_version").unsignedInteger(r.Version);
    out.member("mode", r.Mode);
    out.member("kills", r.Kills);
    out.member("losses", r.Losses);
    out.key("events").beginArray();
    for (const creditEvent& e : r.Events) writeEvent(out, e);
    out.endArray();
    out.endObject();
    return out.text();
}

Status decodeReplayCredit(const Json& value, replayCreditWire& r) {
    StrictObject o(value);
    r.Schema = o.text("schema");
    r.Session = o.text("session_id");
    r.Player = o.text("player");
    r.BaseHash = o.text("base_results_sha256");
    r.ReplayHash = o.text("replay_sha256");
    const std::uint64_t version = o.unsignedInteger("format_version");
    r.Mode = o.text("mode");
    r.Kills = o.integer("kills");
    r.Losses = o.integer("losses");
    const Json& events = o.array("events");
    CV_TRY(o.finish());
    if (version > 0xFFFFFFFFu) return Error("json: field \"format_version\" out of range");
    r.Version = static_cast<std::uint32_t>(version);
    // Lets a used record be decoded into again without keeping its old events. On an error `r` may
    // be partly overwritten.
    r.Events.clear();
    for (const Json& e : events) {
        r.Events.emplace_back();
        CV_TRY(decodeEvent(e, r.Events.back()));
    }
    return okStatus();
}

bool replayCreditValid(const replayCreditWire& r, const replay::Candidate& stored, const replay::lineupEvidence& lineup) {
    const replay::Payload& p = stored.Payload;
    if (r.Schema != kReplayCreditSchema || r.Session != p.Session || r.Player != p.Player || r.BaseHash != p.SHA ||
        !member::deliveryHashRE().matches(r.ReplayHash) || !supportedVersion(r.Version) || r.Mode != p.Mode) {
        return false;
    }
    // The bounds are tested before the sum, so only two small, non-negative numbers are added and
    // cast. Three kills and one loss need exactly four events.
    if (r.Kills != p.Kills || r.Losses != p.Losses || r.Kills < 0 || r.Kills > kMaxCreditScore || r.Losses < 0 ||
        r.Losses > kMaxCreditScore || static_cast<std::size_t>(r.Kills + r.Losses) != r.Events.size()) {
        return false;
    }
    if (lineup.Session != p.Session || lineup.Player != p.Player || lineup.BaseHash != p.SHA) return false;
    // Agreement with the stored battle is settled above; this tests that the shared values are
    // themselves well formed.
    if (!replay::validTrackingSession(r.Session) || !member::deliveryHashRE().matches(r.BaseHash) ||
        (r.Mode != "air_arcade" && r.Mode != "air_realistic") || !member::validMemberAlias(r.Player)) {
        return false;
    }
    // A set, so an aircraft listed in two slots counts once towards the limit.
    std::set<std::string> aircraft;
    for (const replay::aircraftSlot& slot : lineup.Slots) aircraft.insert(slot.Unit);
    if (aircraft.empty() || aircraft.size() > replay::kMaxLineupSlots) return false;

    std::uint64_t previousStat = 0;
    std::set<std::uint64_t> seqs;
    std::map<std::pair<std::string, std::uint64_t>, const creditEvent*> lastOfGroup;
    std::int64_t kills = 0;
    std::int64_t deaths = 0;
    for (const creditEvent& e : r.Events) {
        // An event must name a lineup aircraft and come before its stat: seq runs from 1 to
        // stat_seq - 1 and may not repeat, while stat_seq may stay level or rise from event to
        // event. Seq 10 with stat_seq 12 passes; seq 12 with stat_seq 12 does not.
        if (aircraft.count(e.Unit) == 0 || !replay::unitIDPattern().matches(e.Unit) || e.Seq == 0 ||
            e.Seq >= e.StatSeq || e.StatSeq < previousStat || e.StatSeq >= kLargestExactInteger ||
            !seqs.insert(e.Seq).second || e.DeltaTime > 2000) {
            return false;
        }
        previousStat = e.StatSeq;
        // Events sharing kind and stat_seq form a group, and only direct kills by one aircraft
        // with rising seq may share one. Direct kills at seq 10 and 11 under stat_seq 12 pass; two
        // deaths under 12 fail, but a kill and a death there are separate groups.
        auto [group, first] = lastOfGroup.try_emplace({e.Kind, e.StatSeq}, &e);
        if (!first) {
            const creditEvent& before = *group->second;
            if (e.Kind != "kill" || e.Method != "direct" || before.Method != "direct" || before.Unit != e.Unit ||
                before.Seq >= e.Seq) {
                return false;
            }
            // The next member of the group is compared with this one, so a third kill must also
            // come after the second.
            group->second = &e;
        }
        // "slot" kills count only in the trace version that has slots; a pair of kind and method
        // not named here rejects the whole record.
        if (e.Kind == "kill" &&
            (e.Method == "direct" || e.Method == "severe" || (e.Method == "slot" && r.Version == kTraceVersionSlots))) {
            ++kills;
        } else if (e.Kind == "death" && e.Method == "death") {
            ++deaths;
        } else {
            return false;
        }
    }
    // The total already matches, so this catches a wrong split: two kills and two deaths for a
    // battle of three and one.
    return kills == r.Kills && deaths == r.Losses;
}

Result<replayCreditWire> buildReplayCredit(const std::string& replayPath, const replay::Candidate& stored,
                                           const replay::lineupEvidence& lineup, Nanos cutoff, Nanos now,
                                           const creditProbe& probe) {
    Result<creditReplay> proven = readCreditReplay(replayPath, cutoff, now, stored);
    // A replay that cannot be proven and one that yields another lineup both end as "held", while
    // probe and policy errors below are passed on unchanged.
    if (!proven.ok() || !(proven->lineup == lineup)) return Error(errReplayCreditHeld);
    // The probe gets the same bytes that were proven and are hashed below, so a file changing on
    // disk meanwhile cannot split the three.
    Result<creditTrace> trace = probe.run(proven->bytes);
    if (!trace.ok()) return trace.error();
    Result<std::vector<creditEvent>> events = stableReplayCredits(*trace);
    if (!events.ok()) return events.error();

    const replay::Payload& p = stored.Payload;
    // Filled by position: the order must follow the struct's declaration, or neighbouring strings
    // would swap without a compile error. Kills and losses come from the stored battle, and the
    // check below holds the events to them.
    replayCreditWire record{std::string(kReplayCreditSchema),
                            p.Session,
                            p.Player,
                            p.SHA,
                            sha256Hex(proven->bytes),
                            trace->Version,
                            p.Mode,
                            p.Kills,
                            p.Losses,
                            std::move(*events)};
    if (!replayCreditValid(record, stored, lineup)) return Error(errReplayCreditHeld);
    return record;
}

}  // namespace cv::credit
