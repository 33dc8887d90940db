// The whole probe on a replay built around the input: the input is the decompressed packet
// stream, stored zlib-compressed (stored blocks, so building costs little) behind a fixed header
// and before a results block that names the member; the stand-in hash maps are the maps file.
#include "base/json_strict.h"
#include "creditscan/main/probe.h"
#include "fuzz/targets/probe_hash_maps.h"
#include "testkit/battle.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"

using namespace cv;

namespace {

// The battle the seeds are cut from; its results block agrees with them.
const testkit::BattlePlan& plan() {
    static const testkit::BattlePlan p = [] {
        testkit::BattlePlan b;
        b.players = 4;
        b.ownerSlot = 1;
        b.ownerKills = 1;
        b.ownerDeaths = 1;
        b.otherKills = 1;
        b.severePerKill = 1;
        b.transientEntities = 3;
        return b;
    }();
    return p;
}

const std::vector<std::uint8_t>& results() {
    static const std::vector<std::uint8_t> blk = [] {
        const testkit::BattleSummary summary = testkit::generateBattle(plan(), [](std::span<const std::uint8_t>) {});
        return testkit::battleResultsBlk(plan(), summary);
    }();
    return blk;
}

}  // namespace

void fuzzOne(std::span<const std::uint8_t> input) {
    testkit::ReplayBuilder replay;
    replay.set("SessionID", plan().seed).packets(testkit::zlibCompress(input, 0)).results(results());
    const std::vector<std::uint8_t> file = replay.bytes();
    const std::string& maps = fuzz::probeHashMapsJson();
    cs::probe::ProbeOutcome out = cs::probe::RunProbeOnBytes(
        file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(maps.data()), maps.size()));
    fuzz::check(!out.fatal.has_value(), "the replay around the input always starts");
    Result<Json> trace = parseLenientJson(out.trace);
    fuzz::check(trace.ok() && trace->is_object(), "the trace is one JSON object");
}
