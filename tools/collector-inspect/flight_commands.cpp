// flights: the flight links of one tracking scope, as the companion sender's flight scan sees
// them, one JSON line per tracked battle in the link record's serialised form. The scope is
// named like the track command's (the folder holding the scope folders, and the scope's
// arguments); a collector state folder may stand for that folder.
#include <span>
#include <string>

#include "base/json_writer.h"
#include "base/sha256.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "collector/flight/flight_association.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/tracking.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

// The folder that holds the scope folders. A collector state folder is accepted too: then it is
// the member's alias folder under "member-v1" that holds this scope.
std::string trackingParent(const std::string& given, const member::trackScope& wanted) {
    const std::string members = platform::joinPath(given, member::kMemberFolder);
    if (!platform::isRealDir(members)) return given;
    Result<std::vector<std::string>> owners = platform::listDir(members);
    if (!owners.ok()) return given;
    const std::string scopeName = member::scopeFolderName(wanted);
    for (const std::string& owner : *owners) {
        const std::string alias = platform::joinPath(members, owner, sha256Hex(wanted.Player));
        if (platform::isRealDir(platform::joinPath(alias, scopeName))) return alias;
    }
    return given;
}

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
    static constexpr std::string_view known[] = {"now"};
    auto a = splitArguments(rest, known);
    if (!a || a->positional.size() != 6) return kExitUsage;
    auto nowText = a->option("now");
    if (!nowText) return kExitUsage;
    std::optional<Nanos> now = instantArgument(*nowText);
    std::optional<Nanos> cutoff = instantArgument(a->positional[3]);
    if (!now || !cutoff) return kExitUsage;
    const std::string& nickname = a->positional[1];
    const member::Settings folders{a->positional[4], a->positional[5]};

    member::trackScope wanted{nickname, a->positional[2], platform::cleanPath(folders.ReplayDir),
                              platform::cleanPath(folders.GameDir), *cutoff};
    Result<member::trackLedger> ledger = member::openTrackingBuild(trackingParent(a->positional[0], wanted), folders,
                                                                   *now, nickname, a->positional[2], *cutoff);
    if (!ledger) return printError(ledger.error().text());
    // The member's private upload scope is the only delivery scope there is; the links read
    // nothing of the journal but its scope name.
    member::companionScope scope;
    scope.dir = ledger->dir;
    scope.ledger = *ledger;
    scope.journal.scope = std::string(member::kMemberPrivateUpload);
    scope.journal.player = ledger->scope.Player;

    Result<std::vector<flight::flightCandidateLink>> links =
        flight::collectFlightLinks(scope, ledger->scope.ReplayDir, *now, v2);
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
