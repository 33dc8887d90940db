/*
 * Turns HUD message text into classified events for one player, checks per-tick records and folds
 * a flight's ticks into one summary. parseExpandedHUDFor tries the damage phrases first and the
 * honor patterns second; both routes resolve names through hudParticipant and hudPlayerMatches, so
 * an event exists only when the player is a party to the message. summarizeExpandedHUD runs
 * validExpandedHUDTick on a tick before counting it. Nothing is kept between calls, but ticks must
 * arrive in flight order, because message ids have to rise across the whole span.
 */
#include "collector/hud/hud_expanded.h"

#include <algorithm>

#include "collector/hud/hud_message.h"

namespace cv::hud {
namespace {

struct expandedAction {
    std::string_view phrase;  // with one space on each side
    std::string_view dealt;
    std::string_view received;
};
// Entry i pairs category i with category i + 3, which relies on expandedCategories listing the
// three dealt names before the three received ones in the same order.
constexpr std::array<expandedAction, 3> kActions = {{
    {" critically damaged ", expandedCategories[0], expandedCategories[3]},
    {" severely damaged ", expandedCategories[1], expandedCategories[4]},
    {" set afire ", expandedCategories[2], expandedCategories[5]},
}};

constexpr std::string_view kAchieved = " has achieved \"";
constexpr std::string_view kDelivered = " has delivered the ";
constexpr std::array<std::string_view, 2> kBlows = {"first strike", "final blow"};

bool damageCategory(std::string_view category) {
    return std::find(expandedCategories.begin(), expandedCategories.end(), category) != expandedCategories.end();
}

// A participant group of the honor patterns: one or more characters, none a line feed.
bool anyCharacters(std::string_view s) { return !s.empty() && s.find('\n') == std::string_view::npos; }

// Splits the message at an action phrase and reads the text on each side as a participant. Exactly
// one side must match the player: if neither or both do, the loop moves on to the next phrase, and
// nothing is returned once all phrases are used up.
std::optional<expandedHUDEvent> damageEvent(std::int64_t id, std::string_view msg, std::string_view player) {
    for (const expandedAction& action : kActions) {
        const std::size_t at = msg.find(action.phrase);
        if (at == std::string_view::npos) continue;
        // Exactly once; overlapping occurrences count too, so a doubled phrase never splits.
        if (msg.find(action.phrase, at + 1) != std::string_view::npos) continue;
        const auto left = hudParticipant(msg.substr(0, at));
        if (!left) continue;
        const auto right = hudParticipant(msg.substr(at + action.phrase.size()));
        if (!right) continue;
        const bool leftMatch = hudPlayerMatches(left->name, player);
        const bool rightMatch = hudPlayerMatches(right->name, player);
        if (leftMatch && !rightMatch) {
            return expandedHUDEvent{id, std::string(action.dealt), std::string(left->label), std::string(right->label), {}};
        }
        // The own label comes first in the event whichever side it stood on. For "A set afire B"
        // with the player on the right, the category is received_fire_messages, Own is B's label
        // and Target is A's.
        if (rightMatch && !leftMatch) {
            return expandedHUDEvent{id, std::string(action.received), std::string(right->label), std::string(left->label),
                                    {}};
        }
    }
    return std::nullopt;
}

// '<participant> has achieved "<honor>"' and '<participant> has delivered the first strike!' (or
// final blow): the participant text and the honor's name.
struct honorMatch {
    std::string_view participant;
    std::string_view honor;
};

// Works backwards from the closing quotation mark, so the participant text may itself contain
// quotation marks.
std::optional<honorMatch> matchHonor(std::string_view msg) {
    // The 3 stands for at least one participant character, one honor character and the closing
    // mark. It also keeps size() - 2 below from wrapping on short input.
    if (msg.size() < kAchieved.size() + 3 || msg.back() != '"') return std::nullopt;
    // The name holds no quotation mark, so it starts after the last one before the closing mark.
    const std::size_t open = msg.rfind('"', msg.size() - 2);
    // Refuses an empty honor, where the opening mark stands directly before the closing one.
    if (open == std::string_view::npos || open + 1 >= msg.size() - 1) return std::nullopt;
    // Drops both marks. For 'A has achieved "Hero"' the size is 21 and open is 15, so the name
    // starts at 16 and is 21 - 15 - 2 = 4 characters long.
    const std::string_view honor = msg.substr(open + 1, msg.size() - open - 2);
    if (honor.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    // The opening mark stays in the head because kAchieved ends with it.
    const std::string_view head = msg.substr(0, open + 1);
    if (!head.ends_with(kAchieved)) return std::nullopt;
    const std::string_view participant = head.substr(0, head.size() - kAchieved.size());
    if (!anyCharacters(participant)) return std::nullopt;
    return honorMatch{participant, honor};
}

std::optional<honorMatch> matchBlow(std::string_view msg) {
    if (msg.empty() || msg.back() != '!') return std::nullopt;
    const std::string_view body = msg.substr(0, msg.size() - 1);
    for (const std::string_view blow : kBlows) {
        // A size equal to the two fixed parts would leave no participant, hence <= and not <. The
        // test also keeps the subtractions below from wrapping.
        if (body.size() <= kDelivered.size() + blow.size() || !body.ends_with(blow)) continue;
        const std::string_view head = body.substr(0, body.size() - blow.size());
        if (!head.ends_with(kDelivered)) continue;
        const std::string_view participant = head.substr(0, head.size() - kDelivered.size());
        if (!anyCharacters(participant)) continue;
        return honorMatch{participant, blow};
    }
    return std::nullopt;
}

// At most one matcher can succeed, since one needs a closing quotation mark and the other an
// exclamation mark. The matches are views into the message or kBlows, so the event copies them
// into strings. Target stays empty, as validExpandedHUDTick demands of an honor.
std::optional<expandedHUDEvent> honorEvent(std::int64_t id, std::string_view msg, std::string_view player) {
    for (auto match : {matchHonor, matchBlow}) {
        const std::optional<honorMatch> found = match(msg);
        if (!found || !validHUDLabel(found->honor)) continue;
        const auto participant = hudParticipant(found->participant);
        if (!participant || !hudPlayerMatches(participant->name, player)) continue;
        return expandedHUDEvent{id, std::string(kExpandedHonor), std::string(participant->label), {},
                                std::string(found->honor)};
    }
    return std::nullopt;
}

}  // namespace

expandedHUDTick expandedHUDStatus(std::string_view status) {
    expandedHUDTick tick;
    tick.Status = std::string(status);
    return tick;
}

expandedHUDLink expandedHUDLinkStatus(std::string_view status) {
    expandedHUDLink link;
    link.Status = std::string(status);
    // Seeding zeros makes all six categories appear in the summary even when nothing was counted.
    for (const std::string_view category : expandedCategories) link.Counts[std::string(category)] = 0;
    return link;
}

std::optional<expandedHUDEvent> parseExpandedHUDFor(std::int64_t id, std::string_view msg, std::string_view player) {
    if (auto damage = damageEvent(id, msg, player)) return damage;
    return honorEvent(id, msg, player);
}

bool validExpandedHUDTick(const expandedHUDTick* tick) {
    if (!tick) return true;
    // These statuses carry no observation, so events or a gap beside them make the record invalid.
    if (tick->Status == kHUDBaseline || tick->Status == kHUDUnavailable || tick->Status == kHUDHeldConflict) {
        return tick->Events.empty() && !tick->Gap;
    }
    if (tick->Status != kHUDObserved || tick->Events.size() > kExpandedTickMessages) return false;
    // Starting at 0 with the <= test below means ids must be positive and strictly rising: 5, 7
    // passes, while 0 or 5, 5 fails.
    std::int64_t last = 0;
    for (const expandedHUDEvent& event : tick->Events) {
        if (event.ID <= last || !validHUDLabel(event.Own)) return false;
        last = event.ID;
        // Target and Honor exclude each other: an honor needs a valid honor name and no target, a
        // damage message the reverse. Any other category spoils the whole record.
        if (event.Category == kExpandedHonor) {
            if (!event.Target.empty() || !validHUDLabel(event.Honor)) return false;
        } else if (damageCategory(event.Category)) {
            if (!validHUDLabel(event.Target) || !event.Honor.empty()) return false;
        } else {
            return false;
        }
    }
    return true;
}

expandedHUDLink summarizeExpandedHUD(std::span<const expandedHUDTick* const> ticks) {
    expandedHUDLink link = expandedHUDLinkStatus(kHUDUnavailable);
    // Keyed by label, so the units come out sorted by label without a separate sort.
    std::map<std::string, expandedHUDUnit> units;
    bool baseline = false;
    // Lives across ticks, unlike the counter in validExpandedHUDTick, which starts again for each
    // record.
    std::int64_t last = 0;
    for (const expandedHUDTick* tick : ticks) {
        // A missing tick is counted and skipped, before or after the baseline; it does not end the
        // observation.
        if (!tick || tick->Status == kHUDUnavailable) {
            ++link.Missing;
            continue;
        }
        // One bad tick discards everything counted so far: the returned link has zero counts and
        // no units.
        if (!validExpandedHUDTick(tick) || tick->Status == kHUDHeldConflict) {
            return expandedHUDLinkStatus(kHUDHeldConflict);
        }
        if (tick->Status == kHUDBaseline) {
            // A second baseline means the observation restarted inside one flight.
            if (baseline) return expandedHUDLinkStatus(kHUDHeldConflict);
            baseline = true;
            ++link.Missing;
            continue;
        }
        // Only "observed" ticks get this far, since validation refused unknown statuses and the
        // other known ones were handled above.
        if (!baseline) return expandedHUDLinkStatus(kHUDHeldMissingBaseline);
        ++link.Polls;
        link.Gap = link.Gap || tick->Gap;
        for (const expandedHUDEvent& event : tick->Events) {
            // An id repeated from an earlier tick is a conflict too: after a tick ending in id 6,
            // the next may bring 7 but not 6.
            if (event.ID <= last) return expandedHUDLinkStatus(kHUDHeldConflict);
            last = event.ID;
            expandedHUDUnit& unit = units[event.Own];
            unit.Label = event.Own;
            ++unit.Counts[event.Category];
            // The unit counts honors under "honor" beside its damage categories, while the link
            // keeps them apart by honor name, so link.Counts holds damage categories only.
            if (event.Category == kExpandedHonor) {
                ++link.Honors[event.Honor];
            } else {
                ++link.Counts[event.Category];
            }
        }
    }
    // Without a usable poll the flight stays "unavailable" but keeps its Missing count; a lone
    // baseline, for example, gives Missing 1.
    if (link.Polls == 0) {
        expandedHUDLink none = expandedHUDLinkStatus(kHUDUnavailable);
        none.Missing = link.Missing;
        return none;
    }
    link.Status = std::string(kHUDPartial);
    link.Units.reserve(units.size());
    // Moving out of the map is fine here because it is not read again.
    for (auto& [label, unit] : units) link.Units.push_back(std::move(unit));
    return link;
}

}  // namespace cv::hud
