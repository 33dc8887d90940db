// Writes a member's long history where the console will find it, so that the console can be
// run against it (bench/console-memory-history measures its peak memory that way).
//
//   console_history BATTLES ROOT [complete|no-flights|mixed]
//
// ROOT receives LocalAppData (the state folder as the console finds it under LOCALAPPDATA),
// Replays and Game (the game folder itself is made by game-sim --game ROOT/Game). Prints the
// settings the console must be started with to open this history's scope.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/member_history.h"
#include "collector/member/settings.h"
#include "collector/platform/platform.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: console_history BATTLES ROOT [complete|no-flights|mixed]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cv;
    if (argc != 3 && argc != 4) return usage();
    bench::historyKind kind = bench::historyKind::complete;
    if (argc == 4) {
        const std::string name = argv[3];
        if (name == "no-flights") {
            kind = bench::historyKind::noFlights;
        } else if (name == "mixed") {
            kind = bench::historyKind::mixed;
        } else if (name != "complete") {
            return usage();
        }
    }
    char* end = nullptr;
    const long battles = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || battles <= bench::kFresh || battles > 100000) return usage();
    const std::string root = argv[2];
    if (!platform::isAbsolute(root)) {
        std::fprintf(stderr, "console_history: ROOT must be an absolute path\n");
        return 2;
    }

    const std::string localAppData = platform::joinPath(root, "LocalAppData");
    Result<std::string> state = member::stateDir(localAppData);
    if (!state.ok()) {
        std::fprintf(stderr, "console_history: cannot make the state folder under %s\n", localAppData.c_str());
        return 1;
    }
    const bench::historyFolders folders{*state, platform::joinPath(root, "Replays"), platform::joinPath(root, "Game")};
    const bench::history h(static_cast<int>(battles), false, folders, kind);

    // One setting a line, for the script that starts the console.
    std::printf("LOCALAPPDATA=%s\n", localAppData.c_str());
    std::printf("REPLAYS=%s\n", folders.replays.c_str());
    std::printf("GAME=%s\n", folders.game.c_str());
    std::printf("NICKNAME=Pilot\n");
    std::printf("BUILD=%s\n", bench::kBuild.c_str());
    std::printf("KEY=%s\n", bench::kKey.c_str());
    std::printf("LEDGER=%s\n", h.queue.ledger.dir.c_str());
    // The oldest battle's delivery receipt: without it the console opening this scope sends
    // that one battle again, and nothing else.
    std::printf("OLDEST_RECEIPT=%s\n", h.queue.journal.receiptPath("1000000000000000").c_str());
    return 0;
}
