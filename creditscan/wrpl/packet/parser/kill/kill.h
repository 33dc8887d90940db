// Kill messages (type-4 packets starting 02 58 58 F0): who killed whom, resolved to entities
// through the entity register.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/packet/parser/ecs2/entity_manager.h"

namespace cs::kill {

struct KillEntry {
    std::uint64_t Seq = 0;
    std::uint32_t CurrentTime = 0;
    std::uint32_t KillerPid = 0;
    std::uint16_t KillerUid = 0;  // low 11 bits
    const ecs2::Entity* ResolvedKiller = nullptr;
    std::uint32_t VictimPid = 0;
    std::uint16_t VictimUid = 0;  // low 11 bits
    const ecs2::Entity* ResolvedVictim = nullptr;
    std::string PlayerVehicle;
    std::string PlayerWeapon;
    std::string DestroyedWeapon;
};

struct PacketKillParser {
    // The register uids are resolved in; without one nothing is looked up.
    const ecs2::EntityManager* ECS = nullptr;
    bool KeepKills = false;
    std::vector<KillEntry> Kills;

    // The payload must hold at least its 4-byte prefix. A uid (other than 0x7FF) that the
    // register does not know fails the record.
    cv::Result<KillEntry> Parse(const packet::Packet& pk);
};

}  // namespace cs::kill
