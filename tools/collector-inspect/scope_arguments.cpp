/*
 * Turns six positional arguments and --now into a tracking scope and opens its ledger.
 * scopeArguments builds the wanted scope first, because scopeParent searches for a folder with
 * that scope's name. openScopeLedger then uses the parent found there.
 */
#include "tools/collector-inspect/scope_arguments.h"

#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

// Looks under each owner for the folder named by the SHA-256 of the player, and accepts it only if
// it already holds the scope's folder. The first match in listing order wins; with none, or when
// the listing fails, the given folder is used unchanged.
std::string scopeParent(const std::string& given, const member::trackScope& wanted) {
    const std::string members = platform::joinPath(given, member::kMemberFolder);
    if (!platform::validDir(members)) return given;
    Result<std::vector<std::string>> owners = platform::listDir(members);
    if (!owners.ok()) return given;
    const std::string scopeName = member::scopeFolderName(wanted);
    for (const std::string& owner : *owners) {
        const std::string alias = platform::joinPath(members, owner, sha256Hex(wanted.Player));
        if (platform::validDir(platform::joinPath(alias, scopeName))) return alias;
    }
    return given;
}

}  // namespace

std::optional<ScopeArguments> scopeArguments(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"now"};
    auto a = splitArguments(args, known);
    if (!a || a->positional.size() != 6) return std::nullopt;
    auto nowText = a->option("now");
    if (!nowText) return std::nullopt;
    std::optional<Nanos> now = instantArgument(*nowText);
    std::optional<Nanos> cutoff = instantArgument(a->positional[3]);
    if (!now || !cutoff) return std::nullopt;
    ScopeArguments out;
    out.nickname = a->positional[1];
    out.build = a->positional[2];
    out.folders = member::Settings{a->positional[4], a->positional[5]};
    // The wanted scope gets cleaned paths, while out.folders keeps them as typed.
    out.wanted = member::trackScope{out.nickname, out.build, platform::cleanPath(out.folders.ReplayDir),
                                    platform::cleanPath(out.folders.GameDir), *cutoff};
    out.parent = scopeParent(a->positional[0], out.wanted);
    out.now = *now;
    return out;
}

Result<member::trackLedger> openScopeLedger(const ScopeArguments& scope) {
    return member::openTrackingBuild(scope.parent, scope.folders, scope.now, scope.nickname, scope.build,
                                     scope.wanted.Cutoff);
}

}  // namespace cv::inspect
