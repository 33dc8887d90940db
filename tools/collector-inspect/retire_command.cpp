// retire: one retention run over a tracking scope at a given instant, as the worker runs it every
// ten minutes, so that an operator or a test can age a history and see what is retired. The
// scope is named like the flights command's (the folder holding the scope folders, or a collector
// state folder, and the scope's arguments). Prints {"retired": N}.
#include <span>
#include <string>

#include "base/json_writer.h"
#include "base/sha256.h"
#include "collector/flight/member_retention.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

// The alias folder of a state folder that holds this scope, else the folder as given.
std::string scopeParent(const std::string& given, const member::trackScope& wanted) {
    const std::string members = platform::joinPath(given, member::kMemberFolder);
    Result<std::vector<std::string>> owners = platform::listDir(members);
    if (!platform::isRealDir(members) || !owners.ok()) return given;
    for (const std::string& owner : *owners) {
        const std::string alias = platform::joinPath(members, owner, sha256Hex(wanted.Player));
        if (platform::isRealDir(platform::joinPath(alias, member::scopeFolderName(wanted)))) return alias;
    }
    return given;
}

int retireCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"now"};
    auto a = splitArguments(std::vector<std::string>(args.begin(), args.end()), known);
    if (!a || a->positional.size() != 6) return kExitUsage;
    auto nowText = a->option("now");
    if (!nowText) return kExitUsage;
    std::optional<Nanos> now = instantArgument(*nowText);
    std::optional<Nanos> cutoff = instantArgument(a->positional[3]);
    if (!now || !cutoff) return kExitUsage;
    const std::string& nickname = a->positional[1];
    const std::string& build = a->positional[2];
    const member::Settings folders{a->positional[4], a->positional[5]};
    const member::trackScope wanted{nickname, build, platform::cleanPath(folders.ReplayDir),
                                    platform::cleanPath(folders.GameDir), *cutoff};

    // Never creates a scope: retirement of a scope that is not there is a mistake of the caller.
    const std::string parent = scopeParent(a->positional[0], wanted);
    if (!platform::isRealDir(platform::joinPath(parent, member::scopeFolderName(wanted)))) {
        return printError("no such tracking scope");
    }
    Result<member::trackLedger> ledger = member::openTrackingBuild(parent, folders, *now, nickname, build, *cutoff);
    if (!ledger) return printError(ledger.error().text());
    // The scope's one delivery journal names the member.
    const std::string journals = platform::joinPath(ledger->dir, member::kDeliveryFolder);
    Result<std::vector<std::string>> owners = platform::listDir(journals);
    if (!owners || owners->size() != 1) return printError("no single delivery journal in the scope");
    Result<member::deliveryJournal> journal =
        member::openDeliveryFor(ledger->dir, owners->front(), member::kMemberPrivateUpload, ledger->scope.Player);
    if (!journal) return printError(journal.error().text());

    const member::companionScope scope = member::companions(member::memberQueue{*ledger, *journal});
    Result<int> retired = flight::retireMemberRolling(scope, *now);
    if (!retired) return printError(retired.error().text());
    JsonWriter out;
    out.beginObject().member("retired", static_cast<std::int64_t>(*retired)).endObject();
    printLine(out.text());
    return kExitOk;
}

}  // namespace

std::vector<Command> retireCommands() {
    return {{"retire", "STATE_DIR_PARENT NICKNAME BUILD CUTOFF REPLAYS GAME --now RFC3339", retireCommand}};
}

}  // namespace cv::inspect
