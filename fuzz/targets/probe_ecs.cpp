// The probe's entity replication parser (type-6 packets: construction batches, plain or LZ4, and
// destructions) over a packet stream, configured as the probe configures it.
#include "creditscan/wrpl/packet/parser/ecs2/ecs_parser.h"
#include "fuzz/targets/packet_stream.h"
#include "fuzz/targets/probe_hash_maps.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    cs::ecs2::PacketECSParser ecs(fuzz::probeHashMaps());
    ecs.ConstructionFlagsByte = true;
    ecs.ProjectRender = true;
    cs::packet::ParserMatcher matcher = cs::packet::NewParserMatcher({&ecs});
    fuzz::eachPacket(input, [&](const cs::packet::Packet& pk) { (void)matcher.MatchIgnoreData(pk); });
}
