// Damaged packets never stop the probe: whatever the stream holds, a replay that passes the
// start-up checks gives a trace, with the damage counted in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "creditscan/wrpl/packet/parser/damage/damage.h"
#include "creditscan/wrpl/packet/parser/kill/kill.h"
#include "creditscan/wrpl/packet/parser/slot/slot.h"
#include "golden_trace.h"

namespace {

using namespace probe_test;

// Xorshift generator. A zero state would stay zero, since shifts and xors of zero give zero; both
// tests seed it with a fixed non-zero value, so a failing round fails again on the next run.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// The damage is done to the plain stream, before replayBytes compresses it. The zstd frame
// therefore stays valid and the bad bytes reach the packet readers instead of failing
// decompression.
TEST(DamagedStream, EveryRunEndsWithATrace) {
    const Bytes stream = goldenBattle().stream.bytes();
    const Bytes results = resultsBlk("300", {{"300", "1", "0"}, {"1"}});
    const std::string maps = cv::testkit::unitHashMapsJson();
    const std::span<const std::uint8_t> mapBytes(reinterpret_cast<const std::uint8_t*>(maps.data()), maps.size());
    Rng rng{20261220};
    int withErrors = 0;
    for (int i = 0; i < 1500; ++i) {
        Bytes damaged = stream;
        const int n = 1 + static_cast<int>(rng.next() % 6);
        // The right side of an assignment is evaluated first, so the value is drawn before the
        // position. Swapping the two draws would change the damage in each round.
        for (int j = 0; j < n; ++j) damaged[rng.next() % damaged.size()] = static_cast<std::uint8_t>(rng.next());
        // About one round in five also cuts the stream, to a length from 0 to one byte less than
        // it had, so an empty stream can occur.
        if (rng.next() % 5 == 0) damaged.resize(rng.next() % damaged.size());
        cs::probe::ProbeOutcome out = cs::probe::RunProbeOnBytes(replayBytes(damaged, results), mapBytes);
        ASSERT_FALSE(out.fatal) << out.fatal->text();
        // With the third argument false, bad JSON gives a discarded value instead of an exception,
        // so the next assertion can print the trace.
        auto doc = nlohmann::json::parse(out.trace, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << out.trace;
        ASSERT_EQ(out.trace.back(), '\n');
        const auto& c = doc["counts"];
        // An error counter may be missing from the trace, as in the golden one, so value() reads
        // an absent counter as 0.
        if (doc.contains("stream_error") || c.value("ecs_slot_errors", 0) > 0 || c.value("raw_kill_errors", 0) > 0 ||
            c.value("severe_parse_errors", 0) > 0 || c.value("upstream_kill_errors", 0) > 0) {
            ++withErrors;
        }
    }
    // Most damage is seen somewhere; the rest landed in bytes no reader looks at.
    EXPECT_GT(withErrors, 500);
}

TEST(DamagedStream, MessageParsersTakeAnyPayload) {
    cs::slot::PacketSlotParser slots;
    cs::ecs2::EntityManager mgr;
    cs::kill::PacketKillParser kills;
    kills.ECS = &mgr;
    cs::damage::SevereDamageParser severe;
    severe.ECS = &mgr;
    Rng rng{7};
    for (int i = 0; i < 20000; ++i) {
        Bytes p(4 + rng.next() % 64);
        // About three bytes in four are below 8, so small ids and lengths come up far more often
        // than with uniform bytes.
        for (auto& b : p) b = static_cast<std::uint8_t>(rng.next() % 4 == 0 ? rng.next() : rng.next() % 8);
        cs::packet::Packet pk;
        pk.PacketType = 4;
        pk.PacketPayload.assign(p.data(), p.data() + p.size());
        auto packet = slots.Parse(pk);
        if (!packet.ok()) {
            ASSERT_FALSE(packet.error().text().empty());
        }
        auto kill = kills.Parse(pk);
        if (kill.ok()) {
            // With an empty register a kill reads only when each uid is absent (0) or names no
            // unit (0x7FF in its low 11 bits).
            ASSERT_TRUE(kill->VictimUid == 0 || kill->VictimUid == 0x7FF) << kill->VictimUid;
            ASSERT_TRUE(kill->KillerUid == 0 || kill->KillerUid == 0x7FF) << kill->KillerUid;
        } else {
            ASSERT_FALSE(kill.error().text().empty());
        }
        auto hit = severe.Parse(pk);
        // The record is read even when the parse failed. No uid can resolve against the empty
        // register.
        ASSERT_EQ(hit.Record.OffendedEntity, nullptr);
        const auto slot = static_cast<std::uint16_t>(rng.next() % 300);
        auto fields = slots.ParseSlotMessage(slot, p);
        if (slot >= cs::slot::kSlotCount) {
            ASSERT_FALSE(fields.ok());
        }
        if (fields.ok()) {
            // Bits are rounded up to whole bytes: 13 bits take 2 bytes, 16 bits also take 2.
            for (const auto& f : *fields) ASSERT_EQ(f.b.size(), (f.size + 7) / 8);
        }
    }
}

}  // namespace
