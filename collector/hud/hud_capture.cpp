#include "collector/hud/hud_capture.h"

#include <algorithm>
#include <limits>

#include "base/rfc3339.h"
#include "base/sha256.h"

namespace cv::hud {
namespace {

// An optional integer member of the game's answer: absent or null is absent, a value that is not
// a whole number within 64 bits fails the whole read.
bool readInteger(const Json& object, const char* name, std::optional<std::int64_t>& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(value);
        return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<std::int64_t>();
    return true;
}

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// SHA-256 of the message, a zero byte and the message time as an RFC 3339 instant.
std::array<unsigned char, 32> messageDigest(const hudDamage& entry) {
    Sha256 sha;
    sha.update(entry.Msg);
    sha.update(std::string_view("\0", 1));
    sha.update(formatRfc3339Seconds(*entry.Time));
    const std::string hex = sha.hexDigest();
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    }
    return digest;
}

}  // namespace

std::optional<hudResponse> hudResponseFromJson(Json value) {
    if (!value.is_object()) return std::nullopt;
    auto damage = value.find("damage");
    if (damage == value.end() || damage->is_null() || !damage->is_array()) return std::nullopt;
    hudResponse response;
    std::vector<hudDamage>& entries = response.Damage.emplace();
    entries.reserve(damage->size());
    for (Json& element : *damage) {
        hudDamage& entry = entries.emplace_back();
        if (element.is_null()) continue;
        if (!element.is_object()) return std::nullopt;
        if (!readInteger(element, "id", entry.ID) || !readInteger(element, "time", entry.Time)) return std::nullopt;
        auto msg = element.find("msg");
        if (msg != element.end() && !msg->is_null()) {
            if (!msg->is_string()) return std::nullopt;
            entry.Msg = std::move(msg->get_ref<std::string&>());  // the answer is ours to take apart
        }
    }
    auto events = value.find("events");
    if (events != value.end()) response.Events = events->dump();
    return response;
}

hudTick hudTickStatus(std::string_view status) {
    hudTick tick;
    tick.Status = std::string(status);
    tick.expanded = expandedHUDStatus(status);
    return tick;
}

hudTracker::hudTracker(std::string player, bool member) : player_(std::move(player)), member_(member) {}

void hudTracker::reset() {
    gen_.reset();
    at_ = 0;
    running_ = false;
    hasSeen_ = false;
    seen_.clear();
    text_.clear();
    text_.shrink_to_fit();  // a battle's log is not kept once its run is over
    max_ = 0;
    held_ = false;
    expandedHeld_ = false;
}

bool hudTracker::unchanged(const seenID& known, const hudDamage& entry) const {
    return known.time == *entry.Time && std::string_view(text_).substr(known.offset, known.size) == entry.Msg;
}

hudTick hudTracker::conflict() {
    held_ = true;
    return hudTickStatus(kHUDHeldConflict);
}

std::optional<hudTick> hudTracker::observe(const std::optional<hudResponse>& answer, Nanos at,
                                           std::optional<std::int64_t> generation) {
    return observe(answer ? &*answer : nullptr, at, generation);
}

std::optional<hudTick> hudTracker::observe(const hudResponse* answer, Nanos at, std::optional<std::int64_t> generation) {
    if (!generation) {
        reset();
        return std::nullopt;
    }
    // A new run on another map, on a clock that went back or stood still, or after a pause of
    // more than one missed tick. The pause is measured only once at > at_, where the unsigned
    // difference is exact for any two instants.
    if (!running_ || gen_ != generation || at <= at_ ||
        static_cast<std::uint64_t>(at) - static_cast<std::uint64_t>(at_) > static_cast<std::uint64_t>(kHUDRunGap)) {
        reset();
        running_ = true;
        gen_ = generation;
    }
    at_ = at;
    if (held_) return hudTickStatus(kHUDHeldConflict);
    if (!answer || !answer->Damage) return hudTickStatus(kHUDUnavailable);

    const std::vector<hudDamage>& entries = *answer->Damage;
    if (entries.size() > kHUDEntryLimit) return conflict();
    const bool baseline = !hasSeen_;
    hasSeen_ = true;
    hudTick result;
    result.Status = std::string(baseline ? kHUDBaseline : kHUDObserved);
    if (answer->Events != "[]") expandedHeld_ = true;
    expandedHUDTick expanded;
    expanded.Status = result.Status;

    for (const hudDamage& entry : entries) {
        if (!entry.ID || *entry.ID <= 0 || !entry.Time || *entry.Time < 0 || entry.Msg.empty() ||
            entry.Msg.size() > kHUDMessageLimit) {
            return conflict();
        }
    }
    order_.clear();
    for (const hudDamage& entry : entries) order_.push_back(&entry);
    // Equal ids are a conflict below, so the order among them does not matter.
    std::sort(order_.begin(), order_.end(), [](const hudDamage* a, const hudDamage* b) { return *a->ID < *b->ID; });

    const std::string_view player = member_ ? std::string_view(player_) : kHUDDisabledPlayer;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const hudDamage& entry = *order_[i];
        const std::int64_t id = *entry.ID;
        if (i > 0 && *order_[i - 1]->ID == id) return conflict();
        if (id <= max_) {
            // Ids below the largest one are only acceptable as messages already recorded, unchanged.
            auto known = std::lower_bound(seen_.begin(), seen_.end(), id,
                                          [](const seenID& s, std::int64_t v) { return s.id < v; });
            if (known == seen_.end() || known->id != id) return conflict();
            if (!unchanged(*known, entry) && known->digest != messageDigest(entry)) return conflict();
            continue;
        }
        if (seen_.size() >= kHUDSeenLimit) return conflict();
        if (!baseline && id - max_ > 1) result.Gap = true;
        seen_.push_back({id, messageDigest(entry), *entry.Time, static_cast<std::uint32_t>(text_.size()),
                         static_cast<std::uint32_t>(entry.Msg.size())});
        text_.append(entry.Msg);
        max_ = id;
        if (baseline) continue;
        if (!expandedHeld_) {
            if (auto event = parseExpandedHUDFor(id, entry.Msg, player)) {
                expanded.Events.push_back(std::move(*event));
                if (expanded.Events.size() > kExpandedTickMessages) expandedHeld_ = true;
            }
        }
        if (auto event = parsePersonalHUDFor(id, entry.Msg, player)) {
            result.Events.push_back(std::move(*event));
            if (result.Events.size() > kHUDTickEvents) return conflict();
        }
    }
    // The log was cleared, or its newest messages vanished.
    if (entries.empty() ? max_ > 0 : *order_.back()->ID < max_) return conflict();

    if (expandedHeld_) {
        result.expanded = expandedHUDStatus(kHUDHeldConflict);
    } else {
        expanded.Gap = result.Gap;
        result.expanded = std::move(expanded);
    }
    return result;
}

}  // namespace cv::hud
