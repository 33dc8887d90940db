// collector-inspect: runs the collector's readers on files and prints what they see.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

// The order of the groups is the order of the usage text. It also settles a clash of names, since
// run takes the first match.
std::vector<Command> allCommands() {
    std::vector<Command> all;
    for (auto group : {replayCommands, guardCommands, trackingCommands, telemetryCommands, journalCommands,
                       flightCommands, retireCommands, historyCommands}) {
        std::vector<Command> more = group();
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

void printUsage(const std::vector<Command>& commands) {
    std::fputs("usage:\n", stderr);
    for (const Command& c : commands) {
        // A string_view need not end in a null byte, so the length is passed as the precision,
        // which printf expects as an int.
        std::fprintf(stderr, "  collector-inspect %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.usage.size()), c.usage.data());
    }
}

int run(int argc, char** argv) {
    // Called before any command runs, because it may also switch the mode of stdout.
    std::vector<std::string> args = commandLine(argc, argv);
    std::vector<Command> commands = allCommands();
    if (args.empty()) {
        printUsage(commands);
        return kExitUsage;
    }
    for (const Command& c : commands) {
        if (args[0] != c.name) continue;
        int code = c.run(std::span<const std::string>(args).subspan(1));
        // Commands return this code silently, so their usage line is printed here, on stderr, away
        // from the JSON lines on stdout.
        if (code == kExitUsage) {
            std::fprintf(stderr, "usage: collector-inspect %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                         static_cast<int>(c.usage.size()), c.usage.data());
        }
        return code;
    }
    printUsage(commands);
    return kExitUsage;
}

}  // namespace
}  // namespace cv::inspect

int main(int argc, char** argv) { return cv::inspect::run(argc, argv); }
