// The member connection's plain text, as the protected file gives it after unprotect.
#include "collector/desktop/connection_json.h"
#include "collector/desktop/member_credentials.h"
#include "fuzz/targets/scratch_file.h"

using namespace cv;

namespace {

Result<std::vector<std::uint8_t>> unchanged(std::span<const std::uint8_t> in) {
    return std::vector<std::uint8_t>(in.begin(), in.end());
}

}  // namespace

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<desktop::memberConnection> connection = desktop::connectionOf(input);
    if (!connection.ok()) return;
    fuzz::check(desktop::validMemberConnection(*connection), "a loaded connection is valid");

    // What loads is saved again by "Remember key": it is either refused as a whole or saved in a
    // form that loads back unchanged.
    static const fuzz::ScratchFolder folder;
    Status saved = desktop::saveMemberConnection(folder.path, *connection, unchanged);
    if (!saved.ok()) {
        fuzz::check(saved.error().text() == "invalid member connection" &&
                        desktop::connectionJson(*connection).size() > desktop::kMaxConnectionPlainBytes,
                    "a loaded connection is only refused when its saved form would be too long");
        return;
    }
    Result<desktop::memberConnection> back = desktop::loadMemberConnection(folder.path, unchanged);
    fuzz::check(back.ok() && *back == *connection, "saved connection loads back unchanged");
}
