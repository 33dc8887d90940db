// The member's selected aircraft lineup taken from a replay's header and results.
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"
#include "fuzz/targets/replay_evidence.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    std::optional<fuzz::replayInput> in = fuzz::replayInputOf(input);
    if (!in) return;
    Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(in->evidence, in->nickname);
    if (!lineup.ok()) return;
    fuzz::check(!lineup->Slots.empty() && lineup->Slots.size() <= replay::kMaxLineupSlots, "1 to 32 slots");
    for (std::size_t i = 0; i < lineup->Slots.size(); ++i) {
        const replay::aircraftSlot& s = lineup->Slots[i];
        fuzz::check(s.Slot >= 0 && s.Slot <= replay::kMaxLineupSlot, "slot in range");
        fuzz::check(i == 0 || lineup->Slots[i - 1].Slot < s.Slot, "slots increase");
        fuzz::check(replay::unitIDPattern().matches(s.Unit), "unit id form");
    }
    // saveLineup stores these bytes and compares a second build with what it reads back.
    const std::string stored = replay::lineupJson(*lineup);
    replay::lineupEvidence back;
    fuzz::check(decodeRecord(std::string_view(stored), back, replay::decodeLineup).ok(), "stored lineup reads back");
    fuzz::check(back == *lineup && replay::lineupJson(back) == stored, "stored lineup reads back unchanged");
}
