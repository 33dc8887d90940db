// The subcommands of collector-inspect and what they share.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <variant>

#include "base/clock.h"
#include "collector/replay/replay.h"

namespace cv::inspect {

// Exit codes of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// Positional arguments and "--name value" (or "--name=value") options of one subcommand.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    // The value of an option, or nothing when it was not given.
    std::optional<std::string> option(std::string_view name) const;
};

// Splits `args`; fails (nothing) on an option without a value, an option outside `known`, or
// one given twice.
std::optional<Arguments> splitArguments(std::span<const std::string> args, std::span<const std::string_view> known);

// An RFC 3339 argument. A well-formed instant beyond what nanoseconds since 1970 can hold (the
// zero time 0001-01-01T00:00:00Z, or one past 2262) stands for the first or the last instant, so
// that it still works as an open bound; the first instant is also the unset cutoff.
std::optional<Nanos> instantArgument(const std::string& text);

// The freshness window of "--cutoff T --now T"; nothing when either is missing or malformed.
struct FreshnessWindow {
    Nanos cutoff = 0;
    Nanos now = 0;
};
std::optional<FreshnessWindow> windowOptions(const Arguments& arguments);

// "FILE NICKNAME --cutoff T --now T": the replay read with readCandidate and the nickname, or the
// exit code to give (a usage fault, or an error already printed).
struct ReplayWithNickname {
    replay::Evidence evidence;
    std::string nickname;
};
std::variant<ReplayWithNickname, int> replayWithNickname(std::span<const std::string> args);

struct Command {
    std::string_view name;
    std::string_view usage;  // the arguments after the name, e.g. "FILE [--offset N]"
    // Runs with the arguments after the name; returns the exit code. A usage fault returns
    // kExitUsage without printing: the caller prints the usage text.
    std::function<int(std::span<const std::string>)> run;
};

// One output line: compact JSON and a newline, flushed so that a reader sees whole lines.
void printLine(std::string_view json);
// {"error":"<text>"} and kExitError.
int printError(std::string_view text);

// The command groups; main.cpp lists them in its dispatch table.
std::vector<Command> replayCommands();
std::vector<Command> guardCommands();
std::vector<Command> trackingCommands();
std::vector<Command> telemetryCommands();
std::vector<Command> journalCommands();
std::vector<Command> flightCommands();
std::vector<Command> retireCommands();
std::vector<Command> historyCommands();

// The process's arguments as UTF-8 (argv[0] left out), and the standard output made binary
// where the platform would otherwise rewrite line ends.
std::vector<std::string> commandLine(int argc, char** argv);

}  // namespace cv::inspect
