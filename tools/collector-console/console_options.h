// The command line of collector-console: the window's fields as options. The member key is not
// among them; it comes from the environment only, so it never shows in a process list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "collector/flight/flight_capture.h"

namespace cv::console {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kKeyVariable = "CV_WT_MEMBER_KEY";

struct consoleOptions {
    std::string nickname;         // as typed, like the window's field
    std::string gameDir;          // made absolute against the current folder
    std::string replayDir;        // likewise
    std::string squadron;         // optional
    std::string launcherVersion;  // optional
    bool rememberKey = false;
    std::string site;                                 // empty: the build setting's base URL
    std::string caFile;                               // only with --site
    std::string telemetry{flight::kFlightLocalBase};  // the game's local service
    std::optional<Nanos> stopAfter;
    bool help = false;
};

// The usage text, ending with a line feed.
std::string_view consoleUsage();

// Parses the arguments after the program name. `currentDir` makes relative folders absolute.
// Error texts never repeat an argument's value, which could be a key typed by mistake.
Result<consoleOptions> parseConsoleOptions(std::span<const std::string> args, std::string_view currentDir);

}  // namespace cv::console
