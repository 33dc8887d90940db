// Validity of a stored HUD record and the summary of one flight's records.
#include <map>

#include "collector/hud/hud_summary.h"

namespace cv::hud {

// Only an observed record may carry events or a gap; an unknown status is refused.
bool validHUDTick(const hudTick* tick) {
    if (!tick) return true;
    if (tick->Status == kHUDBaseline || tick->Status == kHUDUnavailable || tick->Status == kHUDHeldConflict) {
        return tick->Events.empty() && !tick->Gap;
    }
    if (tick->Status != kHUDObserved || tick->Events.size() > kHUDTickEvents) return false;
    // Starting from 0 makes IDs positive and strictly rising: 3, 5 passes, while 5, 5 or a leading
    // 0 fails.
    std::int64_t last = 0;
    for (const hudEvent& event : tick->Events) {
        if (event.ID <= last || !validHUDLabel(event.Own)) return false;
        last = event.ID;
        // A crash has no opponent, just as parsePersonalHUDFor leaves Target empty for it.
        if (event.Role == kHUDCrash) {
            if (!event.Target.empty()) return false;
        } else if (event.Role == kHUDKill || event.Role == kHUDLoss) {
            if (!validHUDLabel(event.Target)) return false;
        } else {
            return false;
        }
    }
    return true;
}

hudLink summarizeHUD(std::span<const hudTick* const> ticks, const replay::Payload& battle) {
    // Builds a fresh link, so an early return drops everything counted so far and leaves kills and
    // losses null beside the replay's numbers.
    auto only = [&](std::string_view status) {
        hudLink link;
        link.Status = std::string(status);
        link.ReplayKills = battle.Kills;
        link.ReplayLosses = battle.Losses;
        return link;
    };
    hudLink link = only(kHUDUnavailable);
    // The maps are ordered by label, which gives the link its sorted lists.
    std::map<std::string, hudUnitObservation> units;
    std::map<std::string, std::int64_t> targets;
    std::int64_t kills = 0;
    std::int64_t losses = 0;
    // Runs on across ticks, where validHUDTick sees one record alone: IDs 4, 7 followed by a tick
    // that repeats 7 hold the flight as a conflict.
    std::int64_t last = 0;
    bool baseline = false;
    for (const hudTick* tick : ticks) {
        // Null has to be caught before validHUDTick, which accepts it.
        if (!tick || tick->Status == kHUDUnavailable) {
            ++link.Missing;
            continue;
        }
        if (!validHUDTick(tick) || tick->Status == kHUDHeldConflict) return only(kHUDHeldConflict);
        if (tick->Status == kHUDBaseline) {
            // A second baseline means the observation restarted inside one flight.
            if (baseline) return only(kHUDHeldConflict);
            baseline = true;
            ++link.Missing;
            continue;
        }
        // Only observed records get this far, and without an earlier baseline they are not
        // counted.
        if (!baseline) return only(kHUDHeldMissingBaseline);
        ++link.Polls;
        link.IDGap = link.IDGap || tick->Gap;
        for (const hudEvent& event : tick->Events) {
            if (event.ID <= last) return only(kHUDHeldConflict);
            last = event.ID;
            hudUnitObservation& unit = units[event.Own];
            unit.Label = event.Own;
            if (event.Role == kHUDKill) {
                ++kills;
                ++unit.Kills;
                ++targets[event.Target];
            } else {
                // Crashes land here too, so they count as losses of the member's aircraft; targets
                // are kept for kills alone.
                ++losses;
                ++unit.Losses;
            }
        }
    }
    if (link.Polls == 0) return link;  // "unavailable": kills and losses stay null
    // From one usable poll on, zero kills are reported as 0 rather than null.
    link.Status = std::string(kHUDPartial);
    link.Kills = kills;
    link.Losses = losses;
    link.Units.reserve(units.size());
    for (auto& [label, unit] : units) link.Units.push_back(std::move(unit));
    link.Targets.reserve(targets.size());
    for (const auto& [label, count] : targets) link.Targets.push_back({label, count});
    return link;
}

}  // namespace cv::hud
