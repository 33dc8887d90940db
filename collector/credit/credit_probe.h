// Running the pinned replay probe: where it is, how its identity is proven and how the probe's one
// trace is read back. Every failure on this path is the one shared error errReplayCreditHeld, so
// callers hold the battle and retry.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "collector/credit/credit_held.h"
#include "collector/credit/credit_trace.h"

namespace cv::credit {

inline constexpr std::int64_t kProbeProgramLimit = 33554432;    // 32 MiB
inline constexpr std::int64_t kProbeDataLimit = 2097152;        // 2 MiB
inline constexpr Nanos kProbeTimeLimit = seconds(30);

inline constexpr std::string_view kProbeFolder = "replay-probe";
inline constexpr std::string_view kProbeDataFolder = "data";
inline constexpr std::string_view kProbeDataFile = "ecshashes.json";
inline constexpr std::string_view kCreditTempPrefix = "cvwt-replay-credit-";
inline constexpr std::string_view kCreditReplayName = "completed.wrpl";
#ifdef _WIN32
inline constexpr std::string_view kProbeProgram = "creditscan.exe";
#else
inline constexpr std::string_view kProbeProgram = "creditscan";
#endif

// The digests of the probe program and of its data file that ship with this build.
std::string_view pinnedProbeSha();
std::string_view pinnedDataSha();

struct creditProbe {
    std::string path;  // full path of the probe program
    std::string sha;   // its expected SHA-256

    // Runs the probe on a private copy of the replay and reads its trace.
    Result<creditTrace> run(std::span<const std::uint8_t> replay) const;
};

// The same run with the data pin and the time limit given, for tests of stand-in probes; run()
// is this with the build's pin and 30 seconds.
Result<creditTrace> runCreditProbe(const creditProbe& probe, std::string_view dataSha,
                                   std::span<const std::uint8_t> replay, Nanos timeLimit);

// "replay-probe/creditscan(.exe)" beside this program, with the build's pinned digest.
Result<creditProbe> defaultCreditProbe();
using creditProbeLoader = std::function<Result<creditProbe>()>;

}  // namespace cv::credit
