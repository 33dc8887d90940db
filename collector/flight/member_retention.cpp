#include "collector/flight/member_retention.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/flight_v2.h"
#include "collector/flight/rolling_read.h"
#include "collector/member/delivery.h"
#include "collector/member/settings.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"

namespace cv::flight {

namespace {

// A battle that started this close to a chunk makes the chunk's battle uncertain.
constexpr Nanos kChainLead = seconds(30);
// These bounds apply to the other battles in the ledger: one that started more than 60 seconds
// before First or more than 30 seconds after Last does not stand in the way.
constexpr Nanos kOtherLead = seconds(60);
constexpr Nanos kOtherTrail = seconds(30);

bool memberScope(const member::companionScope& scope) { return scope.journal.scope == member::kMemberPrivateUpload; }

// at <= now - kRetireAge, for a `now` given on a command line too, which may be the clock's first instant.
bool aged(Nanos at, Nanos now) { return at < now && !atMostApart(now, at, kRetireAge - 1); }

// The ledger rows with their starts parsed once per call; a start that does not parse is none.
// Also the rows by start, so that a chunk looks only at the battles that started near it.
struct ledgerView {
    const std::vector<member::trackRow>& rows;
    std::vector<std::optional<Nanos>> starts;
    std::vector<std::pair<Nanos, std::size_t>> byStart;
    bool unparsed = false;

    explicit ledgerView(const std::vector<member::trackRow>& r) : rows(r) {
        starts.reserve(rows.size());
        for (const member::trackRow& row : rows) {
            Result<Nanos> at = parseRfc3339(row.Candidate.Payload.Started);
            starts.push_back(at.ok() ? std::optional<Nanos>(*at) : std::nullopt);
            unparsed = unparsed || !at.ok();
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            if (starts[i]) byStart.emplace_back(*starts[i], i);
        }
        std::sort(byStart.begin(), byStart.end());
    }

    // The rows whose start lies within [from, to], in ledger order.
    std::vector<std::size_t> startedWithin(Nanos from, Nanos to) const {
        std::vector<std::size_t> out;
        auto at = std::lower_bound(byStart.begin(), byStart.end(), std::pair<Nanos, std::size_t>(from, 0));
        for (; at != byStart.end() && at->first <= to; ++at) out.push_back(at->second);
        std::sort(out.begin(), out.end());
        return out;
    }
};

Nanos minusSaturated(Nanos at, Nanos by) {
    return at < std::numeric_limits<Nanos>::min() + by ? std::numeric_limits<Nanos>::min() : at - by;
}

Nanos plusSaturated(Nanos at, Nanos by) {
    return at > std::numeric_limits<Nanos>::max() - by ? std::numeric_limits<Nanos>::max() : at + by;
}

template <class T, class Decode>
bool recordReads(const std::string& path, T& out, Decode decode) {
    return readRecord(path, out, decode).ok();
}

// The path without an extension: the body is read from it with ".json" added, and receiptHash
// takes it as it is.
std::string bodyPrefix(const member::companionScope& scope, std::string_view prefix, const replay::Payload& battle) {
    return platform::joinPath(scope.dir, std::string(prefix) + battle.Session + "-" + battle.SHA);
}

// The chain from step 4 on: the battle record's receipt, then, in table order, every kind that
// retires with a chunk, each checked against its parent's digest. `start` is the battle's
// parsed start.
bool acceptedChain(const member::evidenceTable& kinds, const member::companionScope& scope, const member::trackRow& row,
                   const rollingSeal& seal, Nanos start, Nanos now) {
    const replay::Candidate& candidate = row.Candidate;
    const replay::Payload& battle = candidate.Payload;
    if (!scope.validate || !scope.validate(candidate, now).ok()) return false;
    Result<member::deliveryEntry> entry = scope.journal.entry(candidate);
    if (!entry.ok()) return false;
    Result<std::optional<member::deliveryReceipt>> base = scope.journal.receipt(*entry);
    if (!base.ok() || !base->has_value()) return false;
    Result<Nanos> received = parseRfc3339((*base)->ReceivedUTC);
    if (!received.ok() || !aged(*received, now)) return false;

    const member::chunkBinding chunk{seal.V1, seal.V2, seal.First.At, seal.Last.At};
    std::map<std::string, std::string, std::less<>> digests{{std::string(member::kBattleKind), entry->Digest}};
    for (const member::evidenceKind& kind : kinds) {
        if (!kind.retires) continue;
        auto parent = digests.find(kind.parent);
        if (parent == digests.end()) return false;
        std::optional<std::string> digest = kind.retires(member::chainStep{scope, battle, start, chunk, parent->second});
        if (!digest) return false;
        digests.insert_or_assign(kind.kind, std::move(*digest));
    }
    return true;
}

// Steps 1 to 3 of the chain need no file; they rule out nearly every row of a long ledger.
bool cheapChain(const member::companionScope& scope, const member::trackRow& row, const rollingSeal& seal,
                const std::optional<Nanos>& start, Nanos now) {
    if (!memberScope(scope) || row.State != member::kAwaitingResults) return false;
    if (row.Candidate.Payload.Player != scope.ledger.scope.Player) return false;
    // Without a V2 digest the later steps have no version 2 journal to tie the bodies to, so such
    // a chunk is never retired here.
    if (seal.V2.empty() || !aged(seal.Last.At, now)) return false;
    // A start more than 30 seconds before First or later than Last is refused. The test of `start`
    // comes first and lets the callers dereference it afterwards.
    return start && atMostApart(seal.First.At, *start, kChainLead) && *start <= seal.Last.At;
}

std::optional<member::trackRow> rowOf(const member::evidenceTable& kinds, const member::companionScope& scope,
                                      const ledgerView& view, const rollingSeal& seal, Nanos now) {
    // Every battle either test below can take started within [first - 60 s, last + 30 s] (the
    // chain's own battle within [first - 30 s, last]); only those are looked at.
    const std::vector<std::size_t> near =
        view.startedWithin(minusSaturated(seal.First.At, kOtherLead), plusSaturated(seal.Last.At, kOtherTrail));
    std::optional<std::size_t> found;
    for (std::size_t i : near) {
        if (!cheapChain(scope, view.rows[i], seal, view.starts[i], now)) continue;
        if (!acceptedChain(kinds, scope, view.rows[i], seal, *view.starts[i], now)) continue;
        if (found) return std::nullopt;  // two battles claim the chunk
        found = i;
    }
    if (!found) return std::nullopt;
    if (view.unparsed) return std::nullopt;  // a battle of unknown start may be the chunk's
    const replay::Payload& chosen = view.rows[*found].Candidate.Payload;
    for (std::size_t i : near) {
        const replay::Payload& other = view.rows[i].Candidate.Payload;
        if (other.Session == chosen.Session && other.SHA == chosen.SHA) continue;
        const std::optional<Nanos>& start = view.starts[i];
        // Seal instants come from a file and may lie at either end of the clock's range.
        if (!start ||
            (atMostApart(seal.First.At, *start, kOtherLead) && atMostApart(*start, seal.Last.At, kOtherTrail))) {
            return std::nullopt;
        }
    }
    return view.rows[*found];
}

Status finishWith(const member::evidenceTable& kinds, const member::companionScope& scope, const ledgerView& view,
                  const rollingRetirement& marker, Nanos now) {
    const std::string& name = marker.Seal.Name;
    if (!rollingRetireName().matches(name)) return Error("invalid retirement name");
    std::optional<member::trackRow> row = rowOf(kinds, scope, view, marker.Seal, now);
    if (!row || row->Candidate.Payload.Session != marker.Session || row->Candidate.Payload.SHA != marker.BaseHash) {
        return Error("retirement receipt chain held");
    }
    const rollingDirPair dirs = rollingDirs(scope.dir);
    if (!member::validDir(dirs.v1) || !member::validDir(dirs.v2)) return Error("invalid retirement directories");

    const std::string sealPath = platform::joinPath(dirs.v1, name + ".seal");
    rollingSeal stored;
    Status read = readRecord(sealPath, stored, decodeRollingSeal);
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
    // Its removal is flushed before the journals go, or a power cut could keep the seal alone.
    Status removed = platform::removeFile(sealPath);
    if (!removed.ok() && !removed.error().notExist()) return removed;
    CV_TRY(platform::syncDir(dirs.v1));
    for (const std::string& path : {v1, v2}) {
        removed = platform::removeFile(path);
        if (!removed.ok() && !removed.error().notExist()) return removed;
    }
    return okStatus();
}

}  // namespace

// Matches journal names only. A seal's name has ".seal" at the end and does not match until the
// caller cuts that off.
const WholeTextPattern& rollingRetireName() {
    static const WholeTextPattern pattern("^flight-ticks-[0-9]{8}-[0-9]{6}\\.[0-9]{9}\\.jsonl$");
    return pattern;
}

// The seal goes in as the same text rollingSealJson gives on its own, so marker and seal file
// share one form. finishWith and the read-back below compare such texts.
Result<std::string> rollingRetirementJson(const rollingRetirement& marker) {
    Result<std::string> seal = rollingSealJson(marker.Seal);
    if (!seal.ok()) return seal.error();
    JsonWriter w;
    w.beginObject().key("seal").raw(*seal);
    w.member("session", marker.Session).member("base_hash", marker.BaseHash).endObject();
    return w.result();
}

// The outer fields are checked before the nested seal is decoded, and `out` is assigned only when
// both succeed, so a failure leaves it as it was.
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

bool retirementChain(const member::companionScope& scope, const member::evidenceTable& kinds,
                     const member::trackRow& row, const rollingSeal& seal, Nanos now) {
    Result<Nanos> start = parseRfc3339(row.Candidate.Payload.Started);
    if (!start.ok()) return false;
    return cheapChain(scope, row, seal, *start, now) && acceptedChain(kinds, scope, row, seal, *start, now);
}

std::optional<member::trackRow> retirementRow(const member::companionScope& scope, const member::evidenceTable& kinds,
                                              const std::vector<member::trackRow>& rows, const rollingSeal& seal,
                                              Nanos now) {
    return rowOf(kinds, scope, ledgerView(rows), seal, now);
}

bool retirementRaw(const member::companionScope& scope, const rollingSeal& seal, const member::trackRow& row) {
    if (seal.V2.empty()) return false;
    flightWire v1;
    if (!recordReads(bodyPrefix(scope, kFlightUploadPrefix, row.Candidate.Payload) + ".json", v1, decodeFlightWire)) {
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

Status finishRetirement(const member::companionScope& scope, const member::evidenceTable& kinds,
                        const std::vector<member::trackRow>& rows, const rollingRetirement& marker, Nanos now) {
    return finishWith(kinds, scope, ledgerView(rows), marker, now);
}

Result<int> retireMemberRolling(const member::companionScope& scope, const member::evidenceTable& kinds, Nanos now) {
    if (!memberScope(scope)) return 0;
    // Without the capture's folders there is nothing to retire, and the ledger is not read.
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

    // Retirements that a crash interrupted: their marker is there, some files may be left. A
    // marker that does not read ends the run after the ones before it are finished.
    std::vector<rollingRetirement> markers;
    std::optional<Error> markerFault;
    for (const std::string& name : names) {
        if (markers.size() >= static_cast<std::size_t>(kRetireBatch)) break;
        rollingRetirement marker;
        Status read = readRecord(platform::joinPath(retired, name + ".json"), marker, decodeRollingRetirement);
        if (!read.ok()) {
            if (read.error().notExist()) continue;
            markerFault = read.error();
            break;
        }
        if (marker.Seal.Name != name) {
            markerFault = Error("retirement marker mismatch");
            break;
        }
        markers.push_back(std::move(marker));
    }

    // The aged seals, the only ones a battle may be found for.
    std::optional<Result<std::vector<rollingSeal>>> seals;
    std::vector<std::pair<Nanos, Nanos>> near;  // start windows of the battles the chunks may need
    auto window = [&](const rollingSeal& seal) {
        near.emplace_back(minusSaturated(seal.First.At, kOtherLead), plusSaturated(seal.Last.At, kOtherTrail));
    };
    for (const rollingRetirement& marker : markers) window(marker.Seal);
    if (!markerFault && markers.size() < static_cast<std::size_t>(kRetireBatch)) {
        seals = rollingSeals(scope.dir);
        if (seals->ok()) {
            for (const rollingSeal& seal : **seals) {
                if (rollingRetireName().matches(seal.Name) && aged(seal.Last.At, now)) window(seal);
            }
        }
    }
    if (near.empty()) {
        // Nothing to retire: the ledger is still checked, as far as the tick checks it (closed
        // battles are left alone), so a damaged record holds retention as before.
        Result<std::vector<member::trackRow>> open = scope.ledger.openRows();
        if (!open.ok()) return open.error();
        if (markerFault) return *markerFault;
        if (seals && !seals->ok()) return seals->error();
        return 0;
    }

    // Every record is still read and checked, but only the battles that started near a chunk to
    // look at are held: a long history is not kept in memory for a few chunks.
    std::sort(near.begin(), near.end());
    std::vector<std::pair<Nanos, Nanos>> merged;
    for (const auto& w : near) {
        if (!merged.empty() && w.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, w.second);
        } else {
            merged.push_back(w);
        }
    }
    Result<std::vector<member::trackRow>> rows = scope.ledger.readbackWhere([&](const member::trackRow& row) {
        Result<Nanos> start = parseRfc3339(row.Candidate.Payload.Started);
        if (!start.ok()) return true;  // a battle of unknown start holds every chunk back
        auto after = std::upper_bound(merged.begin(), merged.end(), *start,
                                      [](Nanos at, const std::pair<Nanos, Nanos>& w) { return at < w.first; });
        return after != merged.begin() && *start <= std::prev(after)->second;
    });
    if (!rows.ok()) return rows.error();

    const ledgerView view(*rows);
    int count = 0;
    for (const rollingRetirement& marker : markers) {
        CV_TRY(finishWith(kinds, scope, view, marker, now));
        ++count;
    }
    if (markerFault) return *markerFault;
    if (count >= kRetireBatch) return count;

    if (!seals->ok()) return seals->error();
    for (const rollingSeal& seal : **seals) {
        if (count >= kRetireBatch) break;
        if (!rollingRetireName().matches(seal.Name) || !aged(seal.Last.At, now)) continue;
        std::optional<member::trackRow> row = rowOf(kinds, scope, view, seal, now);
        if (!row || !retirementRaw(scope, seal, *row)) continue;

        const rollingRetirement marker{seal, row->Candidate.Payload.Session, row->Candidate.Payload.SHA};
        Result<std::string> bytes = rollingRetirementJson(marker);
        if (!bytes.ok()) return bytes.error();
        const std::string file = seal.Name + ".json";
        Status published = publishRecord(retired, file, *bytes);
        if (!published.ok() && !published.error().alreadyExists()) return published.error();
        rollingRetirement back;
        CV_TRY(readRecord(platform::joinPath(retired, file), back, decodeRollingRetirement));
        Result<std::string> backBytes = rollingRetirementJson(back);
        if (!backBytes.ok() || *backBytes != *bytes) return Error("retirement marker changed");
        CV_TRY(finishWith(kinds, scope, view, marker, now));
        ++count;
    }
    return count;
}

member::retentionRun memberRetention(member::evidenceTable kinds) {
    return [kinds = std::move(kinds)](const member::companionScope& scope, Nanos now) {
        return retireMemberRolling(scope, kinds, now);
    };
}

}  // namespace cv::flight
