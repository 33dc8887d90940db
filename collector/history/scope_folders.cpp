/*
 * Walks three levels below the member folder (owner, alias, scope) and returns one entry per scope
 * folder found. Each level goes through folderLevel, which lists a folder, filters the names and
 * keeps the real folders, so a folder dropped at one level takes all beneath it out of the walk.
 * Faults gather in the caller's damaged list while the walk goes on; only a bad state folder ends
 * it with an Error.
 */
#include "collector/history/scope_folders.h"

#include <string_view>

#include "base/sha256.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"

namespace cv::history {
namespace {

// The entries of one level of the layout that `take` accepts, each a real folder; a level that
// cannot be listed, or an accepted name that is not a real folder, is damaged.
template <class Take>
std::vector<std::string> folderLevel(const std::string& folder, damagedList& damaged, Take take) {
    std::vector<std::string> out;
    Result<std::vector<std::string>> names = platform::listDir(folder);
    if (!names.ok()) {
        if (!names.error().notExist()) damaged.add(folder, names.error());
        return out;
    }
    for (const std::string& name : *names) {
        // The name is tested before the disk is looked at, so a stray file with another name is
        // passed over and not listed as damaged.
        if (!take(std::string_view(name))) continue;
        const std::string path = platform::joinPath(folder, name);
        if (!platform::validDir(path)) {
            // Gone since it was listed: nothing to read.
            const Result<platform::FileInfo> look = platform::examine(path);
            if (!look.ok() && look.error().notExist()) continue;
            damaged.add(path, "not a folder");
            continue;
        }
        out.push_back(name);
    }
    return out;
}

}  // namespace

Result<std::vector<scopeFolder>> memberScopeFolders(const std::string& stateFolder, damagedList& damaged) {
    if (!platform::validDir(stateFolder)) return Error("invalid application state directory");
    std::vector<scopeFolder> scopes;
    const std::string members = platform::joinPath(stateFolder, member::kMemberFolder);
    // Examined before validDir, which alone could not tell a missing member folder (no scopes, no
    // damage) from something else standing in its place.
    const Result<platform::FileInfo> look = platform::examine(members);
    if (!look.ok() && look.error().notExist()) return scopes;
    if (!platform::validDir(members)) {
        damaged.add(members, look.ok() ? Error("not a folder") : look.error());
        return scopes;
    }
    for (const std::string& owner :
         folderLevel(members, damaged, [](std::string_view name) { return member::deliveryOwnerRE().matches(name); })) {
        const std::string ownerDir = platform::joinPath(members, owner);
        for (const std::string& alias : folderLevel(ownerDir, damaged, isSha256Hex)) {
            const std::string aliasDir = platform::joinPath(ownerDir, alias);
            for (const std::string& scope : folderLevel(aliasDir, damaged, [](std::string_view name) {
                     return name.starts_with(member::kScopeFolderPrefix);
                 })) {
                // The relative path is put together with "/" by hand, whatever separator joinPath
                // uses, because buildHistory hands it out as the scope's folder name.
                scopes.push_back(
                    scopeFolder{platform::joinPath(aliasDir, scope),
                                std::string(member::kMemberFolder) + "/" + owner + "/" + alias + "/" + scope, owner});
            }
        }
    }
    return scopes;
}

}  // namespace cv::history
