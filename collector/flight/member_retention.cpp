#include "collector/flight/member_retention.h"

#include <set>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/flight_v2.h"
#include "collector/flight/rolling_read.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/delivery.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/settings.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::flight {

namespace {

// A battle that started this close to a chunk makes the chunk's battle uncertain.
constexpr Nanos kChainLead = seconds(30);
constexpr Nanos kOtherLead = seconds(60);
constexpr Nanos kOtherTrail = seconds(30);

bool memberScope(const member::companionScope& scope) { return scope.journal.scope == member::kMemberPrivateUpload; }

// at <= now - kRetireAge, for a `now` given on a command line too, which may be the clock's first instant.
bool aged(Nanos at, Nanos now) { return at < now && !atMostApart(now, at, kRetireAge - 1); }

// The ledger rows with their starts parsed once per call; a start that does not parse is none.
struct ledgerView {
    const std::vector<member::trackRow>& rows;
    std::vector<std::optional<Nanos>> starts;

    explicit ledgerView(const std::vector<member::trackRow>& r) : rows(r) {
        starts.reserve(rows.size());
        for (const member::trackRow& row : rows) {
            Result<Nanos> at = parseRfc3339(row.Candidate.Payload.Started);
            starts.push_back(at.ok() ? std::optional<Nanos>(*at) : std::nullopt);
        }
    }
};

template <class T, class Decode>
bool readRecord(const std::string& path, T& out, Decode decode) {
    return readTrack(path, out, decode).ok();
}

bool sameBattle(std::string_view session, std::string_view base, std::string_view player,
                const replay::Payload& battle) {
    return session == battle.Session && base == battle.SHA && player == battle.Player;
}

std::string bodyPrefix(const member::companionScope& scope, std::string_view prefix, const replay::Payload& battle) {
    return platform::joinPath(scope.dir, std::string(prefix) + battle.Session + "-" + battle.SHA);
}

// The chain from step 4 on: the files of the battle's accepted uploads. `start` is the battle's
// parsed start.
bool acceptedChain(const member::companionScope& scope, const member::trackRow& row, const rollingSeal& seal,
                   Nanos start, Nanos now) {
    const replay::Candidate& candidate = row.Candidate;
    const replay::Payload& battle = candidate.Payload;
    if (!scope.validate || !scope.validate(candidate, now).ok()) return false;
    Result<member::deliveryEntry> entry = scope.journal.entry(candidate);
    if (!entry.ok()) return false;
    Result<std::optional<member::deliveryReceipt>> base = scope.journal.receipt(*entry);
    if (!base.ok() || !base->has_value()) return false;
    Result<Nanos> received = parseRfc3339((*base)->ReceivedUTC);
    if (!received.ok() || !aged(*received, now)) return false;

    // Lineup.
    const std::string lineupPrefix =
        platform::joinPath(scope.ledger.dir, replay::kLineupFolder, battle.Session + "-" + battle.SHA);
    replay::lineupEvidence lineup;
    if (!readRecord(lineupPrefix + ".json", lineup, replay::decodeLineup)) return false;
    if (!sameBattle(lineup.Session, lineup.BaseHash, lineup.Player, battle)) return false;
    Result<std::string> lineupBody = member::lineupBody(lineup);
    if (!lineupBody.ok() || !member::receiptHash(lineupPrefix, battle.Session, *lineupBody).delivered) return false;

    // Version 1 flight body.
    const std::string v1Prefix = bodyPrefix(scope, kFlightUploadPrefix, battle);
    flightWire v1;
    if (!readRecord(v1Prefix + ".json", v1, decodeFlightWire)) return false;
    const flightCandidateLink& link = v1.Link;
    if (!sameBattle(link.Session, link.BaseHash, v1.Player, battle)) return false;
    if (link.CaptureHash != seal.V1 || link.Official || link.Ranking || link.Status != kLinkCandidate) return false;
    if (!link.Start || !link.End) return false;
    if (*link.Start < seal.First.At || *link.Start < start || *link.End > seal.Last.At || *link.End < *link.Start) {
        return false;
    }
    if (link.Valid < 2) return false;
    Result<std::string> v1Bytes = flightWireJson(v1);
    if (!v1Bytes.ok()) return false;
    const member::receiptCheck v1Receipt = member::receiptHash(v1Prefix, battle.Session, *v1Bytes);
    if (!v1Receipt.delivered) return false;

    // Version 2 flight body.
    const std::string v2Prefix = bodyPrefix(scope, kFlightV2UploadPrefix, battle);
    flightV2Wire v2;
    if (!readRecord(v2Prefix + ".json", v2, decodeFlightV2Wire)) return false;
    if (!sameBattle(v2.Session, v2.BaseHash, v2.Player, battle)) return false;
    if (v2.CaptureHash != seal.V2 || v2.ParentHash != v1Receipt.digest || v2.Version != 2 || v2.Official ||
        v2.Ranking) {
        return false;
    }
    Result<std::string> v2Bytes = flightV2WireJson(v2);
    if (!v2Bytes.ok()) return false;
    const member::receiptCheck v2Receipt = member::receiptHash(v2Prefix, battle.Session, *v2Bytes);
    if (!v2Receipt.delivered) return false;

    // Expanded HUD body.
    const std::string hudPrefix = bodyPrefix(scope, hud::kExpandedHUDUploadPrefix, battle);
    hud::expandedHUDWire expanded;
    if (!readRecord(hudPrefix + ".json", expanded, hud::decodeExpandedHUDWire)) return false;
    if (!sameBattle(expanded.Session, expanded.BaseHash, expanded.Player, battle)) return false;
    if (expanded.CaptureHash != seal.V2 || expanded.ParentHash != v2Receipt.digest || expanded.Version != 1 ||
        expanded.Official || expanded.Ranking || expanded.HUD.Status != hud::kHUDPartial || expanded.HUD.Complete) {
        return false;
    }
    Result<std::string> hudBytes = hud::expandedHUDWireJson(expanded);
    return hudBytes.ok() && member::receiptHash(hudPrefix, battle.Session, *hudBytes).delivered;
}

// Steps 1 to 3 of the chain need no file; they rule out nearly every row of a long ledger.
bool cheapChain(const member::companionScope& scope, const member::trackRow& row, const rollingSeal& seal,
                const std::optional<Nanos>& start, Nanos now) {
    if (!memberScope(scope) || row.State != member::kAwaitingResults) return false;
    if (row.Candidate.Payload.Player != scope.ledger.scope.Player) return false;
    if (seal.V2.empty() || !aged(seal.Last.At, now)) return false;
    return start && atMostApart(seal.First.At, *start, kChainLead) && *start <= seal.Last.At;
}

std::optional<member::trackRow> rowOf(const member::companionScope& scope, const ledgerView& view,
                                      const rollingSeal& seal, Nanos now) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        if (!cheapChain(scope, view.rows[i], seal, view.starts[i], now)) continue;
        if (!acceptedChain(scope, view.rows[i], seal, *view.starts[i], now)) continue;
        if (found) return std::nullopt;  // two battles claim the chunk
        found = i;
    }
    if (!found) return std::nullopt;
    const replay::Payload& chosen = view.rows[*found].Candidate.Payload;
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        const replay::Payload& other = view.rows[i].Candidate.Payload;
        if (other.Session == chosen.Session && other.SHA == chosen.SHA) continue;
        const std::optional<Nanos>& start = view.starts[i];
        // Seal instants come from a file and may lie at either end of the clock's range.
        if (!start || (atMostApart(seal.First.At, *start, kOtherLead) && atMostApart(*start, seal.Last.At, kOtherTrail))) {
            return std::nullopt;
        }
    }
    return view.rows[*found];
}

Status finishWith(const member::companionScope& scope, const ledgerView& view, const rollingRetirement& marker,
                  Nanos now) {
    const std::string& name = marker.Seal.Name;
    if (!rollingRetireName().matches(name)) return Error("invalid retirement name");
    std::optional<member::trackRow> row = rowOf(scope, view, marker.Seal, now);
    if (!row || row->Candidate.Payload.Session != marker.Session || row->Candidate.Payload.SHA != marker.BaseHash) {
        return Error("retirement receipt chain held");
    }
    const rollingDirPair dirs = rollingDirs(scope.dir);
    if (!member::validDir(dirs.v1) || !member::validDir(dirs.v2)) return Error("invalid retirement directories");

    const std::string sealPath = platform::joinPath(dirs.v1, name + ".seal");
    rollingSeal stored;
    Status read = readTrack(sealPath, stored, decodeRollingSeal);
    if (read.ok()) {
        Result<std::string> have = rollingSealJson(stored), want = rollingSealJson(marker.Seal);
        if (!have.ok() || !want.ok() || *have != *want) return Error("retirement seal changed");
    } else if (!read.error().notExist()) {
        return read.error();
    }

    const std::string v1 = platform::joinPath(dirs.v1, name), v2 = platform::joinPath(dirs.v2, name);
    const struct {
        const std::string& path;
        std::int64_t limit;
        const std::string& digest;
    } journals[] = {{v1, kFlightV1FileLimit, marker.Seal.V1}, {v2, kFlightV2FileLimit, marker.Seal.V2}};
    for (const auto& journal : journals) {
        Result<platform::FileInfo> info = platform::examine(journal.path);
        if (!info.ok() && info.error().notExist()) continue;
        Result<std::string> digest = rollingHash(journal.path, journal.limit);
        if (!digest.ok() || *digest != journal.digest) return Error("retirement raw changed");
    }

    // The seal goes first: journals without a seal are an unsealed chunk, which no reader takes as
    // evidence, so every state a crash can leave reads as either a sealed chunk or no evidence.
    for (const std::string& path : {sealPath, v1, v2}) {
        Status removed = platform::removeFile(path);
        if (!removed.ok() && !removed.error().notExist()) return removed;
    }
    return okStatus();
}

}  // namespace

const WholeTextPattern& rollingRetireName() {
    static const WholeTextPattern pattern("^flight-ticks-[0-9]{8}-[0-9]{6}\\.[0-9]{9}\\.jsonl$");
    return pattern;
}

Result<std::string> rollingRetirementJson(const rollingRetirement& marker) {
    Result<std::string> seal = rollingSealJson(marker.Seal);
    if (!seal.ok()) return seal.error();
    JsonWriter w;
    w.beginObject().key("seal").raw(*seal);
    w.member("session", marker.Session).member("base_hash", marker.BaseHash).endObject();
    return w.result();
}

Status decodeRollingRetirement(const Json& value, rollingRetirement& out) {
    StrictObject o(value);
    const Json& seal = o.object("seal");
    rollingRetirement decoded;
    decoded.Session = o.text("session");
    decoded.BaseHash = o.text("base_hash");
    CV_TRY(o.finish());
    CV_TRY(decodeRollingSeal(seal, decoded.Seal));
    out = std::move(decoded);
    return okStatus();
}

bool retirementChain(const member::companionScope& scope, const member::trackRow& row, const rollingSeal& seal,
                     Nanos now) {
    Result<Nanos> start = parseRfc3339(row.Candidate.Payload.Started);
    if (!start.ok()) return false;
    return cheapChain(scope, row, seal, *start, now) && acceptedChain(scope, row, seal, *start, now);
}

std::optional<member::trackRow> retirementRow(const member::companionScope& scope,
                                              const std::vector<member::trackRow>& rows, const rollingSeal& seal,
                                              Nanos now) {
    return rowOf(scope, ledgerView(rows), seal, now);
}

bool retirementRaw(const member::companionScope& scope, const rollingSeal& seal, const member::trackRow& row) {
    if (seal.V2.empty()) return false;
    flightWire v1;
    if (!readRecord(bodyPrefix(scope, kFlightUploadPrefix, row.Candidate.Payload) + ".json", v1, decodeFlightWire)) {
        return false;
    }
    const std::vector<rollingSeal> one{seal};
    for (bool v2 : {false, true}) {
        Result<std::vector<flightSegment>> segments = rollingSegments(scope.dir, one, seal.First.At, seal.Last.At, v2);
        if (!segments.ok() || segments->size() != 1) return false;
        const flightSegment& s = segments->front();
        if (!s.closed || !s.anchored || static_cast<std::int64_t>(s.ticks.size()) != v1.Link.Ticks) return false;
    }
    return true;
}

Status finishRetirement(const member::companionScope& scope, const std::vector<member::trackRow>& rows,
                        const rollingRetirement& marker, Nanos now) {
    return finishWith(scope, ledgerView(rows), marker, now);
}

Result<int> retireMemberRolling(const member::companionScope& scope, Nanos now) {
    if (!memberScope(scope)) return 0;
    Result<std::vector<member::trackRow>> rows = scope.ledger.readback();
    if (!rows.ok()) return rows.error();
    const rollingDirPair dirs = rollingDirs(scope.dir);
    if (!member::validDir(dirs.v1) || !member::validDir(dirs.v2)) return 0;

    const std::string retired = platform::joinPath(scope.dir, kRetiredFolder);
    if (!platform::createDirs(retired).ok() || !member::validDir(retired)) {
        return Error("invalid retirement directory");
    }

    std::set<std::string> names;
    for (const std::string& dir : {dirs.v1, dirs.v2}) {
        Result<std::vector<std::string>> listed = platform::listDir(dir);
        if (!listed.ok()) return listed.error();
        for (std::string& name : *listed) {
            if (name.ends_with(".seal")) name.resize(name.size() - 5);
            if (rollingRetireName().matches(name)) names.insert(std::move(name));
        }
    }

    const ledgerView view(*rows);
    int count = 0;

    // Retirements that a crash interrupted: their marker is there, some files may be left.
    for (const std::string& name : names) {
        if (count >= kRetireBatch) return count;
        rollingRetirement marker;
        Status read = readTrack(platform::joinPath(retired, name + ".json"), marker, decodeRollingRetirement);
        if (!read.ok()) {
            if (read.error().notExist()) continue;
            return read.error();
        }
        if (marker.Seal.Name != name) return Error("retirement marker mismatch");
        CV_TRY(finishWith(scope, view, marker, now));
        ++count;
    }

    Result<std::vector<rollingSeal>> seals = rollingSeals(scope.dir);
    if (!seals.ok()) return seals.error();
    for (const rollingSeal& seal : *seals) {
        if (count >= kRetireBatch) break;
        if (!rollingRetireName().matches(seal.Name) || !aged(seal.Last.At, now)) continue;
        std::optional<member::trackRow> row = rowOf(scope, view, seal, now);
        if (!row || !retirementRaw(scope, seal, *row)) continue;

        const rollingRetirement marker{seal, row->Candidate.Payload.Session, row->Candidate.Payload.SHA};
        Result<std::string> bytes = rollingRetirementJson(marker);
        if (!bytes.ok()) return bytes.error();
        const std::string file = seal.Name + ".json";
        Status published = publishTrack(retired, file, *bytes);
        if (!published.ok() && !published.error().alreadyExists()) return published.error();
        rollingRetirement back;
        CV_TRY(readTrack(platform::joinPath(retired, file), back, decodeRollingRetirement));
        Result<std::string> backBytes = rollingRetirementJson(back);
        if (!backBytes.ok() || *backBytes != *bytes) return Error("retirement marker changed");
        CV_TRY(finishWith(scope, view, marker, now));
        ++count;
    }
    return count;
}

member::retentionRun memberRetention() {
    return [](const member::companionScope& scope, Nanos now) { return retireMemberRolling(scope, now); };
}

}  // namespace cv::flight
