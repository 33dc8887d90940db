// The register of every entity constructed during a replay, by id, by uid and by uid history.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "creditscan/wrpl/packet/parser/ecs2/values.h"

namespace cs::ecs2 {

using EntityRef = std::shared_ptr<Entity>;

// The uid value that names no unit; lookups mask uids to these 11 bits.
inline constexpr std::uint32_t kNoUnitUid = 0x7FF;

struct EntityManager {
    std::unordered_map<std::uint32_t, EntityRef> Entities;                 // index (low 22 bits) -> last constructed
    std::unordered_map<std::int32_t, EntityRef> Uid_lookup;                // "uid" -> last constructed
    std::unordered_map<std::int32_t, std::vector<const Entity*>> History;  // "uid" -> every holder
    std::unordered_map<std::uint64_t, EntityRef> Full;                     // full id -> entity
    std::unordered_map<const Entity*, std::uint64_t> FullID;
    std::unordered_map<const Entity*, std::uint64_t> Destroyed;  // first destroying Seq
    std::unordered_map<const Entity*, std::uint64_t> Created;    // constructing Seq
    std::int64_t DestroyCount = 0;
    std::int64_t UnknownDestroyCount = 0;
    std::int64_t DuplicateCreationCount = 0;
    // Every entity ever added, in order. The maps keyed by entity identity rely on it: an
    // entity replaced everywhere else stays alive, so its address is never reused.
    std::vector<EntityRef> All;

    void AddEntity(std::uint64_t id, EntityRef entity, std::uint64_t seq);
    void NoteDestroy(std::uint64_t id, std::uint64_t seq);
    // Whether entity is the current, undestroyed holder of uid at packet seq, created by an
    // earlier packet, with every earlier holder destroyed before the next was created.
    bool CurrentLife(std::uint32_t uid, const Entity* entity, std::uint64_t seq) const;

    // Uid_lookup[uid & 0x7FF], or nullptr.
    const Entity* LookupUid(std::uint32_t uid) const;
};

}  // namespace cs::ecs2
