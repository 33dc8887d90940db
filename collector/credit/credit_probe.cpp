/*
 * Checks the probe program and its data file against their pinned digests, writes the replay into
 * a new temporary folder, runs the program on that copy and decodes its captured output as one
 * trace. Both checks come first, so nothing is written or started for a probe that does not match.
 * defaultCreditProbe supplies the path and program pin that run() then uses.
 */
#include "collector/credit/credit_probe.h"

#include "collector/credit/credit_buffer.h"
#include "collector/credit/credit_file_hash.h"
#include "collector/platform/child_process.h"
#include "collector/platform/platform.h"

namespace cv::credit {

namespace {

// Removes the run's private folder on every way out.
struct removeOnExit {
    std::string dir;
    ~removeOnExit() {
        // A failed removal is ignored, so it does not change the result of the run.
        if (!dir.empty()) (void)platform::removeTree(dir);
    }
};

}  // namespace

Result<creditTrace> runCreditProbe(const creditProbe& probe, std::string_view dataSha,
                                   std::span<const std::uint8_t> replay, Nanos timeLimit) {
    Result<std::string> programSha = creditFileHash(probe.path, kProbeProgramLimit);
    if (!programSha.ok() || *programSha != probe.sha) return Error(errReplayCreditHeld);
    const std::string probeDir = platform::parentDir(probe.path);
    Result<std::string> dataDigest =
        creditFileHash(platform::joinPath(probeDir, kProbeDataFolder, kProbeDataFile), kProbeDataLimit);
    // The length test makes sure that what matches is a full digest of 64 hex digits.
    if (!dataDigest.ok() || dataDigest->size() != 64 || *dataDigest != dataSha) return Error(errReplayCreditHeld);

    Result<std::string> temp = platform::makeTempDir(platform::tempRoot(), kCreditTempPrefix);
    if (!temp.ok()) return temp.error();
    removeOnExit cleanup{*temp};

    const std::string copy = platform::joinPath(*temp, kCreditReplayName);
    {
        Result<platform::File> file = platform::createExclusive(copy);
        if (!file.ok()) return file.error();
        // The copy is written, synced and closed within this block, before the child is started on
        // it.
        CV_TRY(file->writeAll(replay));
        CV_TRY(file->sync());
        CV_TRY(file->close());
    }

    creditBuffer output;
    Result<platform::childOutcome> ran = platform::runChild(
        platform::childLaunch{probe.path, copy, probeDir, timeLimit},
        [&output](std::span<const std::uint8_t> bytes) { return output.write(bytes); });
    // Output is decoded only after a normal exit with code 0, since a run that ended otherwise may
    // have written part of a trace.
    if (!ran.ok() || ran->end != platform::childEnd::exited || ran->exitCode != 0) return Error(errReplayCreditHeld);

    Result<creditTrace> trace = decodeCreditTrace(output.view());
    if (!trace.ok()) return Error(errReplayCreditHeld);
    return trace;
}

Result<creditTrace> creditProbe::run(std::span<const std::uint8_t> replay) const {
    return runCreditProbe(*this, pinnedDataSha(), replay, kProbeTimeLimit);
}

Result<creditProbe> defaultCreditProbe() {
    Result<std::string> self = platform::executablePath();
    if (!self.ok()) return self.error();
    return creditProbe{platform::joinPath(platform::parentDir(*self), kProbeFolder, kProbeProgram),
                       std::string(pinnedProbeSha())};
}

}  // namespace cv::credit
