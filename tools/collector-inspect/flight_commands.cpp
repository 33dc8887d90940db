// flights: the flight links of one tracking scope, as the companion sender's flight scan sees
// them, one JSON line per tracked battle in the link record's serialised form. The scope is
// named like the track command's (the folder holding the scope folders, and the scope's
// arguments); a collector state folder may stand for that folder.
#include <span>
#include <string>

#include "base/json_writer.h"
#include "collector/flight/flight_association.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/tracking.h"
#include "tools/collector-inspect/command.h"
#include "tools/collector-inspect/scope_arguments.h"

namespace cv::inspect {
namespace {

int flightsCommand(std::span<const std::string> args) {
    std::vector<std::string> rest(args.begin(), args.end());
    bool v2 = false;
    // "--v2" is a flag; the shared splitter only knows options with values.
    for (auto it = rest.begin(); it != rest.end();) {
        if (*it == "--v2") {
            if (v2) return kExitUsage;
            v2 = true;
            it = rest.erase(it);
        } else {
            ++it;
        }
    }
    std::optional<ScopeArguments> given = scopeArguments(rest);
    if (!given) return kExitUsage;
    Result<member::trackLedger> ledger = openScopeLedger(*given);
    if (!ledger) return printError(ledger.error().text());
    // The member's private upload scope is the only delivery scope there is; the links read
    // nothing of the journal but its scope name.
    member::companionScope scope;
    scope.dir = ledger->dir;
    scope.ledger = *ledger;
    scope.journal.scope = std::string(member::kMemberPrivateUpload);
    scope.journal.player = ledger->scope.Player;

    Result<std::vector<flight::flightCandidateLink>> links =
        flight::collectFlightLinks(scope, ledger->scope.ReplayDir, given->now, v2);
    if (!links) return printError(links.error().text());
    for (const flight::flightCandidateLink& link : *links) {
        Result<std::string> line = flight::flightLinkJson(link);
        if (!line) return printError(line.error().text());
        printLine(*line);
    }
    return kExitOk;
}

}  // namespace

std::vector<Command> flightCommands() {
    return {
        {"flights", "STATE_DIR_PARENT NICKNAME BUILD CUTOFF REPLAYS GAME --now RFC3339 [--v2]", flightsCommand},
    };
}

}  // namespace cv::inspect
