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

// An RFC 3339 argument. A well-formed instant beyond what nanoseconds since 1970 can hold (the
// zero time 0001-01-01T00:00:00Z, or one past 2262) stands for the first or the last instant, so
// that it still works as an open bound; the first instant is also the unset cutoff.
std::optional<Nanos> instantArgument(const std::string& text) {
    Result<Nanos> parsed = parseRfc3339(text);
    if (parsed) return *parsed;
    if (parsed.error().text() != "time out of range") return std::nullopt;
    return text.compare(0, 4, "1970") < 0 ? member::kZeroTime : std::numeric_limits<Nanos>::max();
}

int lineupCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"cutoff", "now"};
    auto a = splitArguments(args, known);
    if (!a || a->positional.size() != 2) return kExitUsage;
    auto cutoffText = a->option("cutoff");
    auto nowText = a->option("now");
    if (!cutoffText || !nowText) return kExitUsage;
    std::optional<Nanos> cutoff = instantArgument(*cutoffText);
    std::optional<Nanos> now = instantArgument(*nowText);
    if (!cutoff || !now) return kExitUsage;

    Result<replay::Evidence> evidence = replay::readCandidate(a->positional[0], *cutoff, *now);
    if (!evidence) return printError(evidence.error().text());
    Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*evidence, a->positional[1]);
    if (!lineup) return printError(lineup.error().text());
    // The bytes the lineup file stores.
    printLine(replay::lineupJson(*lineup));
    return kExitOk;
}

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

    Result<member::trackLedger> ledger =
        member::openTrackingBuild(parent, folders, *now, nickname, build, *cutoff);
    if (!ledger) return printError(ledger.error().text());
    member::trackScanner scanner;
    Result<std::vector<std::string>> lines = scanner.tick(*ledger, ledger->scope.ReplayDir, *now, 0);
    if (!lines) return printError(lines.error().text());
    for (const std::string& line : *lines) {
        JsonWriter w;
        w.beginObject().member("line", line).endObject();
        printLine(w.text());
    }
    Result<std::vector<member::trackRow>> rows = ledger->readback();
    if (!rows) return printError(rows.error().text());
    for (const member::trackRow& row : *rows) {
        // readback has checked that each file is named by exactly these bytes.
        Result<member::trackBytes> file = member::trackBytesFor(ledger->scope.Player, row.Candidate);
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
