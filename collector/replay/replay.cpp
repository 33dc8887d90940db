#include "collector/replay/replay.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "base/hex.h"
#include "base/rfc3339.h"
#include "base/sha256.h"

namespace cv::replay {

namespace {

// Both ends are inclusive, so a file stamped exactly at cutoff or now still counts.
bool inWindow(Nanos t, Nanos cutoff, Nanos now) { return t >= cutoff && t <= now; }

// The extension is the text from the last "." after the last separator, either kind.
bool hasReplayExtension(std::string_view name) {
    // Cutting at the separator first keeps a dot in a folder name from counting: "a.wrpl/b" has no
    // extension, while "b.WRPL" matches through the ASCII lowering below.
    std::size_t sep = name.find_last_of("/\\");
    std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
    std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = base.substr(dot);
    constexpr std::string_view want = ".wrpl";
    if (ext.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// The conditions the member is told about by name; anything else reads as "not yet readable".
bool heldReason(const std::string& text) {
    static constexpr std::array<std::string_view, 8> known{
        "file changed",         "short header",           "unsupported file",         "incomplete results",
        "outside fresh window", "unrecognized signature", "unsupported result block", "unsupported replay format",
    };
    for (std::string_view k : known) {
        if (text == k) return true;
    }
    return false;
}

Status unchangedSince(const platform::FileInfo& first, const platform::File& file, const std::string& path) {
    // The open file shows whether the contents were touched during the read; the second look, by
    // path, shows whether another file has taken its place. A look that fails counts as a change.
    Result<platform::FileInfo> open = file.examine();
    if (!open || !platform::same(first, *open)) return Error("file changed");
    Result<platform::FileInfo> again = platform::examine(path);
    if (!again || !platform::same(first, *again)) return Error("file changed");
    return okStatus();
}

// readCandidate from its second step on, given the first look at the path; the folder scan
// passes its own look so that a fresh replay costs two looks at the path, not three.
Result<Evidence> readExamined(const std::string& path, const platform::FileInfo& first, Nanos cutoff, Nanos now) {
    if (first.type != platform::FileType::regular || first.size < kSmallestReplay || first.size > kLargestReplay ||
        !inWindow(first.modified, cutoff, now)) {
        return Error("unsupported file");
    }

    platform::checkedFile opened = platform::openExamined(path, first, true);
    if (opened.fault == platform::readFault::open) return opened.error;
    if (!opened.ok()) return Error("file changed");
    const platform::File& file = opened.file;

    std::vector<std::uint8_t> headerBytes(kHeaderBytes);
    CV_TRY(file.readExactAt(0, headerBytes));
    Result<Header> header = parse(headerBytes);
    if (!header) return header.error();

    if (!inWindow(seconds(header->StartTime), cutoff, now) || header->SessionID == "0000000000000000") {
        return Error("outside fresh window");
    }
    if (header->Version != 101421 && header->Version != 101431) return Error("unsupported replay format");

    const std::int64_t offset = header->ResultsOffset;
    const std::int64_t length = first.size - offset;
    if (offset < static_cast<std::int64_t>(kHeaderBytes) || length < 1 || length > kLargestResults) {
        return Error("incomplete results");
    }
    std::vector<std::uint8_t> results(static_cast<std::size_t>(length));
    CV_TRY(file.readExactAt(offset, results));
    if (results[0] != 1) return Error("unsupported result block");

    CV_TRY(unchangedSince(first, file, path));

    Evidence e;
    e.File = platform::baseName(path);
    e.Size = first.size;
    e.Modified = formatRfc3339(first.modified);
    e.Header = std::move(*header);
    e.HeaderBytes = std::move(headerBytes);
    e.ResultsSHA = sha256Hex(results);
    e.HeaderSHA = sha256Hex(e.HeaderBytes);
    e.Results = std::move(results);
    return e;
}

}  // namespace

Result<Evidence> readCandidate(const std::string& path, Nanos cutoff, Nanos now) {
    Result<platform::FileInfo> first = platform::examine(path);
    if (!first) return first.error();
    return readExamined(path, *first, cutoff, now);
}

namespace {

// When a settled replay is looked at next: `now` after its first look, spread over the recheck
// period by its name so that a folder seen at one start is not looked at whole on one later scan.
Nanos spreadFrom(std::string_view name, Nanos now) {
    return now - static_cast<Nanos>(std::hash<std::string_view>{}(name) % static_cast<std::size_t>(kSettledRecheck));
}

bool recheckDue(Nanos lookedAt, Nanos now) { return now < lookedAt || now - lookedAt >= kSettledRecheck; }

// The names a scan must look at, in name order: every replay without a memo; with one, those
// but the old replays looked at less than a recheck ago. Filtered as the folder is walked, so
// that a long folder's names are not held at once on every scan.
Result<std::vector<std::string>> namesToLook(const std::string& folder, Nanos now, replayMemo* memo) {
    std::vector<std::string> names;
    Status walked = platform::eachDirEntry(folder, [&](std::string_view name) {
        if (!hasReplayExtension(name)) return;
        if (memo != nullptr && memo->stale.recent(name, now, kSettledRecheck)) return;
        names.emplace_back(name);
    });
    if (!walked.ok()) return walked.error();
    std::sort(names.begin(), names.end());
    return names;
}

DetailedScan scanWith(const std::string& folder, Nanos cutoff, Nanos now, replayMemo* memo) {
    DetailedScan scan;
    if (memo != nullptr && memo->cutoff != cutoff) {
        *memo = replayMemo{};
        memo->cutoff = cutoff;
    }
    if (memo != nullptr) memo->stale.begin();
    Result<std::vector<std::string>> names = namesToLook(folder, now, memo);
    if (!names) {
        scan.diagnostic = "Replay directory unavailable";
        scan.error = names.error();
        return scan;
    }
    const std::uint64_t pass = memo != nullptr ? ++memo->passes : 0;
    // The last scan's fresh replays are this one's too, but for a few.
    if (memo != nullptr) scan.unchanged.reserve(memo->files.size() + 8);
    scan.diagnostic = "Waiting for a new replay.";
    for (const std::string& name : *names) {
        const std::string path = platform::joinPath(folder, name);
        if (memo != nullptr) {
            // A replay already decoded and looked at less than a recheck ago is taken as it was.
            replayMemo::entry* known = memo->files.kept(path);
            if (known != nullptr && known->decoded() && !recheckDue(known->lookedAt, now) &&
                inWindow(memo->files.lookOf(path)->modified, cutoff, now) &&
                inWindow(seconds(known->startTime()), cutoff, now)) {
                known->pass = pass;
                scan.unchanged.push_back(name);
                continue;
            }
        }
        // One look without following links decides before any open: links and stale files
        // are passed over at the cost of that look alone.
        Result<platform::FileInfo> info = platform::examine(path);
        if (!info || info->type == platform::FileType::link) continue;
        if (!inWindow(info->modified, cutoff, now)) {
            // Older than the cutoff it stays until it is rewritten; a time ahead of now is not.
            if (memo != nullptr && info->modified < cutoff) memo->stale.looked(name, now, spreadFrom(name, now));
            continue;
        }

        replayMemo::entry* known = nullptr;
        if (memo != nullptr && memo->files.find(path, *info) != nullptr) known = memo->files.kept(path);
        // The start was in the window when it was read; a clock set back may have moved it out.
        if (known != nullptr && inWindow(seconds(known->startTime()), cutoff, now)) {
            scan.records.push_back(known->decoded() ? known->record(name) : *known->whole);
            known->pass = pass;
            if (known->decoded()) known->lookedAt = now;
            continue;
        }
        Result<Evidence> evidence = readExamined(path, *info, cutoff, now);
        if (evidence) {
            if (memo != nullptr)
                memo->files.keep(path, *info, replayMemo::entry{std::make_unique<Evidence>(*evidence), {}, 0, pass});
            scan.records.push_back(std::move(*evidence));
            continue;
        }
        const std::string& text = evidence.error().text();
        scan.diagnostic = heldReason(text) ? "Replay held: " + text : "Replay not yet readable.";
    }
    // Only the files of this scan are kept.
    if (memo != nullptr) {
        memo->files.forgetIf([pass](const replayMemo::entry& e) { return e.pass != pass; });
        memo->stale.finish();
    }
    return scan;
}

}  // namespace

DetailedScan scanDetailed(const std::string& folder, Nanos cutoff, Nanos now) {
    return scanWith(folder, cutoff, now, nullptr);
}

DetailedScan scanDetailed(const std::string& folder, Nanos cutoff, Nanos now, replayMemo& memo) {
    return scanWith(folder, cutoff, now, &memo);
}

DetailedScan wholeScan(const DetailedScan& scan, const std::string& folder, const replayMemo& memo) {
    DetailedScan whole;
    whole.diagnostic = scan.diagnostic;
    whole.error = scan.error;
    whole.records.reserve(scan.records.size() + scan.unchanged.size());
    auto read = scan.records.begin();
    for (const std::string& name : scan.unchanged) {
        const replayMemo::entry* kept = memo.files.kept(platform::joinPath(folder, name));
        if (kept == nullptr) continue;  // not from this memo's last scan
        for (; read != scan.records.end() && read->File < name; ++read) whole.records.push_back(*read);
        whole.records.push_back(kept->record(name));
    }
    whole.records.insert(whole.records.end(), read, scan.records.end());
    return whole;
}

void replayMemo::decoded(const std::string& path, Nanos now) {
    entry* e = files.kept(path);
    if (e == nullptr || e->decoded()) return;
    const Evidence& whole = *e->whole;
    e->settled = decodedReplay{whole.Modified,
                               whole.Header.SessionID,
                               whole.Size,
                               digestBytes(whole.HeaderSHA),
                               digestBytes(whole.ResultsSHA),
                               whole.Header.Version,
                               whole.Header.SessionType,
                               whole.Header.StartTime,
                               whole.Header.Part,
                               whole.Header.Difficulty};
    e->whole.reset();
    e->lookedAt = spreadFrom(path, now);
}

Evidence replayMemo::entry::record(std::string_view file) const {
    if (whole) return *whole;
    Evidence e;
    e.File = std::string(file);
    e.Size = settled.size;
    e.Modified = settled.modified;
    e.Header.Version = settled.version;
    e.Header.SessionType = settled.sessionType;
    e.Header.SessionID = settled.session;
    e.Header.Part = settled.part;
    e.Header.StartTime = settled.startTime;
    e.Header.Difficulty = settled.difficulty;
    e.ResultsSHA = hexText(settled.resultsSHA);
    e.HeaderSHA = hexText(settled.headerSHA);
    return e;
}

}  // namespace cv::replay
