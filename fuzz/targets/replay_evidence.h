// The input form of the battle candidate and lineup targets: the nickname as the member typed it,
// a line feed, the replay's first 912 bytes, then its results block. Evidence is built from it
// as the folder scan builds it from a file.
#pragma once

#include <optional>
#include <string>

#include "base/sha256.h"
#include "collector/member/member.h"
#include "collector/replay/header.h"
#include "collector/replay/replay.h"
#include "fuzz/harness/harness.h"

namespace cv::fuzz {

struct replayInput {
    std::string nickname;
    replay::Evidence evidence;
};

inline std::optional<replayInput> replayInputOf(std::span<const std::uint8_t> input) {
    const std::string_view all = textOf(input);
    const std::size_t line = all.find('\n');
    if (line == std::string_view::npos || line > 191) return std::nullopt;
    replayInput out;
    out.nickname = std::string(all.substr(0, line));
    // The worker only runs for a nickname that passed the connection check.
    if (!member::validMemberAlias(out.nickname)) return std::nullopt;
    const auto rest = input.subspan(line + 1);
    if (rest.size() < replay::kHeaderBytes) return std::nullopt;
    replay::Evidence& e = out.evidence;
    e.File = "battle.wrpl";
    e.HeaderBytes.assign(rest.begin(), rest.begin() + replay::kHeaderBytes);
    Result<replay::Header> header = replay::parse(e.HeaderBytes);
    if (!header.ok()) return std::nullopt;
    e.Header = std::move(*header);
    e.Results.assign(rest.begin() + replay::kHeaderBytes, rest.end());
    e.Size = static_cast<std::int64_t>(rest.size());
    e.Modified = "2026-03-01T11:59:00Z";
    e.ResultsSHA = sha256Hex(e.Results);
    return out;
}

}  // namespace cv::fuzz
