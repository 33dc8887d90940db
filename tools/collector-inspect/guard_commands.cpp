// candidate, guard and cutoff: the battle record, the game build guard and the tracking cutoff.
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/member/guard.h"
#include "collector/member/settings.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "collector/replay/candidate.h"
#include "collector/replay/replay.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

int candidateCommand(std::span<const std::string> args) {
    std::variant<ReplayWithNickname, int> input = replayWithNickname(args);
    // The code may stand for a usage fault or for an error already printed, so nothing more is
    // printed here.
    if (const int* exit = std::get_if<int>(&input)) return *exit;
    const ReplayWithNickname& r = std::get<ReplayWithNickname>(input);
    Result<replay::Candidate> candidate = replay::decodeCandidateFor(r.evidence, r.nickname);
    if (!candidate) return printError(candidate.error().text());
    // The bytes the tracking ledger would store.
    printLine(replay::candidateJson(*candidate));
    return kExitOk;
}

int guardCommand(std::span<const std::string> args) {
    // With an empty list of known names, an argument such as "--x" is a usage fault.
    auto a = splitArguments(args, {});
    if (!a || a->positional.size() != 1) return kExitUsage;
    // The result is printed even when it carries an error, so root, observed and the files listed
    // in it still appear. That is why printError isn't used here.
    const member::guardResult r = member::makeGuard(a->positional[0]);
    JsonWriter w;
    w.beginObject().member("root", r.guard.root).member("observed", r.guard.observed).key("files").beginArray();
    for (const member::guardFile& f : r.guard.files) {
        w.beginObject().member("path", f.path).member("version", f.version).member("value", f.value).endObject();
    }
    w.endArray();
    // Comes after endArray so that the error becomes a member of the outer object, next to
    // "files".
    if (r.error) w.member("error", r.error->text());
    w.endObject();
    printLine(w.text());
    return r.ok() ? kExitOk : kExitError;
}

int cutoffCommand(std::span<const std::string> args) {
    auto a = splitArguments(args, {});
    if (!a || a->positional.size() != 2) return kExitUsage;
    // Uses parseRfc3339 directly, not instantArgument, so a NOW beyond the range of Nanos is a
    // usage fault instead of becoming the first or last instant.
    Result<Nanos> now = parseRfc3339(a->positional[1]);
    if (!now) return kExitUsage;
    const std::string& build = a->positional[0];
    // The same build, cutoff and now go into the acceptance test below, so both output members
    // describe one moment.
    const Nanos cutoff = member::memberTrackingCutoff(build, *now);
    JsonWriter w;
    w.beginObject()
        .member("cutoff", formatRfc3339(cutoff))
        .member("tracking_build", member::trackingBuildAccepted(build, cutoff, *now))
        .endObject();
    printLine(w.text());
    return kExitOk;
}

}  // namespace

// Each usage text has to agree with the positional count its handler checks: two, one and two.
std::vector<Command> guardCommands() {
    return {
        {"candidate", "FILE NICKNAME --cutoff RFC3339 --now RFC3339", candidateCommand},
        {"guard", "DIR", guardCommand},
        {"cutoff", "BUILD NOW", cutoffCommand},
    };
}

}  // namespace cv::inspect
