// A scope's telemetry as the history sees it: the sealed chunks still on disk, the retirement
// markers of those retention removed, and for one battle its chunk and, while the chunk's
// journals are there, the samples and HUD marks of its flight.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/history/damaged_files.h"
#include "collector/history/history_records.h"

namespace cv::history {

struct telemetryIndex {
    std::string root;                                             // the scope folder
    std::vector<flight::rollingSeal> seals;                       // by first tick
    std::unordered_map<std::string, std::size_t> byCapture;       // seal by its version 1 digest
    std::unordered_map<std::string, std::string> retiredSession;  // chunk name by retired battle
};

// The seals and markers of the scope folder. A seal or marker that does not read is damaged and
// left out; one that vanished meanwhile (retired) was never there.
telemetryIndex readTelemetry(const std::string& scopeDir, damagedList& damaged);

struct battleTelemetry {
    chunkState state = chunkState::none;
    std::string chunk;
    std::optional<flightTrace> flight;
};

// The battle's chunk: the one its version 1 flight body was captured in (`capture`, when there
// is a body), else the one whose ticks span its start; retired when a marker names the battle.
// With `draw`, a present chunk's journals are read for the flight.
battleTelemetry battleChunk(const telemetryIndex& index, std::string_view session, Nanos start,
                            std::string_view capture, bool draw, damagedList& damaged);

}  // namespace cv::history
