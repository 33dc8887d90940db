/*
 * Turns a kill packet into a KillEntry. The id-field serializer walks the record and calls back
 * with each field number; the callback reads that field's value from the same bit reader, so both
 * share one position. Uids are looked up in the entity register as they arrive, and a failed
 * status returns before the entry can reach Kills.
 */
#include "creditscan/wrpl/packet/parser/kill/kill.h"

#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"

namespace cs::kill {

cv::Result<KillEntry> PacketKillParser::Parse(const packet::Packet& pk) {
    KillEntry e;
    e.Seq = pk.Seq;
    e.CurrentTime = pk.CurrentTime;
    danet::BitReader r(pk.PacketPayload.span());
    r.BitOffset = 32;
    const auto resolve = [&](const char* role, std::uint16_t& uid, const ecs2::Entity*& entity) -> cv::Status {
        auto v = danet::ReadLE16(r);
        if (!v.ok()) return v.error();
        // Keeps the low 11 bits: a stored 0x1805 becomes uid 5.
        uid = static_cast<std::uint16_t>(*v & ecs2::kNoUnitUid);
        // The reserved uid or an absent register leaves the entity pointer null without failing
        // the record.
        if (uid == ecs2::kNoUnitUid || !ECS) return cv::okStatus();
        entity = ECS->LookupUid(uid);
        if (!entity) return cv::Error(std::string("failed to resolve ") + role + " uid " + std::to_string(uid));
        return cv::okStatus();
    };
    auto st = idfieldserializer::DeserializeIdFieldSerializer32(r, [&](std::uint8_t field, std::uint32_t) -> cv::Status {
        switch (field) {
            case 1: {
                auto v = danet::ReadLE32(r);
                if (!v.ok()) return v.error();
                e.KillerPid = *v;
                return cv::okStatus();
            }
            case 2: return r.ReadLenStrInto(e.PlayerVehicle);
            case 3: return resolve("victim", e.VictimUid, e.ResolvedVictim);
            case 4: return resolve("killer", e.KillerUid, e.ResolvedKiller);
            case 10: return r.ReadLenStrInto(e.PlayerWeapon);
            case 11: {
                auto v = danet::ReadLE32(r);
                if (!v.ok()) return v.error();
                e.VictimPid = *v;
                return cv::okStatus();
            }
            case 12: return r.ReadLenStrInto(e.DestroyedWeapon);
            default: return idfieldserializer::skipField();
        }
    });
    if (!st.ok()) return st.error();
    // The kept copy owns its strings, but its entity pointers are borrowed.
    if (KeepKills) Kills.push_back(e);
    return e;
}

}  // namespace cs::kill
