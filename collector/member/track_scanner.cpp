#include "collector/member/track_scanner.h"

#include <string_view>
#include <utility>

#include "base/hex.h"
#include "base/sha256.h"
#include "collector/member/guard.h"
#include "collector/platform/platform.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::member {

trackedFingerprint fingerprintOf(const replay::Evidence& evidence) {
    trackedFingerprint out;
    out.size = evidence.Size;
    out.modified = std::hash<std::string_view>{}(evidence.Modified);
    out.header = digestBytes(evidence.HeaderSHA.empty() ? sha256Hex(evidence.HeaderBytes) : evidence.HeaderSHA);
    out.results = digestBytes(evidence.ResultsSHA);
    return out;
}

Result<std::vector<std::string>> trackScanner::tick(const trackLedger& ledger, const std::string& replayDir, Nanos now,
                                                    Nanos settle) {
    const trackScope& scope = ledger.scope;
    replay::DetailedScan scan = replay::scanDetailed(replayDir, scope.Cutoff, now, replays);
    // Within a tick the flight scan links against this same look at the folder.
    const auto share = [&] {
        if (ledger.shared && ledger.shared->ticks > 0) {
            ledger.shared->replays = ledgerShared::replayScan{replayDir, scope.Cutoff, now, std::move(scan), &replays};
        }
    };
    if (scan.error) {
        Error error = *scan.error;
        share();
        return error;
    }

    // `seen` is updated in place: a file listed again keeps its entry, one no longer listed goes.
    const std::uint64_t pass = ++passes_;
    std::vector<std::string> lines;
    // A replay handled for good needs no more of its bytes: the memo keeps only its digests.
    const auto handled = [&](const replay::Evidence& e) {
        if (replay::holdsBytes(e)) replays.decoded(platform::joinPath(replayDir, e.File), now);
    };
    for (const replay::Evidence& e : scan.records) {
        // Replays of another build are not this scope's; they are not even remembered.
        if (!reviewedReplayBuild(scope.Build, e.Header.Version)) {
            handled(e);
            continue;
        }

        const trackedFingerprint fingerprint = fingerprintOf(e);
        auto [at, added] = seen.try_emplace(e.File);
        trackedSample& kept = at->second;
        if (added || kept.fingerprint != fingerprint) kept = trackedSample{fingerprint, now, false};
        kept.pass = pass;
        if (kept.processed) handled(e);
        if (kept.processed || now - kept.since < settle) continue;

        Result<replay::Candidate> candidate = replay::decodeCandidateFor(e, scope.Player);
        if (!candidate.ok()) {
            lines.push_back("Replay held: " + candidate.error().text());
            kept.processed = true;
            handled(e);
            continue;
        }

        Result<bool> created = ledger.observe(*candidate);
        if (!created.ok()) {
            share();
            return created.error();
        }

        const std::string& session = candidate->Payload.Session;
        Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(e, scope.Player);
        if (!lineup.ok()) {
            lines.push_back(session + " selected lineup unavailable; core retained");
        } else if (!replay::saveLineup(ledger.dir, *lineup).ok()) {
            lines.push_back(session + " selected lineup held; core retained");
        }
        kept.processed = true;
        handled(e);

        if (*created) {
            if (saved) saved(candidate->Payload);
            lines.push_back(session + " snapshot saved locally: " + std::to_string(candidate->Payload.Kills) +
                            " kills / " + std::to_string(candidate->Payload.Losses) + " losses; not final");
        }
    }
    // Replays the scan took as they were are processed and unchanged: they keep their samples.
    for (const std::string& name : scan.unchanged) {
        if (auto kept = seen.find(name); kept != seen.end()) kept->second.pass = pass;
    }
    std::erase_if(seen, [pass](const auto& sample) { return sample.second.pass != pass; });

    if (scan.records.empty() && scan.unchanged.empty()) lines = {scan.diagnostic};
    share();
    return lines;
}

}  // namespace cv::member
