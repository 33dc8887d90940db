#include "collector/desktop/member_credentials.h"

#include "base/secret_wipe.h"
#include "collector/desktop/connection_json.h"
#include "collector/member/member.h"
#include "collector/member/member_key.h"
#include "collector/platform/platform.h"

namespace cv::desktop {

const WholeTextPattern& memberHUDTagRE() {
    // Built on the first call and shared afterwards. A tag has 3 to 18 characters: "-ABC-"
    // matches, while "--" does not, as at least one character must stand between the dashes.
    static const WholeTextPattern pattern("^-[A-Za-z0-9_]{1,16}-$");
    return pattern;
}

bool validMemberConnection(std::string_view player, std::string_view key, std::string_view hudTag) {
    // A key passes when memberOwner() yields an owner for it; the owner itself is not needed here.
    if (!memberOwner(key).ok()) return false;
    if (!member::validMemberAlias(player)) return false;
    return hudTag.empty() || memberHUDTagRE().matches(hudTag);
}

bool validMemberConnection(const memberConnection& connection) {
    return validMemberConnection(connection.Player, connection.Key, connection.HUDTag);
}

namespace {

// A view without a copy: the text must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The protected file as it is on disk: a regular file (not a link) of 1 to 16384 bytes, read
// through the very file that was examined.
Result<std::vector<std::uint8_t>> readProtected(const std::string& path) {
    // A link or another file swapped in after the examination, or one that changes while read,
    // is not read.
    platform::checkedRead read = platform::readChecked(
        path, platform::readBounds{
                  .limit = static_cast<std::int64_t>(kMaxProtectedBytes), .refuseEmpty = true, .unchanged = true});
    if (!read.ok()) {
        if (platform::systemFault(read.fault)) return read.error;
        return Error("invalid encrypted connection");
    }
    if (read.bytes.empty()) return Error("invalid encrypted connection");
    return std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end());
}

}  // namespace

Result<memberConnection> loadMemberConnection(const std::string& stateDir, const protectFunction& unprotect) {
    const std::string path = platform::joinPath(stateDir, kConnectionFile);
    Result<std::vector<std::uint8_t>> sealed = readProtected(path);
    if (!sealed.ok()) return sealed.error();

    Result<std::vector<std::uint8_t>> opened = unprotect(std::span<const std::uint8_t>(*sealed));
    if (!opened.ok()) return opened.error();
    std::vector<std::uint8_t>& plain = *opened;
    // Set up before the parsing, so the plain text is wiped whether connectionOf() succeeds or
    // fails. The returned connection holds its own strings and is not affected.
    wipeOnExit wipePlain(plain);
    return connectionOf(plain);
}

Result<memberConnection> connectionOf(std::span<const std::uint8_t> plain) {
    const Error invalid("invalid member connection");
    if (plain.size() > kMaxConnectionPlainBytes) return invalid;
    // Decoding into a local keeps a half-read connection from reaching the caller; its destructor
    // wipes any key it received.
    memberConnection connection;
    const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    if (!decodeConnectionJson(text, connection) || !validMemberConnection(connection)) return invalid;
    return connection;
}

Status saveMemberConnection(const std::string& stateDir, const memberConnection& connection,
                            const protectFunction& protect) {
    if (!validMemberConnection(connection)) return Error("invalid member connection");
    std::string json = connectionJson(connection);
    wipeOnExit wipeJson(json);
    // A nickname full of < > & triples its length when escaped; a form that loading would refuse
    // is not saved, so the saved connection stays one that loads.
    if (json.size() > kMaxConnectionPlainBytes) return Error("invalid member connection");

    Result<std::vector<std::uint8_t>> sealed = protect(bytesOf(json));
    if (!sealed.ok()) return sealed.error();
    if (sealed->empty() || sealed->size() > kMaxProtectedBytes) return Error("invalid protected connection");

    CV_TRY(platform::replaceWhole(stateDir, kConnectionFile, kConnectionTempPrefix, kConnectionTempSuffix,
                                  std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size())));
    // The rename is durable only once its folder is flushed: a flush that failed is reported, not
    // taken as saved (the file under the name is complete either way, old or new).
    return platform::syncDir(stateDir);
}

Status forgetMemberConnection(const std::string& stateDir) {
    Status removed = platform::removeFile(platform::joinPath(stateDir, kConnectionFile));
    if (!removed.ok() && !removed.error().notExist()) return removed.error();
    return okStatus();
}

// Fixes the direction so that the function fits protectFunction and can be passed to
// saveMemberConnection(); unprotectMember() does the same for loading.
Result<std::vector<std::uint8_t>> protectMember(std::span<const std::uint8_t> input) {
    return memberDPAPI(input, dpapiDirection::protect);
}

Result<std::vector<std::uint8_t>> unprotectMember(std::span<const std::uint8_t> input) {
    return memberDPAPI(input, dpapiDirection::unprotect);
}

}  // namespace cv::desktop
