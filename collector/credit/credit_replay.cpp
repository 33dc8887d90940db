/*
 * Ties the bytes meant for the probe to the battle already stored, and indexes a folder's replays
 * by session. readCreditReplay first has the replay code read and decode the file, then reads it
 * again in full and compares header, results and file identity with that first reading. A mismatch
 * gives the held error and no bytes. creditReplayPaths instead skips files that do not fit and
 * fails only when the folder cannot be listed.
 */
#include "collector/credit/credit_replay.h"

#include <algorithm>

#include "base/rfc3339.h"
#include "collector/credit/credit_policy.h"
#include "collector/platform/platform.h"
#include "collector/replay/header.h"
#include "collector/replay/replay.h"

namespace cv::credit {

namespace {

constexpr std::size_t kHeaderSize = replay::kHeaderBytes;

bool sameFile(const Result<platform::FileInfo>& look, const platform::FileInfo& first) {
    return look.ok() && platform::same(*look, first);
}

bool hasReplayExtension(std::string_view name) {
    // The last dot counts and ASCII case is ignored, so a.WRPL passes and a.wrpl.tmp does not.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot));
    if (ext.find('/') != std::string::npos || ext.find('\\') != std::string::npos) return false;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return ext == ".wrpl";
}

}  // namespace

Result<creditReplay> readCreditReplay(const std::string& path, Nanos cutoff, Nanos now,
                                      const replay::Candidate& stored) {
    const Error held(errReplayCreditHeld);
    Result<replay::Evidence> evidence = replay::readCandidate(path, cutoff, now);
    if (!evidence.ok() || evidence->Size > kCreditReplayLimit) return held;
    Result<replay::Candidate> decoded = replay::decodeCandidateFor(*evidence, stored.Payload.Player);
    // The battle is decoded anew for the stored player and must equal the stored one, or the
    // credits could belong to another battle.
    if (!decoded.ok() || !(*decoded == stored)) return held;
    Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*evidence, stored.Payload.Player);
    if (!lineup.ok()) return held;

    Result<platform::FileInfo> first = platform::examine(path);
    if (!first.ok() || first->type != platform::FileType::regular || first->size != evidence->Size ||
        formatRfc3339(first->modified) != evidence->Modified) {
        return held;
    }
    platform::checkedFile opened = platform::openExamined(path, *first, true);
    if (!opened.ok()) return held;
    const platform::File& file = opened.file;

    // Through a limit one byte above the largest replay, so a growing file cannot be read on.
    std::vector<std::uint8_t> bytes;
    const std::int64_t limit = kCreditReplayLimit + 1;
    // The spare byte shows growth: a file examined at 1000 bytes gets room for 1001, and if all
    // are filled the total no longer equals the size.
    bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(first->size + 1, limit)));
    std::size_t total = 0;
    while (total < bytes.size()) {
        Result<std::size_t> got =
            file.readAt(static_cast<std::int64_t>(total), std::span<std::uint8_t>(bytes.data() + total, bytes.size() - total));
        if (!got.ok()) return held;
        if (*got == 0) break;
        total += *got;
    }
    bytes.resize(total);
    const replay::Evidence& e = *evidence;
    if (static_cast<std::int64_t>(total) != e.Size || total < kHeaderSize || e.HeaderBytes.size() != kHeaderSize ||
        !std::equal(e.HeaderBytes.begin(), e.HeaderBytes.end(), bytes.begin())) {
        return held;
    }
    const std::size_t resultsAt = e.Header.ResultsOffset;
    // The results must run to the end of the file: with 1000 bytes and an offset of 900 they must
    // be 100 bytes long. The offset is tested first, because the subtraction would wrap for one
    // past the end.
    if (resultsAt > total || total - resultsAt != e.Results.size() ||
        !std::equal(e.Results.begin(), e.Results.end(), bytes.begin() + static_cast<std::ptrdiff_t>(resultsAt))) {
        return held;
    }
    // The open file shows a change made during the read, and the path shows whether another file
    // was put in its place.
    if (!sameFile(file.examine(), *first) || !sameFile(platform::examine(path), *first)) return held;
    return creditReplay{std::move(bytes), std::move(*lineup)};
}

Result<std::map<std::string, std::vector<std::string>>> creditReplayPaths(const std::string& replayDir) {
    Result<std::vector<std::string>> names = platform::listDir(replayDir);
    if (!names.ok()) return names.error();
    std::map<std::string, std::vector<std::string>> bySession;
    for (const std::string& name : *names) {
        if (!hasReplayExtension(name)) continue;
        const std::string path = platform::joinPath(replayDir, name);
        Result<platform::FileInfo> info = platform::examine(path);
        if (!info.ok() || info->type != platform::FileType::regular || info->size < static_cast<std::int64_t>(kHeaderSize) ||
            info->size > kCreditReplayLimit) {
            continue;
        }
        std::vector<std::uint8_t> head(kHeaderSize);
        {
            Result<platform::File> file = platform::openRead(path);
            if (!file.ok() || !file->readExactAt(0, head).ok()) continue;
        }
        Result<replay::Header> header = replay::parse(head);
        if (!header.ok() || header->Part != 0) continue;
        if (header->Version != kTraceVersionLegacy && header->Version != kTraceVersionSlots) continue;
        // Several files of one session are all listed, so the caller can tell a unique replay from
        // an ambiguous one.
        bySession[header->SessionID].push_back(path);
    }
    return bySession;
}

}  // namespace cv::credit
