/*
 * Matches battles that await results with the flight segments recorded during them, summarises
 * each match, and writes and reads the resulting links as JSON. collectFlightLinks gathers the
 * inputs once (journals, chunk seals, replay scan, ledger rows), checks that each battle's replay
 * is still the tracked one, and passes it with its segments to linkFlightCandidateFor. That
 * function works from memory alone and returns either a candidate with statistics or a link whose
 * status names the first check that failed. Settled battles must be reviewed before the ledger
 * rows are opened and committed after the last row, because both steps share the same ledger.
 */
#include "collector/flight/flight_association.h"

#include <algorithm>
#include <set>

#include "base/rfc3339.h"
#include "collector/flight/rolling_read.h"
#include "collector/flight/settled_links.h"
#include "collector/hud/hud_json.h"
#include "collector/member/delivery.h"
#include "collector/member/tracking.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"

namespace cv::flight {

namespace {

// The order must match the values and before arrays in summarizeFlightV2, which pair a reading
// with its name by index alone.
constexpr std::string_view kMetricNames[] = {kMetricTAS, kMetricAltitude, kMetricMach,
                                             kMetricIAS, kMetricNy,       kMetricVy};

// Whole seconds and the remainder are converted separately, so a long span keeps its fraction:
// 3,500,000,000 ns gives 3 + 0.5 = 3.5.
double secondsOf(Nanos span) {
    return static_cast<double>(span / kNanosPerSecond) +
           static_cast<double>(span % kNanosPerSecond) / static_cast<double>(kNanosPerSecond);
}

// The header's start time is in whole seconds, so battles that start within the same second
// compare as equal here.
Nanos startOf(const replay::Evidence& e) { return static_cast<Nanos>(e.Header.StartTime) * kNanosPerSecond; }

// A held verdict leaves its battle settled once its inputs are final.
bool settlesLink(std::string_view status) { return status.starts_with("held_"); }

// The verdicts made from the replay alone do not wait for chunks to be sealed.
bool linkWaitsForChunks(std::string_view status) {
    // Other held statuses, a plain unmatched one included, could still change when a later chunk
    // adds a segment to the battle's window.
    return status != kLinkMissingOrChangedReplay && status != kLinkIdentityMismatch;
}

// Builds a fresh link from the three identifying fields instead of editing the base, so a held
// link never carries samples, aircraft or a capture hash.
flightCandidateLink heldLink(const flightCandidateLink& base, std::string_view status) {
    flightCandidateLink held;
    held.Session = base.Session;
    held.BaseHash = base.BaseHash;
    held.Status = std::string(status);
    return held;
}

// For verdicts reached before linkFlightCandidateFor runs: the identity comes from the tracked
// row, since there may be no usable replay to take it from.
flightCandidateLink rowLink(const replay::Payload& battle, std::string_view status) {
    flightCandidateLink link;
    link.Session = battle.Session;
    link.BaseHash = battle.SHA;
    link.Status = std::string(status);
    return link;
}

// An absent instant leaves out the whole member, which readInstant reads back as absent and not as
// a fault.
void writeInstant(JsonWriter& out, std::string_view name, const std::optional<Nanos>& at) {
    if (at) out.member(name, formatRfc3339(*at));
}

// Absence is not a fault; text that does not parse is. Only the first fault is kept, so an earlier
// one is not overwritten.
std::optional<Nanos> readInstant(StrictObject& object, std::string_view name, std::optional<Error>& fault) {
    if (!object.has(name)) return std::nullopt;
    const std::string text = object.text(name);
    Result<Nanos> at = parseRfc3339(text);
    if (!at.ok()) {
        if (!fault) fault = Error("json: field \"" + std::string(name) + "\" must be an instant");
        return std::nullopt;
    }
    return *at;
}

// The fields are read without checking each one; finish() reports whether the object as a whole
// was acceptable, so its status must not be dropped.
Status decodeLinkUnit(const Json& value, flightLinkUnit& out) {
    StrictObject object(value);
    out.Unit = object.text("unit_id");
    out.Samples = object.integer("samples");
    out.MaxTAS = object.number("max_true_airspeed_kmh");
    out.MaxAltitude = object.number("max_altitude_m");
    out.MaxMach = object.number("max_mach");
    return object.finish();
}

// Whether the segment's ticks overlap in time.
bool overlaps(const flightSegment& a, const flightSegment& b) {
    // Both ends are inclusive: ticks spanning 10 to 20 and 20 to 30 overlap at 20. Neither segment
    // may be empty, because front() and back() are read unchecked; the caller skips empty ones
    // first.
    return b.ticks.front().At <= a.ticks.back().At && b.ticks.back().At >= a.ticks.front().At;
}

}  // namespace

// The names and the conditions for leaving a member out must stay in step with
// readFlightLinkMembers. The sample counts and the covered seconds are written even when zero, so
// held links have them too.
void writeFlightLinkMembers(JsonWriter& out, const flightCandidateLink& link) {
    out.member("session_id", link.Session).member("base_results_sha256", link.BaseHash).member("status", link.Status);
    if (!link.CaptureHash.empty()) out.member("capture_sha256", link.CaptureHash);
    if (link.Generation) out.member("map_generation", *link.Generation);
    writeInstant(out, "first_sample_utc", link.Start);
    writeInstant(out, "last_sample_utc", link.End);
    out.member("valid_samples", link.Valid).member("capture_ticks", link.Ticks);
    out.member("covered_sample_seconds", link.Covered);
    if (!link.Units.empty()) {
        out.key("aircraft").beginArray();
        for (const flightLinkUnit& u : link.Units) {
            out.beginObject().member("unit_id", u.Unit).member("samples", u.Samples);
            out.member("max_true_airspeed_kmh", u.MaxTAS).member("max_altitude_m", u.MaxAltitude);
            out.member("max_mach", u.MaxMach).endObject();
        }
        out.endArray();
    }
    if (link.HUD) {
        out.key("hud");
        hud::writeHUDLink(out, *link.HUD);
    }
    out.member("official_verified", link.Official).member("ranking_eligible", link.Ranking);
}

Result<std::string> flightLinkJson(const flightCandidateLink& link, JsonEscaping escaping) {
    JsonWriter out(escaping);
    out.beginObject();
    writeFlightLinkMembers(out, link);
    out.endObject();
    return out.result();
}

// Problems in nested values and instants go to `fault`, where the first one wins, while those of
// the object's own fields surface at the caller's finish(); a caller has to check both. Aircraft
// are appended, so `out` should start with no units.
void readFlightLinkMembers(StrictObject& object, flightCandidateLink& out, std::optional<Error>& fault) {
    auto note = [&fault](Status s) {
        if (!s.ok() && !fault) fault = s.error();
    };
    out.Session = object.text("session_id");
    out.BaseHash = object.text("base_results_sha256");
    out.Status = object.text("status");
    if (object.has("capture_sha256")) out.CaptureHash = object.text("capture_sha256");
    if (object.has("map_generation")) out.Generation = object.integer("map_generation");
    out.Start = readInstant(object, "first_sample_utc", fault);
    out.End = readInstant(object, "last_sample_utc", fault);
    out.Valid = object.integer("valid_samples");
    out.Ticks = object.integer("capture_ticks");
    out.Covered = object.number("covered_sample_seconds");
    if (object.has("aircraft")) {
        note(decodeEachElement(object.any("aircraft"), "aircraft", [&](const Json& element) -> Status {
            flightLinkUnit unit;
            CV_TRY(decodeLinkUnit(element, unit));
            out.Units.push_back(std::move(unit));
            return okStatus();
        }));
    }
    if (object.has("hud")) {
        hud::hudLink h;
        Status decoded = hud::decodeHUDLink(object.any("hud"), h);
        note(decoded);
        // The HUD is attached only when it decoded completely; a half-read one is dropped and its
        // error kept in `fault`.
        if (decoded.ok()) out.HUD = std::move(h);
    }
    out.Official = object.boolean("official_verified");
    out.Ranking = object.boolean("ranking_eligible");
}

// The minimum and maximum keys are written even for a metric with no samples, so each metric
// object has the same four keys.
void writeFlightV2Unit(JsonWriter& out, const flightV2Unit& unit) {
    out.beginObject().member("unit_id", unit.Unit).member("identified_state_ticks", unit.Identified);
    out.key("metrics").beginObject();
    for (const auto& [name, m] : unit.Metrics) {
        out.key(name).beginObject().member("valid_samples", m.Valid);
        out.key("observed_min").optionalReal(m.Min);
        out.key("observed_max").optionalReal(m.Max);
        out.member("covered_sample_seconds", m.Covered).endObject();
    }
    out.endObject().endObject();
}

// Decodes into a local unit and moves it out at the end, so `out` is untouched when any part
// fails. The outer object is finished before its metrics are walked, and each metric is then
// finished by itself.
Status decodeFlightV2Unit(const Json& value, flightV2Unit& out) {
    StrictObject object(value);
    flightV2Unit decoded;
    decoded.Unit = object.text("unit_id");
    decoded.Identified = object.integer("identified_state_ticks");
    const Json& metrics = object.object("metrics");
    CV_TRY(object.finish());
    for (const auto& [name, element] : metrics.items()) {
        StrictObject metric(element);
        flightV2Metric m;
        m.Valid = metric.integer("valid_samples");
        m.Min = metric.optionalNumber("observed_min");
        m.Max = metric.optionalNumber("observed_max");
        m.Covered = metric.number("covered_sample_seconds");
        CV_TRY(metric.finish());
        decoded.Metrics.emplace(name, m);
    }
    out = std::move(decoded);
    return okStatus();
}

// Makes one pass over the ticks in their given order, keeping totals per aircraft. Time counts as
// covered only between two neighbouring observed ticks that both hold the metric. With observed
// ticks of one aircraft and generation at 0, 1 and 5 seconds, the first gap adds 1 second and the
// second, at 4 seconds, exceeds the 3-second chain gap and adds nothing.
std::vector<flightV2Unit> summarizeFlightV2(std::span<const flightTick> ticks) {
    std::map<std::string, flightV2Unit> units;
    const flightTick* previous = nullptr;  // the last tick when it was observed
    for (const flightTick& t : ticks) {
        if (t.Status != kTickObserved) {
            // A tick that was not observed breaks the chain, so time is never counted across it
            // even when its neighbours are close together.
            previous = nullptr;
            continue;
        }
        auto [it, created] = units.try_emplace(t.Unit);
        flightV2Unit& unit = it->second;
        if (created) {
            unit.Unit = t.Unit;
            // All six metrics are created with the aircraft, so one that never had a reading still
            // appears with zero samples and no minimum or maximum.
            for (std::string_view name : kMetricNames) unit.Metrics.emplace(std::string(name), flightV2Metric{});
        }
        // Counts each observed tick of the aircraft, with or without readings, so it can exceed
        // the valid count of a metric.
        ++unit.Identified;
        // Stricter than the chaining in linkFlightCandidateFor: both ticks must also carry a map
        // generation, the same one, and time must move strictly forward.
        const bool chained = previous != nullptr && previous->Unit == t.Unit && previous->Generation && t.Generation &&
                             *previous->Generation == *t.Generation && t.At > previous->At &&
                             atMostApart(t.At, previous->At, kLinkChainGap);
        const std::optional<double> values[] = {t.TAS, t.Alt, t.Mach, t.extra.IAS, t.extra.Ny, t.extra.Vy};
        const std::optional<double> before[] = {
            previous ? previous->TAS : std::nullopt,      previous ? previous->Alt : std::nullopt,
            previous ? previous->Mach : std::nullopt,     previous ? previous->extra.IAS : std::nullopt,
            previous ? previous->extra.Ny : std::nullopt, previous ? previous->extra.Vy : std::nullopt};
        for (std::size_t i = 0; i < std::size(kMetricNames); ++i) {
            if (!values[i]) continue;
            flightV2Metric& m = unit.Metrics[std::string(kMetricNames[i])];
            ++m.Valid;
            // The first reading seeds the minimum and maximum; starting from zero would give a
            // false minimum for a metric that stays positive.
            m.Min = m.Min ? std::min(*m.Min, *values[i]) : *values[i];
            m.Max = m.Max ? std::max(*m.Max, *values[i]) : *values[i];
            if (chained && before[i]) m.Covered += secondsOf(t.At - previous->At);
        }
        previous = &t;
    }
    std::vector<flightV2Unit> out;
    out.reserve(units.size());
    for (auto& [name, unit] : units) out.push_back(std::move(unit));  // std::map keeps byte order
    return out;
}

// The checks run from the replay to the segments to the single ticks, and the first failure
// decides the status, so their order is part of the result. Evidence that is absent, cannot be
// decoded or has no usable time window stays unmatched.
flightCandidateLink linkFlightCandidateFor(const replay::Evidence* e, std::span<const replay::Evidence> all,
                                           std::span<const flightSegment> segments, std::string_view player) {
    flightCandidateLink link;
    link.Status = std::string(kLinkUnmatched);
    if (e == nullptr) return link;
    link.Session = e->Header.SessionID;
    link.BaseHash = e->ResultsSHA;

    Result<replay::Candidate> battle = replay::decodeCandidateFor(*e, player);
    if (!battle.ok()) return link;
    Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*e, player);
    if (!lineup.ok()) return link;
    Result<Nanos> modified = parseRfc3339(e->Modified);
    const Nanos start = startOf(*e);
    // The replay's modification time serves as the end of the battle, so it must parse and lie
    // after the start; otherwise there is no window to search.
    if (!modified.ok() || *modified <= start) return link;
    Nanos end = *modified;

    for (const replay::Evidence& other : all) {
        // The battle's own replay, also when the caller passes a copy of its evidence.
        if (&other == e || other.File == e->File) continue;
        if (other.Header.SessionID == e->Header.SessionID) return heldLink(link, kLinkReplayConflict);
        const Nanos otherStart = startOf(other);
        // Inclusive at both ends: for a battle starting at 12:00:00, another replay starting at
        // 11:59:00 or at the same second makes it ambiguous, and one at 11:58:59 does not.
        if (otherStart <= start && otherStart >= start - kLinkReplayWindow) return heldLink(link, kLinkAmbiguousReplay);
        // A later battle cuts this one's window short. With a file modified at 12:10 and another
        // replay starting at 12:05, the window ends at 12:05, so the next battle's flight cannot
        // be claimed here.
        if (otherStart > start && otherStart < end) end = otherStart;
    }

    std::set<std::string, std::less<>> allowed;
    for (const replay::aircraftSlot& slot : lineup->Slots) allowed.insert(slot.Unit);

    const flightSegment* match = nullptr;
    for (const flightSegment& s : segments) {
        if (s.ticks.empty()) continue;
        const Nanos first = s.ticks.front().At;
        // Only the first tick places a segment: from the battle's start to 30 seconds after it,
        // both included, and before the window's end. Where the segment finishes is checked
        // further down.
        if (first < start || first > start + kLinkStartWindow || first >= end) continue;
        if (match != nullptr) return heldLink(link, kLinkAmbiguousMap);
        match = &s;
    }
    if (match == nullptr) return link;

    const Nanos matchLast = match->ticks.back().At;
    // A segment closed for idleness may have gone on as another one. A later segment of the same
    // generation inside the window means the match holds only part of the flight, so it is held.
    // Two absent generations also compare equal.
    if (match->idleClosed) {
        for (const flightSegment& s : segments) {
            if (s.ticks.empty() || &s == match) continue;
            const Nanos first = s.ticks.front().At;
            if (first > matchLast && first < end && s.ticks.front().Generation == match->ticks.front().Generation) {
                return heldLink(link, kLinkResumedMap);
            }
        }
    }
    for (const flightSegment& s : segments) {
        // Segments with the match's digest, the match itself among them, are not rivals; only a
        // different capture covering the same time puts the flight in doubt.
        if (s.ticks.empty() || s.digest == match->digest) continue;
        if (overlaps(*match, s)) return heldLink(link, kLinkOverlappingJournals);
    }
    if (!match->anchored) return heldLink(link, kLinkMissingBoundary);
    // The window's end is exclusive, so a last tick exactly at it already counts as crossing.
    if (matchLast >= end) return heldLink(link, kLinkCrossesReplayBound);

    std::map<std::string, flightLinkUnit> units;
    std::int64_t valid = 0;
    Nanos covered = 0;
    std::optional<Nanos> first, last;
    const flightTick* previous = nullptr;  // the last tick when it was observed
    for (const flightTick& t : match->ticks) {
        if (t.Status != kTickObserved) {
            previous = nullptr;
            continue;
        }
        // A single observed tick in an aircraft outside the selected lineup rejects the whole
        // flight, and the totals gathered so far are discarded.
        if (allowed.find(t.Unit) == allowed.end()) return heldLink(link, kLinkLineupMismatch);
        ++valid;
        // A missing reading counts as zero in the maxima, unlike in summarizeFlightV2, which skips
        // it.
        const double tas = t.TAS.value_or(0), alt = t.Alt.value_or(0), mach = t.Mach.value_or(0);
        auto [it, created] = units.try_emplace(t.Unit);
        flightLinkUnit& unit = it->second;
        if (created) {
            // Samples starts at zero because the shared increment below counts this first tick as
            // well.
            unit = flightLinkUnit{t.Unit, 0, tas, alt, mach};
        } else {
            unit.MaxTAS = std::max(unit.MaxTAS, tas);
            unit.MaxAltitude = std::max(unit.MaxAltitude, alt);
            unit.MaxMach = std::max(unit.MaxMach, mach);
        }
        ++unit.Samples;
        if (!first) first = t.At;
        last = t.At;
        // Instants read from a journal may lie at either end of the clock's range.
        if (previous != nullptr && previous->Unit == t.Unit && t.At >= previous->At &&
            atMostApart(t.At, previous->At, kLinkChainGap)) {
            covered += t.At - previous->At;
        }
        previous = &t;
    }
    if (valid < 2) return heldLink(link, kLinkInsufficientSamples);

    // Fields are filled in only from here on, after the last check. The official and ranking flags
    // keep their default of false.
    link.Status = std::string(kLinkCandidate);
    link.closed = match->closed;
    link.CaptureHash = match->digest;
    link.Generation = match->ticks.front().Generation;
    link.Start = first;
    link.End = last;
    link.Valid = valid;
    // Counts all ticks of the segment, while Valid counts the observed ones: 100 ticks with 10
    // unobserved give 100 and 90.
    link.Ticks = static_cast<std::int64_t>(match->ticks.size());
    link.Covered = secondsOf(covered);
    for (auto& [name, unit] : units) link.Units.push_back(std::move(unit));
    link.HUD = summarizeHUD(match->ticks, battle->Payload);
    if (match->v2) {
        link.v2 = summarizeFlightV2(match->ticks);
        link.hudExpanded = summarizeExpandedHUD(match->ticks);
        link.player = battle->Payload.Player;
        link.mode = battle->Payload.Mode;
    }
    return link;
}

Result<std::vector<flightCandidateLink>> collectFlightLinks(const member::companionScope& scope,
                                                            const std::string& replayDir, Nanos now, bool v2,
                                                            const linkCollection& how) {
    const replay::DetailedScan* scan = how.scan;
    const heldFlightChain* chain = how.settling;
    const bool memberScope = scope.journal.scope == member::kMemberPrivateUpload;
    const std::string journalDir = platform::joinPath(scope.dir, v2 ? kFlightTicksV2 : kFlightTicksV1);

    std::vector<std::string> names;
    bool missing = false;
    Result<std::vector<std::string>> listed = platform::listDir(journalDir);
    if (!listed.ok()) {
        // A member scope may have no journal folder, since its ticks can come from rolling chunks;
        // for other scopes, and for other errors, the failure ends the collection.
        if (!(memberScope && listed.error().notExist())) return listed.error();
        missing = true;
    } else {
        // A link in place of the folder would let the journals come from anywhere.
        if (!platform::validDir(journalDir)) return Error("invalid flight journal directory");
        names = std::move(*listed);
    }
    // The version 2 pair check is skipped only when a member scope has no journal entries, where
    // there is nothing to pair.
    if (v2 && !(memberScope && (missing || names.empty()))) CV_TRY(checkFlightV2Pairs(scope.dir));

    std::vector<std::string> journals;
    for (const std::string& name : names) {
        if (name.starts_with("flight-ticks-") && name.ends_with(".jsonl")) journals.push_back(name);
    }
    // Checked before any journal is opened: 32 are accepted, and a 33rd fails the collection
    // without reading one.
    if (journals.size() > kLinkJournalLimit) return Error("too many flight journals");
    std::vector<flightSegment> journalSegments;
    for (const std::string& name : journals) {
        Result<std::vector<flightSegment>> read = readFlightSegmentsVersion(platform::joinPath(journalDir, name), v2);
        if (!read.ok()) return read.error();
        for (flightSegment& s : *read) journalSegments.push_back(std::move(s));
    }

    std::vector<rollingSeal> seals;
    std::vector<std::string> unsealed;
    if (memberScope) {
        Result<std::vector<rollingSeal>> read = rollingSeals(scope.dir, &unsealed);
        if (!read.ok()) return read.error();
        seals = std::move(*read);
    }

    // Declared at function level because `scan` may point to it until the links are returned.
    replay::DetailedScan own;
    if (scan == nullptr) {
        own = replay::scanDetailed(replayDir, scope.ledger.scope.Cutoff, now);
        scan = &own;
    }
    if (scan->error) return *scan->error;

    // Settled battles are reviewed against this scan's inputs before the battles are read; those
    // whose inputs changed are linked again below. Settling is decided on the version 1 links,
    // whose kind the others wait on, and only while the scope folder has no journals of its own.
    std::optional<linkInputs> inputs;
    const bool settling = chain != nullptr && memberScope && !v2 && member::settlesBattles(scope.ledger);
    // Without an unsealed chunk that has ticks (no capture, or the game's service silent), no
    // chunk can still be sealed over a window that has ended; a store that cannot be read is
    // taken as having one.
    bool ticksUnsealed = true;
    if (settling) {
        Result<bool> ticks = rollingTicksUnsealed(scope.dir, unsealed);
        ticksUnsealed = !ticks.ok() || *ticks;
        inputs.emplace(*scan, seals, kLinkReplayWindow);
        // A settled battle stays settled only while there are no journal segments and its inputs
        // still give the stored digest.
        member::reviewSettled(scope.ledger, [&](const member::settledBattle& settled) {
            return journalSegments.empty() && inputs->of(member::closedSession(settled.battle),
                                                         member::closedResults(settled.battle)) == settled.inputs;
        });
    }
    // Does nothing unless settling is on, as `inputs` is empty otherwise. It then needs a held
    // status, a known input digest and, for verdicts that depend on chunks, either an ended window
    // with no unsealed ticks or chunks that are final for that window.
    auto settle = [&](const member::trackRow& row, const flightCandidateLink& link) {
        if (!inputs || !journalSegments.empty() || !settlesLink(link.Status)) return;
        const replay::Payload& battle = row.Candidate.Payload;
        const std::optional<std::uint64_t> digest = inputs->of(battle.Session, battle.SHA);
        if (!digest) return;
        if (linkWaitsForChunks(link.Status)) {
            const std::optional<Nanos> end = inputs->windowEnd(battle.Session, battle.SHA);
            if (!end) return;
            const bool ended = !ticksUnsealed && *end < now;
            if (!ended && !inputs->chunksFinal(*end, now)) return;
        }
        // A flight body once frozen is retried until its receipt comes.
        const std::string body = std::string(chain->bodyPrefix) + battle.Session + "-" + battle.SHA + ".json";
        Result<platform::FileInfo> stored = platform::examine(platform::joinPath(scope.dir, body));
        // Settles only when the body file is known to be absent; an examination that fails for any
        // other reason leaves the battle open.
        if (stored.ok() || !stored.error().notExist()) return;
        (void)member::settleBattle(scope.ledger, row, *digest, chain->kinds);
    };

    Result<std::shared_ptr<const std::vector<member::trackRow>>> rows = scope.ledger.openRowsShared();
    if (!rows.ok()) return rows.error();
    const std::string& player = scope.ledger.scope.Player;

    std::vector<flightCandidateLink> links;
    auto keep = [&](const member::trackRow& row, flightCandidateLink link) {
        // Settling comes before the filter, so held links can still settle their battles when the
        // caller wants candidates only.
        settle(row, link);
        if (!how.candidatesOnly || link.Status == kLinkCandidate) links.push_back(std::move(link));
    };
    for (const member::trackRow& row : **rows) {
        if (row.State != member::kAwaitingResults) continue;
        const replay::Payload& battle = row.Candidate.Payload;
        const replay::Evidence* found = nullptr;
        int matches = 0;
        for (const replay::Evidence& e : scan->records) {
            if (e.Header.SessionID == battle.Session && e.ResultsSHA == battle.SHA) {
                found = &e;
                ++matches;
            }
        }
        // No match and several matches are treated alike: with two records of the same session and
        // results, neither can be preferred.
        if (matches != 1) {
            keep(row, rowLink(battle, kLinkMissingOrChangedReplay));
            continue;
        }
        // The tick's scan holds no bytes of a replay it has already decoded: this one is read
        // again, and must still be the replay that scan saw.
        replay::Evidence reread;
        if (!replay::holdsBytes(*found)) {
            Result<replay::Evidence> read =
                replay::readCandidate(platform::joinPath(replayDir, found->File), scope.ledger.scope.Cutoff, now);
            // Size, modification time and both hashes must equal the scan's, or the link would mix
            // a changed file with the window bounds taken from the older scan.
            if (!read.ok() || read->Size != found->Size || read->Modified != found->Modified ||
                read->HeaderSHA != found->HeaderSHA || read->ResultsSHA != found->ResultsSHA) {
                links.push_back(rowLink(battle, kLinkMissingOrChangedReplay));
                continue;
            }
            reread = std::move(*read);
            found = &reread;
        }
        Result<replay::Candidate> again = replay::decodeCandidateFor(*found, player);
        Result<member::trackBytes> stored = member::trackBytesFor(player, row.Candidate);
        Result<member::trackBytes> fresh = again.ok() ? member::trackBytesFor(player, *again)
                                                      : Result<member::trackBytes>(again.error());
        // Compares the tracked candidate with a fresh decode of the replay in the same byte form,
        // so any difference that form records, not just the session or hash, holds the battle.
        if (!stored.ok() || !fresh.ok() || stored->bytes != fresh->bytes) {
            keep(row, rowLink(battle, kLinkIdentityMismatch));
            continue;
        }

        // The journal folder's segments, then the battle's rolling ones; copied only when both.
        std::span<const flightSegment> candidates = journalSegments;
        std::vector<flightSegment> combined;
        if (memberScope && !seals.empty()) {
            Result<Nanos> end = parseRfc3339(found->Modified);
            if (!end.ok()) continue;  // no link at all for this battle
            Result<std::vector<flightSegment>> rolled = rollingSegments(scope.dir, seals, startOf(*found), *end, v2);
            if (!rolled.ok()) {
                keep(row, rowLink(battle, kLinkRollingEvidence));
                continue;
            }
            if (!rolled->empty()) {
                combined.reserve(journalSegments.size() + rolled->size());
                combined.insert(combined.end(), journalSegments.begin(), journalSegments.end());
                for (flightSegment& s : *rolled) combined.push_back(std::move(s));
                // The span is taken only after the last insertion, since growing the vector would
                // leave it dangling. `combined` lives until the end of this pass, which covers the
                // link call below.
                candidates = combined;
            }
        }

        flightCandidateLink link = linkFlightCandidateFor(found, scan->records, candidates, player);
        if (memberScope) {
            // In a member scope, a partial HUD showing no kills and no losses is replaced by an
            // unavailable one: all capture ticks are counted as missing, and the replay's own
            // kills and losses are kept beside it.
            if (link.HUD && link.HUD->Status == hud::kHUDPartial && link.HUD->Kills.value_or(0) == 0 &&
                link.HUD->Losses.value_or(0) == 0) {
                hud::hudLink unavailable;
                unavailable.Status = std::string(hud::kHUDUnavailable);
                unavailable.Missing = link.Ticks;
                unavailable.ReplayKills = battle.Kills;
                unavailable.ReplayLosses = battle.Losses;
                link.HUD = std::move(unavailable);
            }
            if (link.hudExpanded && link.hudExpanded->Units.empty()) link.hudExpanded.reset();
        }
        keep(row, std::move(link));
    }
    // Runs after the loop, when each row has had its chance to settle.
    if (settling) member::commitSettled(scope.ledger);
    // The sort is stable, so links with the same session keep the order of their ledger rows.
    std::stable_sort(links.begin(), links.end(),
                     [](const flightCandidateLink& a, const flightCandidateLink& b) { return a.Session < b.Session; });
    return links;
}

}  // namespace cv::flight
