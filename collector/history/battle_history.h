// One tracked battle read back with everything the state folder holds of it: its record, what
// became of each kind of its evidence, and its telemetry chunk.
#pragma once

#include "collector/history/damaged_files.h"
#include "collector/history/history_records.h"
#include "collector/history/telemetry_history.h"
#include "collector/member/delivery.h"
#include "collector/member/tracking.h"

namespace cv::history {

// What every battle of one scope is read against.
struct scopeContext {
    const historyOptions* options = nullptr;
    std::string dir;  // the scope folder
    member::trackScope scope;
    member::deliveryJournal journal;  // read only: nothing here reserves or delivers
    telemetryIndex telemetry;
};

// Reads only; every file that does not read is added to `damaged`. Safe to call for several
// battles of one scope at once. The row's texts move into the battle.
battleHistory readBattle(const scopeContext& context, member::trackRow&& row, damagedList& damaged);

// The map's name in a mission path: its last part without ".blk".
std::string missionMap(std::string_view mission);

}  // namespace cv::history
