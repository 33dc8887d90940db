// lineup and track: the selected lineup of one replay, and one tracking scanner pass over a
// Replays folder with the ledger it leaves behind.
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/member/settings.h"
#include "collector/member/track_scanner.h"
#include "collector/member/tracking.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/replay.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

int lineupCommand(std::span<const std::string> args) {
    std::variant<ReplayWithNickname, int> input = replayWithNickname(args);
    // The int alternative is a finished exit code: an error has already been printed, or main
    // prints the usage line. It must be handled first, since std::get below throws if the variant
    // holds the int.
    if (const int* exit = std::get_if<int>(&input)) return *exit;
    const ReplayWithNickname& r = std::get<ReplayWithNickname>(input);
    Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(r.evidence, r.nickname);
    if (!lineup) return printError(lineup.error().text());
    // The bytes the lineup file stores.
    printLine(replay::lineupJson(*lineup));
    return kExitOk;
}

// Runs one scanner pass and prints two kinds of lines: first the scanner's own, under the key
// "line", then one for each ledger row with "file", "state" and "session". The keys tell them
// apart.
int trackCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"now"};
    auto a = splitArguments(args, known);
    if (!a || a->positional.size() != 6) return kExitUsage;
    auto nowText = a->option("now");
    if (!nowText) return kExitUsage;
    std::optional<Nanos> now = instantArgument(*nowText);
    std::optional<Nanos> cutoff = instantArgument(a->positional[3]);
    if (!now || !cutoff) return kExitUsage;
    const std::string& parent = a->positional[0];
    const std::string& nickname = a->positional[1];
    const std::string& build = a->positional[2];
    const member::Settings folders{a->positional[4], a->positional[5]};

    // The parent is used exactly as given. Unlike scopeArguments, this command does not search a
    // state folder for the player's alias folder.
    Result<member::trackLedger> ledger = member::openTrackingBuild(parent, folders, *now, nickname, build, *cutoff);
    if (!ledger) return printError(ledger.error().text());
    member::trackScanner scanner;
    // The pass reads the replay folder recorded in the ledger's scope, not the argument as typed,
    // and takes its time from --now, so a run can be placed at a chosen instant.
    Result<std::vector<std::string>> lines = scanner.tick(*ledger, ledger->scope.ReplayDir, *now, 0);
    if (!lines) return printError(lines.error().text());
    for (const std::string& line : *lines) {
        JsonWriter w;
        w.beginObject().member("line", line).endObject();
        printLine(w.text());
    }
    // Read back only after the pass, so that the rows show the ledger as the pass left it.
    Result<std::vector<member::trackRow>> rows = ledger->readback();
    if (!rows) return printError(rows.error().text());
    for (const member::trackRow& row : *rows) {
        // readback has checked that each file is named by exactly these bytes.
        Result<member::trackBytes> file = member::trackBytesFor(ledger->scope.Player, row.Candidate);
        // An error here ends the output after the rows already printed, so a partial list ends in
        // an error line and kExitError.
        if (!file) return printError(file.error().text());
        JsonWriter w;
        w.beginObject()
            .member("file", file->name)
            .member("state", row.State)
            .member("session", row.Candidate.Payload.Session)
            .endObject();
        printLine(w.text());
    }
    return kExitOk;
}

}  // namespace

std::vector<Command> trackingCommands() {
    return {
        {"lineup", "FILE NICKNAME --cutoff RFC3339 --now RFC3339", lineupCommand},
        {"track", "STATE_DIR_PARENT NICKNAME BUILD CUTOFF REPLAYS GAME --now RFC3339", trackCommand},
    };
}

}  // namespace cv::inspect
