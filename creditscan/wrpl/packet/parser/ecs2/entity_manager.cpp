/*
 * Keeps the register of constructed entities. AddEntity files an entity under its id, index and
 * uid, NoteDestroy records when it ended, and CurrentLife checks that all these maps agree.
 * Destroyed entities stay in the maps, so lookups alone do not show that one is alive.
 */
#include "creditscan/wrpl/packet/parser/ecs2/entity_manager.h"

#include "creditscan/wrpl/packet/eid.h"

namespace cs::ecs2 {

void EntityManager::AddEntity(std::uint64_t id, EntityRef entity, std::uint64_t seq) {
    if (!entity) return;
    const Entity* e = entity.get();
    if (!Created.contains(e)) All.push_back(entity);
    auto& slot = Full[id];
    // Adding the same object again under its id is no duplicate; a different object is, and takes
    // the slot.
    if (slot && slot.get() != e) ++DuplicateCreationCount;
    slot = entity;
    FullID[e] = id;
    Created[e] = seq;
    Entities[static_cast<std::uint32_t>(id & packet::kEntityIndexMask)] = entity;
    if (const std::int32_t* uid = GetObjectData<std::int32_t>(e->Data, "uid")) {
        History[*uid].push_back(e);
        // The move comes last; e stays valid because All shares ownership.
        Uid_lookup[*uid] = std::move(entity);
    }
}

void EntityManager::NoteDestroy(std::uint64_t id, std::uint64_t seq) {
    ++DestroyCount;
    auto it = Full.find(id);
    if (it == Full.end()) {
        ++UnknownDestroyCount;
        return;
    }
    // try_emplace keeps the first destroying packet if the id is destroyed again.
    Destroyed.try_emplace(it->second.get(), seq);
}

const Entity* EntityManager::LookupUid(std::uint32_t uid) const {
    // Only the low 11 bits count: 0x805 finds uid 5.
    auto it = Uid_lookup.find(static_cast<std::int32_t>(uid & kNoUnitUid));
    return it == Uid_lookup.end() ? nullptr : it->second.get();
}

bool EntityManager::CurrentLife(std::uint32_t uid, const Entity* entity, std::uint64_t seq) const {
    if (uid >= kNoUnitUid || entity == nullptr) return false;
    const auto key = static_cast<std::int32_t>(uid);
    auto byUid = Uid_lookup.find(key);
    if (byUid == Uid_lookup.end() || byUid->second.get() != entity) return false;
    auto id = FullID.find(entity);
    if (id == FullID.end()) return false;
    auto full = Full.find(id->second);
    if (full == Full.end() || full->second.get() != entity) return false;
    auto byIndex = Entities.find(static_cast<std::uint32_t>(id->second & packet::kEntityIndexMask));
    if (byIndex == Entities.end() || byIndex->second.get() != entity) return false;
    if (Destroyed.contains(entity)) return false;
    auto created = Created.find(entity);
    if (created == Created.end() || created->second >= seq) return false;
    auto history = History.find(key);
    if (history == History.end() || history->second.empty() || history->second.back() != entity) return false;
    const std::vector<const Entity*>& holders = history->second;
    // Lives must not touch: a holder destroyed at packet 5 allows a successor created at 6, not at
    // 5.
    for (std::size_t i = 0; i + 1 < holders.size(); ++i) {
        auto destroyed = Destroyed.find(holders[i]);
        auto nextCreated = Created.find(holders[i + 1]);
        if (destroyed == Destroyed.end() || nextCreated == Created.end()) return false;
        if (destroyed->second >= nextCreated->second) return false;
    }
    return true;
}

}  // namespace cs::ecs2
