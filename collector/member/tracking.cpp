#include "collector/member/tracking.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/guard.h"
#include "collector/member/session_number.h"
#include "collector/platform/platform.h"

namespace cv::member {
namespace {

constexpr std::string_view kReviewedReplayOnlyBuild = "2.61.0.71";

Error identityError() { return Error("invalid participation identity"); }
Error countersError() { return Error("invalid participation counters"); }

// The latest cutoff a scope may carry: now cut to whole seconds, plus one second.
Nanos cutoffLimit(Nanos now) {
    const Nanos whole = now / kNanosPerSecond * kNanosPerSecond;  // towards zero
    // Before 1970 the whole second below is one less than `whole`, and one second after it is
    // `whole` itself; at the far end the limit stays at the last instant. Neither overflows.
    if (now < 0 && whole != now) return whole;
    if (whole > std::numeric_limits<Nanos>::max() - kNanosPerSecond) return std::numeric_limits<Nanos>::max();
    return whole + kNanosPerSecond;
}

bool cutoffValid(Nanos cutoff, Nanos limit) { return cutoff != kZeroTime && cutoff <= limit; }

// decodeScope, with `zeroOutOfRange` reading a cutoff this program cannot hold (the zero time
// 0001-01-01T00:00:00Z among them) as kZeroTime, so that the caller's cutoff check refuses it.
Status decodeScopeWith(const Json& value, trackScope& out, bool zeroOutOfRange) {
    trackScope read;
    StrictObject o(value);
    read.Player = o.text("player");
    read.Build = o.text("build");
    read.ReplayDir = o.text("replay_dir");
    read.GameDir = o.text("game_dir");
    const std::string cutoff = o.text("cutoff");
    CV_TRY(o.finish());
    Result<Nanos> parsed = parseRfc3339(cutoff);
    if (parsed.ok()) {
        read.Cutoff = *parsed;
    } else if (zeroOutOfRange && parsed.error().text() == "time out of range") {
        read.Cutoff = kZeroTime;
    } else {
        return parsed.error();
    }
    out = std::move(read);
    return okStatus();
}

Status decodeStoredScope(const Json& value, trackScope& out) { return decodeScopeWith(value, out, true); }

// The battle's start, when it is a time at or after the cutoff.
bool startedInScope(const replay::Candidate& candidate, Nanos cutoff) {
    Result<Nanos> started = parseRfc3339(candidate.Payload.Started);
    return started.ok() && *started >= cutoff;
}

}  // namespace

const WholeTextPattern& trackingFile() {
    static const WholeTextPattern pattern("^[0-9a-f]{16}-[0-9a-f]{64}\\.json$");
    return pattern;
}

std::string scopeJson(const trackScope& scope) {
    JsonWriter w;
    w.beginObject();
    w.member("player", scope.Player);
    w.member("build", scope.Build);
    w.member("replay_dir", scope.ReplayDir);
    w.member("game_dir", scope.GameDir);
    w.member("cutoff", formatRfc3339(scope.Cutoff));
    w.endObject();
    return w.text();
}

Status decodeScope(const Json& value, trackScope& out) { return decodeScopeWith(value, out, false); }

std::string scopeFolderName(const trackScope& scope) {
    JsonWriter w;
    w.beginArray().string(scope.Player).string(scope.Build).string(scope.ReplayDir).string(scope.GameDir);
    w.endArray();
    return std::string(kScopeFolderPrefix) + sha256Hex(w.text());
}

Result<trackBytes> trackBytesFor(std::string_view player, const replay::Candidate& candidate) {
    const replay::Payload& p = candidate.Payload;
    if (!replay::validTrackingSession(p.Session) || p.Player != player || p.Kind != "matchmaking_candidate" ||
        (p.Mode != "air_arcade" && p.Mode != "air_realistic")) {
        return identityError();
    }
    if (p.Kills < 0 || p.Losses < 0 || p.Assists < 0 || p.Score < 0 ||
        (p.Result != "win" && p.Result != "loss" && p.Result != "unknown")) {
        return countersError();
    }
    trackBytes out;
    out.bytes = replay::candidateJson(candidate);
    out.name = p.Session + "-" + sha256Hex(out.bytes) + ".json";
    return out;
}

bool trackingBuildAccepted(std::string_view build, Nanos cutoff, Nanos now) {
    return (build == kReviewedReplayOnlyBuild || spectrePatchRE().matches(build)) &&
           cutoffValid(cutoff, cutoffLimit(now));
}

Result<trackLedger> openTrackingBuild(const std::string& parent, const Settings& settings, Nanos now,
                                      std::string_view player, std::string_view build, Nanos cutoff) {
    const Nanos limit = cutoffLimit(now);
    if (!trackingBuildAccepted(build, cutoff, now)) return Error("invalid reviewed tracking build or cutoff");

    trackScope scope;
    scope.Player = std::string(player);
    scope.Build = std::string(build);
    scope.ReplayDir = platform::cleanPath(settings.ReplayDir);
    scope.GameDir = platform::cleanPath(settings.GameDir);
    scope.Cutoff = cutoff;

    // A relative parent would create the scope wherever the process happens to run.
    if (!platform::isAbsolute(parent)) return Error("invalid tracking directory");
    const std::string dir = platform::joinPath(parent, scopeFolderName(scope));
    CV_TRY(platform::createDirs(dir));
    if (!validDir(dir)) return Error("invalid tracking directory");

    Status published = publishRecord(dir, std::string(kScopeFile), scopeJson(scope));
    if (!published.ok() && !published.error().alreadyExists()) return published.error();

    trackScope stored;
    CV_TRY(readRecord(platform::joinPath(dir, kScopeFile), stored, decodeStoredScope));
    if (stored.Player != scope.Player || stored.Build != scope.Build || stored.ReplayDir != scope.ReplayDir ||
        stored.GameDir != scope.GameDir || !cutoffValid(stored.Cutoff, limit)) {
        return Error("tracking scope mismatch or clock rollback");
    }
    return trackLedger{dir, std::move(stored)};
}

Result<bool> trackLedger::observe(const replay::Candidate& candidate) const {
    if (!startedInScope(candidate, scope.Cutoff)) return Error("before tracking start");
    Result<trackBytes> record = trackBytesFor(scope.Player, candidate);
    if (!record.ok()) return record.error();

    Status published = publishRecord(dir, record->name, record->bytes);
    if (published.ok()) {
        if (shared) {
            shared->openRows.reset();  // the tick's read-back no longer holds every battle
            if (shared->walk) {
                std::vector<std::string>& open = shared->walk->open;
                open.insert(std::lower_bound(open.begin(), open.end(), record->name), record->name);
            }
            shared->batches.recorded(record->name);
        }
        return true;
    }
    if (!published.error().alreadyExists()) return published.error();

    // Same name, so the same digest is expected: a file that does not read back as exactly this
    // record, or does not read at all, is damage to the ledger.
    replay::Candidate existing;
    if (readRecord(platform::joinPath(dir, record->name), existing, replay::decodeCandidate).ok()) {
        Result<trackBytes> again = trackBytesFor(scope.Player, existing);
        if (again.ok() && again->bytes == record->bytes) return false;
    }
    return Error("tracking record corrupted");
}

Result<std::vector<trackRow>> trackLedger::readback() const { return rows(true); }

Result<std::vector<trackRow>> trackLedger::openRows() const {
    Result<std::shared_ptr<const std::vector<trackRow>>> open = openRowsShared();
    if (!open.ok()) return open.error();
    return **open;
}

Result<std::shared_ptr<const std::vector<trackRow>>> trackLedger::openRowsShared() const {
    if (shared && shared->ticks > 0 && shared->openRows) return shared->openRows;
    Result<std::vector<trackRow>> open = rows(false);
    if (!open.ok()) return open.error();
    auto made = std::make_shared<const std::vector<trackRow>>(std::move(*open));
    if (shared && shared->ticks > 0) shared->openRows = made;
    return made;
}

Result<std::vector<std::string>> trackLedger::recordNames(bool skipClosed) const {
    // Walked, not listed: a long history's names are not held at once.
    std::vector<std::string> names;
    Status walked = platform::eachDirEntry(dir, [&](std::string_view name) {
        if (!trackingFileName(name)) return;
        if (skipClosed && shared->closed.closed(name)) return;
        names.emplace_back(name);
    });
    if (!walked.ok()) return walked.error();
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<std::string>> trackLedger::openNames() const {
    // A folder's modification time moves with every name added or removed in it. A walk is
    // trusted again only when the folder had been still for a while before it began, so that a
    // change in the same tick of a coarse file-system clock cannot go unseen. The worker's own
    // records and index rewrites change the folder as well: for a while after a walk its names,
    // with the records recorded since, are trusted whatever the folder's look, so that a long
    // history is not walked again after every battle. A name another program adds or removes
    // meanwhile is found by the next walk.
    constexpr Nanos kStill = seconds(2);
    const Nanos walked = RealClock().now();
    const Result<platform::FileInfo> look = platform::examine(dir);
    if (look.ok() && look->type == platform::FileType::directory && shared->walk) {
        const ledgerShared::folderWalk& last = *shared->walk;
        const platform::FileInfo& before = last.look;
        const bool unchanged = before.identity == look->identity && before.modified == look->modified &&
                               before.size == look->size && before.modified < last.walked - kStill;
        const bool recent = walked >= last.walked && walked - last.walked < shared->walkTrusted;
        if (unchanged || recent) {
            std::vector<std::string> names = last.open;
            std::erase_if(names, [&](const std::string& name) { return shared->closed.closed(name); });
            return names;
        }
    }
    Result<std::vector<std::string>> names = recordNames(true);
    if (!names.ok()) return names.error();
    if (look.ok() && look->type == platform::FileType::directory) {
        shared->walk = ledgerShared::folderWalk{*look, walked, *names};
    } else {
        shared->walk.reset();
    }
    return names;
}

Result<trackRow> trackLedger::readRow(const std::string& name) const {
    trackRow row;
    const std::string path = platform::joinPath(dir, name);
    // A closed battle's record is not kept: its memo would grow with the history.
    const bool keep = verified && !(shared && shared->closed.closed(name));
    // A file that looks as it did when it was last verified is not read again.
    const Result<platform::FileInfo> look = platform::examine(path);
    const replay::Candidate* known = look.ok() && keep ? verified->find(path, *look) : nullptr;
    if (known != nullptr) {
        row.Candidate = *known;
    } else {
        CV_TRY(readRecord(path, row.Candidate, replay::decodeCandidate));
        Result<trackBytes> record = trackBytesFor(scope.Player, row.Candidate);
        if (!record.ok() || record->name != name) return Error("tracking digest mismatch");
        if (!startedInScope(row.Candidate, scope.Cutoff)) return Error("tracking date mismatch");
        if (look.ok() && keep) verified->keep(path, *look, row.Candidate);
    }
    row.Record = name;
    return row;
}

Result<std::vector<trackRow>> trackLedger::rows(bool withClosed) const {
    Result<std::vector<trackRow>> read = rowsOfNames(withClosed);
    // A record removed since the folder's last walk was named by it: the folder is walked again.
    if (!read.ok() && read.error().notExist() && shared && shared->walk) {
        shared->walk.reset();
        read = rowsOfNames(withClosed);
    }
    return read;
}

Result<std::vector<trackRow>> trackLedger::rowsOfNames(bool withClosed) const {
    const bool skipClosed = !withClosed && shared && shared->closed.passesOver();
    Result<std::vector<std::string>> listed = skipClosed ? openNames() : recordNames(false);
    if (!listed.ok()) return listed.error();
    const std::vector<std::string>& names = *listed;
    // A long history's first look goes batch by batch; its conflicts are still counted over
    // every open name, as a checked record's name begins with its session.
    const std::optional<std::vector<std::string>> batch = !withClosed && shared ? shared->batches.take(names)
                                                                                : std::nullopt;

    std::vector<trackRow> rows;
    for (const std::string& name : batch ? *batch : names) {
        Result<trackRow> row = readRow(name);
        if (!row.ok()) return row.error();
        rows.push_back(std::move(*row));
    }
    for (trackRow& row : rows) {
        const std::string& session = row.Candidate.Payload.Session;
        // A closed battle left out still counts for a second record of its session.
        const bool other = skipClosed && shared->closed.holdsSession(session);
        row.State = other ? kHeldConflict : trackStateAmong(names, session);
    }
    return rows;
}

Result<std::vector<std::string>> trackLedger::recordFiles() const { return recordNames(false); }

Result<trackRow> trackLedger::readRecordFile(const std::string& name) const { return readRow(name); }

std::string_view trackStateAmong(const std::vector<std::string>& sortedNames, std::string_view session) {
    // Names begin with their session, so a session's names are neighbours in name order.
    auto first =
        std::lower_bound(sortedNames.begin(), sortedNames.end(), session,
                         [](const std::string& name, std::string_view s) { return name.compare(0, s.size(), s) < 0; });
    std::size_t count = 0;
    for (auto it = first; it != sortedNames.end() && it->compare(0, session.size(), session) == 0 && count < 2; ++it) {
        ++count;
    }
    return count > 1 ? kHeldConflict : kAwaitingResults;
}

Result<std::vector<trackRow>> trackLedger::readbackWhere(const std::function<bool(const trackRow&)>& keep) const {
    // Walked, not listed, and each file read as its name comes: the names of a long history are
    // not held at once. A checked record's name begins with its session, so the sessions of the
    // names are those of the records.
    std::vector<std::uint64_t> sessions;
    std::vector<trackRow> kept;
    std::optional<std::pair<std::string, Error>> fault;  // the bad file first in name order
    Status walked = platform::eachDirEntry(dir, [&](std::string_view name) {
        if (!trackingFileName(name)) return;
        if (fault && name >= fault->first) return;
        Result<trackRow> row = readRow(std::string(name));
        if (!row.ok()) {
            fault.emplace(std::string(name), row.error());
            return;
        }
        sessions.push_back(sessionNumber(name.substr(0, 16)).value_or(0));
        if (keep(*row)) kept.push_back(std::move(*row));
    });
    if (!walked.ok()) return walked.error();
    if (fault) return fault->second;
    std::sort(sessions.begin(), sessions.end());
    std::sort(kept.begin(), kept.end(), [](const trackRow& a, const trackRow& b) { return a.Record < b.Record; });
    for (trackRow& row : kept) {
        auto [from, to] = std::equal_range(sessions.begin(), sessions.end(),
                                           sessionNumber(row.Candidate.Payload.Session).value_or(0));
        row.State = to - from > 1 ? kHeldConflict : kAwaitingResults;
    }
    return kept;
}

ledgerTick::ledgerTick(const trackLedger& ledger) : shared_(ledger.shared) {
    if (shared_) ++shared_->ticks;
}

ledgerTick::~ledgerTick() {
    if (shared_ && --shared_->ticks == 0) {
        shared_->openRows.reset();
        shared_->replays.reset();
    }
}

bool trackingFileName(std::string_view name) {
    constexpr std::string_view suffix = ".json";
    if (name.size() != 16 + 1 + 64 + suffix.size() || name[16] != '-' || !name.ends_with(suffix)) return false;
    auto hex = [](std::string_view digits) {
        return std::all_of(digits.begin(), digits.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    return hex(name.substr(0, 16)) && hex(name.substr(17, 64));
}

}  // namespace cv::member
