// retire: one retention run over a tracking scope at a given instant, as the worker runs it every
// ten minutes, so that an operator or a test can age a history and see what is retired. The
// scope is named like the flights command's (the folder holding the scope folders, or a collector
// state folder, and the scope's arguments). Prints {"retired": N}.
#include <span>
#include <string>

#include "base/json_writer.h"
#include "collector/flight/member_retention.h"
#include "collector/member/companion_scope.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "tools/collector-inspect/command.h"
#include "tools/collector-inspect/scope_arguments.h"

namespace cv::inspect {
namespace {

int retireCommand(std::span<const std::string> args) {
    std::optional<ScopeArguments> given = scopeArguments(args);
    if (!given) return kExitUsage;
    // Never creates a scope: retirement of a scope that is not there is a mistake of the caller.
    if (!platform::validDir(platform::joinPath(given->parent, member::scopeFolderName(given->wanted)))) {
        return printError("no such tracking scope");
    }
    Result<member::trackLedger> ledger = openScopeLedger(*given);
    if (!ledger) return printError(ledger.error().text());
    // The scope's one delivery journal names the member.
    const std::string journals = platform::joinPath(ledger->dir, member::kDeliveryFolder);
    Result<std::vector<std::string>> owners = platform::listDir(journals);
    if (!owners || owners->size() != 1) return printError("no single delivery journal in the scope");
    Result<member::deliveryJournal> journal =
        member::openDeliveryFor(ledger->dir, owners->front(), member::kMemberPrivateUpload, ledger->scope.Player);
    if (!journal) return printError(journal.error().text());

    const member::companionScope scope = member::companions(member::memberQueue{*ledger, *journal});
    Result<int> retired = flight::retireMemberRolling(scope, given->now);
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
