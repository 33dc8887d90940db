// Severe-damage messages (type-4 packets starting 02 58 57 F1): who hit whom, with the
// entities of both uids when the register knows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/packet/parser/ecs2/entity_manager.h"

namespace cs::damage {

struct SevereDamagePacket {
    std::uint64_t Seq = 0;
    std::uint32_t CurrentTime = 0;
    std::uint16_t OffendedUID = 0;  // as read
    const ecs2::Entity* OffendedEntity = nullptr;
    std::uint32_t PlayerPID = 0;
    std::string Vehicle;
    std::uint16_t PlayerUID = 0;  // as read
    const ecs2::Entity* PlayerEntity = nullptr;
    std::uint8_t Unk0 = 0;
};

// The record holds every field read before a failure.
struct SevereDamageOutcome {
    SevereDamagePacket Record;
    cv::Status Err;
    bool ok() const { return Err.ok(); }
};

struct SevereDamageParser {
    // The register uids are looked up in; an unknown uid simply has no entity.
    const ecs2::EntityManager* ECS = nullptr;
    bool KeepResults = false;
    std::vector<SevereDamagePacket> Results;

    // The payload must hold at least its 4-byte prefix.
    SevereDamageOutcome Parse(const packet::Packet& pk);
};

}  // namespace cs::damage
