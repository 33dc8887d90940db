// The member's history over a state folder made from the input (history_folder.h). Whatever the
// files hold, the history builds, lists each readable battle with one record per kind of the
// table, in its order, names every damaged file inside the state folder, and writes JSON lines
// that read back strictly.
#include "fuzz/targets/history_folder.h"

#include "base/json_strict.h"
#include "collector/desktop/member_history_options.h"
#include "collector/history/history_json.h"
#include "collector/history/member_history.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<std::string> state = platform::makeTempDir(platform::tempRoot(), "cv-fuzz-history-");
    if (!state.ok()) fuzz::fail("no temporary folder");
    fuzz::writeHistoryFolder(*state, fuzz::historyPieces(fuzz::textOf(input)));

    flight::memberFlightEvidence flights;
    const history::historyOptions options = desktop::memberHistoryOptions(flights);
    Result<history::memberHistory> built = history::buildHistory(*state, options);
    fuzz::check(built.ok(), "a readable state folder gives a history");
    for (const history::scopeHistory& scope : built->scopes) {
        for (const history::battleHistory& battle : scope.battles) {
            fuzz::check(battle.kinds.size() == options.kinds.size(), "one record per kind");
            for (std::size_t i = 0; i < battle.kinds.size(); ++i) {
                fuzz::check(battle.kinds[i].kind == options.kinds[i].kind, "kinds in table order");
                fuzz::check((battle.kinds[i].state == history::evidenceState::held) == (battle.kinds[i].held != nullptr),
                            "a held kind, and only a held kind, has its reason");
            }
        }
    }
    for (const history::damagedFile& file : built->damaged) {
        fuzz::check(!file.path.empty() && file.path.front() != '/' && file.path.find("..") == std::string::npos,
                    "a damaged file is named inside the state folder");
        fuzz::check(platform::examine(platform::joinPath(*state, file.path)).ok(), "a damaged file is there");
        fuzz::check(!file.error.empty(), "a damaged file has its reader's error");
    }
    const std::string lines = history::historyJsonLines(*built);
    for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
        fuzz::check(parseStrictJson(std::string_view(lines).substr(at, end - at), end - at).ok(), "lines read back");
    }
    (void)platform::removeTree(*state);
}
