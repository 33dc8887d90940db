// Throughput of the replication parser on construction batches (plain and LZ4) and
// destructions like a battle's: units with a few scalars, a text, an object and a list.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/creditscan/ecs_fixture.h"

namespace {

using namespace ecsfix;

// Builds a stream of packets once, outside the timed loop, then feeds it in order to a new parser
// in each iteration. The first packet defines the unit's template and key names; the later ones
// refer to them by id alone, so it has to be parsed before the rest. With 256 batches of 16 units,
// an iteration constructs 4096 units besides the defining one.
constexpr int kPerBatch = 16;
constexpr int kBatches = 256;

// With define false only the id is set, which leaves the parser to rely on the definition sent
// earlier under the same id. The order of the components matters: unitConstruction numbers its
// values by position in this list, so value 0 is uid and value 5 is hp.
cv::testkit::EcsTemplatePlan battleUnit(bool define) {
    cv::testkit::EcsTemplatePlan t;
    t.id = 7;
    if (define) {
        t.name = "air_unit";
        t.components = {
            comp(10, "uid", "int"),     comp(11, "unit__playerId", "int"), comp(12, "unit__className", "ecs::string"),
            comp(13, "speed", "float"), comp(14, "props", "ecs::Object"),  comp(15, "hp", "ecs::FloatList")};
    }
    return t;
}

Bytes unitConstruction(std::uint32_t index, bool define) {
    BitWriter obj;
    // The count has to equal the number of key and child pairs written below it, just as the 8
    // further down has to equal the number of hp floats.
    cv::testkit::ecsCount(obj, 2);
    cv::testkit::ecsInternedKey(obj, 1, define ? std::optional<std::string_view>("armor") : std::nullopt);
    cv::testkit::ecsChild(obj, H("float"), BitWriter().u32le(0x3F800000));
    cv::testkit::ecsInternedKey(obj, 2, define ? std::optional<std::string_view>("crew") : std::nullopt);
    cv::testkit::ecsChild(obj, H("int"), i32(2));
    BitWriter hp;
    cv::testkit::ecsCount(hp, 8);
    for (int i = 0; i < 8; ++i) cv::testkit::ecsFloat(hp, 1.0f);
    BitWriter speed;
    cv::testkit::ecsFloat(speed, 120.0f);
    // The uid wraps at 2000 while the index does not: units 2 and 2002 both carry uid 2.
    return message(index, battleUnit(define),
                   construction(6, {val(0, i32(static_cast<std::int32_t>(index % 2000))), val(1, i32(3)),
                                    val(2, text("p-51d-30_usaaf_korea")), val(3, std::move(speed)),
                                    val(4, std::move(obj)), val(5, std::move(hp))}));
}

struct Battle {
    Bytes definition;
    std::vector<Bytes> packets;
    std::size_t bytes = 0;
};

Battle battle(bool compressed, bool destroy) {
    Battle b;
    b.definition = batch({unitConstruction(1, true)});
    std::uint32_t next = 2;
    for (int p = 0; p < kBatches; ++p) {
        std::vector<Bytes> ms;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
        for (int i = 0; i < kPerBatch; ++i) {
            ids.emplace_back(next, 0);
            ms.push_back(unitConstruction(next++, false));
        }
        b.packets.push_back(compressed ? cv::testkit::ecsCompressedBatchPayload(ms) : batch(ms));
        // Destroys exactly the units of the batch just added, so the stream never leaves more than
        // one batch and the defining unit standing.
        if (destroy) b.packets.push_back(cv::testkit::ecsDestructionPayload(ids));
    }
    // Sizes are taken as fed to the parser, so the LZ4 byte rate is over compressed bytes; the
    // item rate is the one to compare with the plain case. The defining packet is not counted.
    for (const Bytes& p : b.packets) b.bytes += p.size();
    return b;
}

void run(benchmark::State& state, bool compressed, bool destroy, bool keep) {
    const Battle b = battle(compressed, destroy);
    std::vector<cs::packet::Packet> packets(b.packets.size() + 1);
    packets[0].PacketPayload.assign(b.definition.data(), b.definition.data() + b.definition.size());
    for (std::size_t i = 0; i < b.packets.size(); ++i) {
        packets[i + 1].Seq = i + 1;
        packets[i + 1].PacketPayload.assign(b.packets[i].data(), b.packets[i].data() + b.packets[i].size());
    }
    const cs::ecs2::ComponentHashMaps m = maps();
    for (auto _ : state) {
        state.PauseTiming();
        // A parser that has run the stream already holds its definitions, so each iteration starts
        // with an empty one. Creating and destroying it stay in the paused spans.
        auto p = std::make_unique<cs::ecs2::PacketECSParser>(m);
        p->ConstructionFlagsByte = true;
        p->KeepMessages = keep;
        state.ResumeTiming();
        for (const auto& pk : packets) {
            auto o = p->ParseECS(pk);
            if (!o.Err.ok()) state.SkipWithError(o.Err.error().text().c_str());
        }
        benchmark::DoNotOptimize(p->Mgr.Full.size());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatches * kPerBatch);
}

void BM_EcsPlainBatches(benchmark::State& s) { run(s, false, false, false); }
void BM_EcsPlainBatchesKept(benchmark::State& s) { run(s, false, false, true); }
void BM_EcsLz4Batches(benchmark::State& s) { run(s, true, false, false); }
void BM_EcsBatchesAndDestructions(benchmark::State& s) { run(s, false, true, false); }
BENCHMARK(BM_EcsPlainBatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EcsPlainBatchesKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EcsLz4Batches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EcsBatchesAndDestructions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
