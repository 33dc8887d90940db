// The probe's kill message parser (type-4 packets starting 02 58 58 F0), resolving uids through
// the entity register that the replication packets of the same stream build.
#include "creditscan/wrpl/packet/parser/ecs2/ecs_parser.h"
#include "creditscan/wrpl/packet/parser/kill/kill.h"
#include "fuzz/targets/packet_stream.h"
#include "fuzz/targets/probe_hash_maps.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    cs::ecs2::PacketECSParser ecs(fuzz::probeHashMaps());
    ecs.ConstructionFlagsByte = true;
    cs::kill::PacketKillParser kills;
    kills.ECS = &ecs.Mgr;
    cs::packet::ParserMatcher matcher = cs::packet::NewParserMatcher({&ecs});
    fuzz::eachPacket(input, [&](const cs::packet::Packet& pk) {
        (void)matcher.MatchIgnoreData(pk);
        if (pk.PacketType == 4 && fuzz::startsWith(pk, 0x02, 0x58, 0x58, 0xF0)) (void)kills.Parse(pk);
    });
}
