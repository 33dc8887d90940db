// The member connection's plain text, as the protected file gives it after unprotect.
#include "collector/desktop/connection_json.h"
#include "collector/desktop/member_credentials.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<desktop::memberConnection> connection = desktop::connectionOf(input);
    if (!connection.ok()) return;
    fuzz::check(desktop::validMemberConnection(*connection), "a loaded connection is valid");
    // What loads must save (the same JSON form) and load again unchanged.
    const std::string json = desktop::connectionJson(*connection);
    Result<desktop::memberConnection> back = desktop::connectionOf(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    fuzz::check(back.ok() && *back == *connection, "saved connection loads back unchanged");
}
