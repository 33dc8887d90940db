// The tracking scope that the flights and retire commands work on, named like the track
// command's: "STATE_DIR_PARENT NICKNAME BUILD CUTOFF REPLAYS GAME --now T", where a collector
// state folder may stand for the folder holding the scope folders.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/clock.h"
#include "collector/member/settings.h"
#include "collector/member/tracking.h"

namespace cv::inspect {

struct ScopeArguments {
    // The folder holding the scope folders: the member's alias folder under "member-v1" when the
    // folder given is a state folder holding this scope, else the folder as given.
    std::string parent;
    std::string nickname;
    std::string build;
    member::Settings folders;
    member::trackScope wanted;  // the scope the arguments name, its folders cleaned
    Nanos now = 0;
};

// Nothing on a usage fault.
std::optional<ScopeArguments> scopeArguments(std::span<const std::string> args);

// The scope's ledger, opened (and created when missing) as the track command opens it.
Result<member::trackLedger> openScopeLedger(const ScopeArguments& scope);

}  // namespace cv::inspect
