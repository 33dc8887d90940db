// A snapshot of the game installation: its executables, their identity and the build named by
// its version files. A run works only while the snapshot still matches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/text_match.h"
#include "collector/platform/platform.h"

namespace cv::member {

// Shared error value; compare with Error::is(errNoExecutable).
inline constexpr ErrorTag errNoExecutable{"aces.exe not found in game directory"};

struct guardFile {
    std::string path;
    platform::FileInfo info;  // examined without following links
    bool version = false;     // true for a version file, false for an executable
    std::string value;        // the build a version file holds; empty for executables
};

// Immutable once built; copied into every function value that uses it.
struct gameGuard {
    std::vector<guardFile> files;  // in the order found
    std::string observed;          // build read from the version files; empty without any
    std::string memberBuild;       // the run's build, set by the start checks
    std::string root;              // the game folder

    // True only when a fresh makeGuard of the same root succeeds and matches this snapshot.
    // Keeps no cache: every call looks at the disk again.
    bool unchanged() const;
};

// A guard and the error of building it; the guard's root is set even on error.
struct guardResult {
    gameGuard guard;
    std::optional<Error> error;
    bool ok() const { return !error.has_value(); }
};

// "^[0-9]+(?:\.[0-9]+){2,4}$"
const WholeTextPattern& versionRE();
// "^2\.63\.0\.(0|[1-9][0-9]{0,5})$": the reviewed 2.63.0.x family.
const WholeTextPattern& spectrePatchRE();
bool inSpectreFamily(std::string_view build);

// The trimmed build text of a version file. Errors: the examine error as is,
// "unsupported version file", "unrecognized version file", read errors unchanged.
Result<std::string> versionText(const std::string& path);
// The same for the bytes of a version file: "unsupported version file" above 128 bytes, else
// "unrecognized version file" or the build.
Result<std::string> versionOf(std::string_view text);

// Errors: "game executable unavailable", errNoExecutable, "unsupported version file",
// "unrecognized version file", "unreviewed game version", file-system errors unchanged.
guardResult makeGuard(const std::string& root);

// The earliest battle start a run's tracking scope accepts (UTC nanoseconds).
Nanos memberTrackingCutoff(std::string_view build, Nanos now);
// The cutoff of build 2.63.0.9: the earlier of now and 2026-12-15 22:00:00 UTC.
Nanos spectreRecoveryCutoff(Nanos now);

// Whether a replay with this header version belongs to the build.
bool reviewedReplayBuild(std::string_view build, std::uint32_t headerVersion);

// The current local wall-clock time as YYYYMMDD-HHMMSS.nnnnnnnnn.
std::string nowStamp();
// The same form for a given local date and time.
std::string formatStamp(int year, int month, int day, int hour, int minute, int second, std::int64_t nanos);

}  // namespace cv::member
