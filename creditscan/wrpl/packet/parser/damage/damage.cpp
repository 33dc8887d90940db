/*
 * Decodes one severe-damage message into a record by handling its numbered fields as the field
 * deserializer calls back, and optionally collects the complete records.
 */
#include "creditscan/wrpl/packet/parser/damage/damage.h"

#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"

namespace cs::damage {

SevereDamageOutcome SevereDamageParser::Parse(const packet::Packet& pk) {
    SevereDamageOutcome out;
    SevereDamagePacket& d = out.Record;
    d.Seq = pk.Seq;
    d.CurrentTime = pk.CurrentTime;
    danet::BitReader r(pk.PacketPayload.span());
    // The message's 4-byte prefix is 32 bits; the fields start right after it.
    r.BitOffset = 32;
    // The raw uid is stored before the lookup, so it survives even when there is no register or no
    // matching entity. The entity pointer is borrowed from the register, not owned by the record.
    const auto uid = [&](std::uint16_t& value, const ecs2::Entity*& entity) -> cv::Status {
        auto v = danet::ReadLE16(r);
        if (!v.ok()) return v.error();
        value = *v;
        if (ECS) entity = ECS->LookupUid(*v);
        return cv::okStatus();
    };
    out.Err = idfieldserializer::DeserializeIdFieldSerializer32(r, [&](std::uint8_t field, std::uint32_t) -> cv::Status {
        switch (field) {
            case 1: return uid(d.OffendedUID, d.OffendedEntity);
            case 2: {
                auto v = danet::ReadLE32(r);
                if (!v.ok()) return v.error();
                d.PlayerPID = *v;
                return cv::okStatus();
            }
            case 3: return r.ReadLenStrInto(d.Vehicle);
            case 4: return uid(d.PlayerUID, d.PlayerEntity);
            case 5: {
                auto v = r.ReadByte();
                if (!v.ok()) return v.error();
                d.Unk0 = *v;
                return cv::okStatus();
            }
            default: return idfieldserializer::skipField();
        }
    });
    // Only records read without an error are kept; a partial one reaches the caller through the
    // outcome alone.
    if (out.Err.ok() && KeepResults) Results.push_back(d);
    return out;
}

}  // namespace cs::damage
