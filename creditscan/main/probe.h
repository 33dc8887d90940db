// The probe's run on one replay: start-up checks, the packet loop and the credit trace. The
// program's entry (main.cpp) only opens the files and writes what comes back, so that tests
// and fuzzers can run the whole probe on bytes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "creditscan/build_settings.h"
#include "creditscan/wrpl/danet/io.h"
#include "creditscan/wrpl/replay_file.h"

namespace cs::probe {

// The relative path the hash maps file is opened by, from the working folder.
inline constexpr std::string_view kHashMapsPath = "data/ecshashes.json";

struct ProbeSettings {
    std::string renderProjection{kRenderProjection};
    std::string reviewedRenderDigest{kReviewedRenderSchemaDigest};
};

struct ProbeEnvironment {
    // Opens the hash maps file (called once, after the owner checks).
    std::function<cv::Result<std::unique_ptr<ByteSource>>()> openHashMaps;
    // One standard-error line, line feed included, per packet parse error.
    std::function<void(std::string_view line)> errorLine;
    ProbeSettings settings;
};

struct ProbeOutcome {
    // Set when start-up failed: the message for standard error; exit status 2, no trace.
    std::optional<cv::Error> fatal;
    // The trace document with its final line feed.
    std::string trace;
};

// The replay file must be positioned at its start.
ProbeOutcome RunProbe(wrpl::ReplayFile& replay, const ProbeEnvironment& env);

// The whole probe on bytes in memory (a replay and a hash maps file), error lines dropped: the
// form a fuzzer drives.
ProbeOutcome RunProbeOnBytes(std::span<const std::uint8_t> replay, std::span<const std::uint8_t> hashMaps,
                             ProbeSettings settings = {});

}  // namespace cs::probe
