// The run state behind the credit trace: counters, life numbers, seen kill keys and the lists
// of records, filled packet by packet and turned into the trace document at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "creditscan/main/trace_json.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/packet/parser/damage/damage.h"
#include "creditscan/wrpl/packet/parser/ecs2/entity_manager.h"
#include "creditscan/wrpl/packet/parser/kill/kill.h"
#include "creditscan/wrpl/packet/parser/slot/slot.h"

namespace cs::probe {

// Counters of "counts" other than the per-control ones; absent until first counted.
enum class Counter {
    packets,
    ecs_slot_errors,
    severe_parse_errors,
    matching_packets,
    upstream_kill_errors,
    raw_kill_errors,
    repeated_owner_time_and_participants,
    distinct_victim_trial_kills,
    repeated_owner_victim_entity,
    killer_vehicle_disagreements,
    victim_pid_owner_slot_agrees,
    raw_killer_pid_equal_author,
    raw_victim_pid_equal_author,
    slots,
    author_slots,
};
inline constexpr std::size_t kCounterCount = 15;

class CreditTrace {
public:
    // The register and slot table are read as the packets go by; both must outlive the trace.
    CreditTrace(std::uint64_t owner, const slot::PacketSlotParser& slots, const ecs2::EntityManager& mgr);

    // Before dispatch: the packet becomes the current one and is counted.
    void notePacket(const packet::Packet& pk);
    void addDispatchErrors(std::size_t n);
    // The slot parser's field callback.
    void onSlotField(const slot::Player& plr, std::uint16_t field, std::uint32_t size,
                     std::span<const std::uint8_t> bits);
    // After dispatch, for type-4 packets of at least 4 bytes.
    void severeDamage(const packet::Packet& pk, damage::SevereDamageParser& parser);
    void killMessage(const packet::Packet& pk, kill::PacketKillParser& parser);

    void setStreamError(std::string text) { streamError_ = std::move(text); }

    struct Final {
        std::int32_t version = 0;
        std::uint64_t resultsBytes = 0;
        std::int64_t kills = 0;
        std::int64_t deaths = 0;
        bool projection = false;
        std::int64_t projectedRenderBlocks = 0;
    };
    // The whole document; counts the slots first.
    TraceValue finish(const Final& f);

    // For tests: a counter's value, or nothing when it was never counted.
    std::optional<std::int64_t> counter(Counter c) const;

private:
    struct Tally {
        std::int64_t n = 0;
        bool set = false;
    };
    void add(Counter c, std::int64_t n = 1) {
        Tally& t = counters_[static_cast<std::size_t>(c)];
        t.n += n;
        t.set = true;
    }
    // Slot n is held by the owner; slots beyond the table are no one's.
    bool ownerSlot(std::uint64_t n) const;
    // The entity's "unit__playerId" names a slot the owner holds.
    bool ownerEntity(const ecs2::Entity* e) const;
    // The owner test of a uid; model is set when it holds.
    bool ownerUid(std::uint16_t uid, std::string& model) const;
    std::int64_t life(const ecs2::Entity* e);

    std::uint64_t owner_;
    const slot::PacketSlotParser& slots_;
    const ecs2::EntityManager& mgr_;
    std::uint64_t seq_ = 0;
    std::uint32_t time_ = 0;

    std::array<Tally, kCounterCount> counters_{};
    std::array<std::int64_t, 256> controls_{};
    std::array<bool, 256> controlSeen_{};
    std::array<std::int64_t, 256> types_{};
    std::array<bool, 256> typeSeen_{};

    std::unordered_map<const ecs2::Entity*, std::int64_t> lives_;
    std::set<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t, std::uint32_t, std::uint32_t>> seenKeys_;
    std::unordered_set<const ecs2::Entity*> seenVictims_;
    std::unordered_set<const ecs2::Entity*> trialVictims_;

    TraceList severeEvents_;
    TraceList slotFields_;
    TraceList ownerEvents_;
    TraceList structuralExamples_;
    std::optional<std::string> streamError_;
};

// Lowercase hex, two digits per byte.
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace cs::probe
