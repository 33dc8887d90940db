/*
 * Runs one replay through the parsers and returns either a start-up error or a finished trace. The
 * replay, its results, the owner, the hash maps and the score are checked in that order, and the
 * first failure ends the run without a trace. The loop then notes each packet, dispatches it to
 * the entity and slot parsers, and hands two kinds of type-4 message to the trace. Errors from
 * here on are not fatal: parse errors go to errorLine and a read error is stored in the trace.
 */
#include "creditscan/main/probe.h"

#include "creditscan/main/credit_trace.h"
#include "creditscan/main/startup.h"
#include "creditscan/wrpl/blk.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/packet/parser.h"
#include "creditscan/wrpl/packet/parser/damage/damage.h"
#include "creditscan/wrpl/packet/parser/ecs2/ecs_parser.h"
#include "creditscan/wrpl/packet/parser/ecs2/hash_maps_file.h"
#include "creditscan/wrpl/packet/parser/kill/kill.h"
#include "creditscan/wrpl/packet/parser/slot/slot.h"
#include "creditscan/wrpl/wrplRead.h"

namespace cs::probe {

namespace {

ProbeOutcome fatal(cv::Error e) {
    ProbeOutcome out;
    out.fatal = std::move(e);
    return out;
}

// Reads four bytes without a size check, so the caller must first make sure the payload has them.
bool startsWith(const packet::PayloadBytes& p, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return p[0] == b0 && p[1] == b1 && p[2] == b2 && p[3] == b3;
}

}  // namespace

ProbeOutcome RunProbe(wrpl::ReplayFile& replay, const ProbeEnvironment& env) {
    wrpl::OpenReplayResult opened = wrpl::OpenReplay(replay, false, true, true);
    if (!opened.ok()) {
        // A failed open can still leave a reader, and the Closer below is not yet in place to
        // close it.
        if (opened.Reader) (void)opened.Reader->Close();
        return fatal(opened.Err.error());
    }
    wrpl::ReplayReader& reader = *opened.Reader;
    // The stream is closed on every way out.
    struct Closer {
        wrpl::ReplayReader& r;
        ~Closer() { (void)r.Close(); }
    } closer{reader};

    auto results = wrpl::ParseBlk(reader.Results);
    if (!results.ok()) return fatal(results.error());
    auto owner = ownerFromResults(*results);
    if (!owner.ok()) return fatal(owner.error());

    auto hashFile = env.openHashMaps();
    if (!hashFile.ok()) return fatal(hashFile.error());
    auto maps = ecs2::ReadComponentHashMaps(**hashFile);
    if (!maps.ok()) return fatal(maps.error());

    ecs2::PacketECSParser ecs(std::move(*maps));
    ecs.ConstructionFlagsByte = true;
    const std::int32_t version = reader.Header.Version;
    // Projection needs both the setting "on" and one of these two versions; otherwise the trace
    // gives projection_schema as 0.
    ecs.ProjectRender = env.settings.renderProjection == "on" && (version == 101421 || version == 101431);
    ecs.ReviewedRenderDigest = env.settings.reviewedRenderDigest;
    slot::PacketSlotParser slots;
    kill::PacketKillParser kills;
    // The kill and damage parsers share the register that ecs fills, so they see the entities the
    // dispatch has created.
    kills.ECS = &ecs.Mgr;
    damage::SevereDamageParser severe;
    severe.ECS = &ecs.Mgr;
    packet::ParserMatcher matcher = packet::NewParserMatcher({&ecs, &slots});
    CreditTrace trace(*owner, slots, ecs.Mgr);
    // Set before the loop so that no slot field is missed. The callback holds a reference to trace
    // and must not be called after trace is gone.
    slots.OnField = [&trace](std::uint16_t, const slot::Player& plr, std::uint16_t field, std::uint32_t size,
                             std::span<const std::uint8_t> bits) { trace.onSlotField(plr, field, size, bits); };

    auto score = resultScore(*results, *owner);
    if (!score.ok()) return fatal(score.error());

    packet::PacketStreamReader stream = packet::NewPacketStreamReader(*reader.PacketStream);
    // One packet reused for the whole stream, so its payload storage is allocated only for the
    // largest payload; ReadPacket sets every member.
    packet::Packet pk;
    for (std::uint64_t seq = 0;; ++seq) {
        pk.Seq = seq;
        auto end = stream.ReadPacket(pk);
        // Both exits come before notePacket, so neither a failed read nor the end of the stream is
        // counted as a packet.
        if (!end.ok()) {
            trace.setStreamError(end.error().text());
            break;
        }
        if (*end) break;
        trace.notePacket(pk);
        // Parse errors do not stop the loop; the packet can still be handed to the trace below.
        const std::vector<cv::Error> errs = matcher.MatchIgnoreData(pk);
        trace.addDispatchErrors(errs.size());
        for (const cv::Error& e : errs) {
            env.errorLine("seq=" + std::to_string(pk.Seq) + " time=" + std::to_string(pk.CurrentTime) +
                          " type=" + std::to_string(pk.PacketType) + " len=" + std::to_string(pk.PacketPayload.size()) +
                          ": " + e.text() + "\n");
        }
        // Runs after the dispatch, so lookups reflect this packet too. The size test must come
        // before startsWith.
        if (pk.PacketType == 4 && pk.PacketPayload.size() >= 4) {
            if (startsWith(pk.PacketPayload, 0x02, 0x58, 0x57, 0xF1)) {
                trace.severeDamage(pk, severe);
            } else if (startsWith(pk.PacketPayload, 0x02, 0x58, 0x58, 0xF0)) {
                trace.killMessage(pk, kills);
            }
        }
    }

    CreditTrace::Final f;
    f.version = version;
    f.resultsBytes = reader.Results.size();
    f.kills = score->kills;
    f.deaths = score->deaths;
    f.projection = ecs.ProjectRender;
    // Read after the loop, once the count is complete.
    f.projectedRenderBlocks = ecs.ProjectedRenderCount;
    ProbeOutcome out;
    out.trace = writeTrace(trace.finish(f));
    return out;
}

// Both spans are only viewed, so their bytes must stay alive until the call returns.
ProbeOutcome RunProbeOnBytes(std::span<const std::uint8_t> replay, std::span<const std::uint8_t> hashMaps,
                             ProbeSettings settings) {
    wrpl::MemoryReplayFile file(replay);
    ProbeEnvironment env;
    env.openHashMaps = [hashMaps]() -> cv::Result<std::unique_ptr<ByteSource>> {
        return std::unique_ptr<ByteSource>(std::make_unique<wrpl::MemoryReplayFile>(hashMaps));
    };
    env.errorLine = [](std::string_view) {};
    env.settings = std::move(settings);
    return RunProbe(file, env);
}

}  // namespace cs::probe
