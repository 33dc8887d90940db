// Throughput of creditscan's lowest layer: bit reads, compressed integers, and framing a long
// zstd packet stream, against the zstd command-line decoder on the same stream.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/wrplRead.h"
#include "testkit/bit_writer.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"

namespace {

// Uncompressed size asked of the generator and credited to each pass of both stream benchmarks, so
// that their rates can be compared.
constexpr std::uint64_t kStreamBytes = 200ull * 1000 * 1000;

// A xorshift generator with a fixed seed, so each run measures the same bytes. The seed must not
// be zero, since xorshift would then produce zeros forever.
std::vector<std::uint8_t> noise(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::uint64_t s = 88172645463325252ull;
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b = static_cast<std::uint8_t>(s);
    }
    return out;
}

// Reads the buffer from bit `start` to near its end in steps of `width` bits. The inner loop ends
// because ReadBits moves BitOffset forward.
void readBits(benchmark::State& state, std::int64_t start, std::size_t width) {
    const auto data = noise(1 << 20);
    cs::danet::BitReader r(data);
    // Stopping 64 bits early keeps a read of up to 64 bits inside the data: 1 MiB is 8388608 bits,
    // so the last read starts below 8388544.
    const std::int64_t end = static_cast<std::int64_t>(data.size()) * 8 - 64;
    std::uint64_t bits = 0;
    for (auto _ : state) {
        r.BitOffset = start;
        while (r.BitOffset < end) {
            auto got = r.ReadBits(width);
            benchmark::DoNotOptimize(got.bytes.data());
            bits += width;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bits / 8));
}

void BM_ReadBitsAligned32(benchmark::State& state) { readBits(state, 0, 32); }
// Starting at bit 3 and moving 32 bits at a time, the reads all begin at bit 3 of a byte.
void BM_ReadBitsUnaligned32(benchmark::State& state) { readBits(state, 3, 32); }
// Starts aligned but drifts: the offsets 0, 13, 26 fall on bits 0, 5, 2 of their bytes.
void BM_ReadBitsUnaligned13(benchmark::State& state) { readBits(state, 0, 13); }
BENCHMARK(BM_ReadBitsAligned32);
BENCHMARK(BM_ReadBitsUnaligned32);
BENCHMARK(BM_ReadBitsUnaligned13);

void BM_ReadCompressed(benchmark::State& state) {
    cv::testkit::BitWriter w;
    const auto values = noise(1 << 20);
    std::size_t count = 0;
    // Each value uses up five noise bytes: the low byte, a selector for the size, and three bytes
    // for the upper part.
    for (std::size_t i = 0; i + 4 < values.size(); i += 5) {
        // Mostly one- and two-byte integers, some up to five bytes, off byte boundaries.
        std::uint64_t v = values[i];
        // The selector adds a second byte when below 96 (3 in 8) and the two upper bytes as well
        // when below 32 (1 in 8); the other values stay below 256.
        if (values[i + 1] < 96) v |= std::uint64_t{values[i + 2]} << 8;
        if (values[i + 1] < 32) v |= std::uint64_t{values[i + 3]} << 16 | std::uint64_t{values[i + 4]} << 24;
        w.compressed(v);
        ++count;
    }
    w.bits(0, 3);
    const auto& data = w.data();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        cs::danet::BitReader r(data);
        r.BitOffset = 0;
        // Reads back exactly as many integers as were written, so the loop stops before the
        // padding bits.
        for (std::size_t i = 0; i < count; ++i) sum += *r.ReadCompressed();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadCompressed);

// The long stream, written once per run into the temporary folder: a replay file (header, then
// the stream to the end) and the same stream alone for the zstd command.
struct LongStream {
    std::string dir;
    std::string replay;
    std::string zst;
    // Packet count from the generator, which the reading benchmark has to reproduce.
    std::uint64_t packets = 0;
    std::uint64_t compressed = 0;

    static LongStream& get() {
        // Built on the first call and shared by both stream benchmarks. They call get() before
        // their timed loops, so generating the files is not measured.
        static LongStream s = make();
        return s;
    }

    static LongStream make() {
        LongStream s;
        s.dir = (std::filesystem::temp_directory_path() / "creditscan-bench").string();
        std::filesystem::create_directories(s.dir);
        s.replay = s.dir + "/long.wrpl";
        s.zst = s.dir + "/long.zst";
        const auto header = cv::testkit::ReplayBuilder().bytes();
        // Both writers get the same setting and the same pieces, so the replay reader and the zstd
        // command decode the same packets.
        cv::testkit::ZstdFileWriter replay(s.replay, 3, header);
        cv::testkit::ZstdFileWriter bare(s.zst, 3);
        s.packets = cv::testkit::syntheticPackets(kStreamBytes, [&](std::span<const std::uint8_t> piece) {
            replay.write(piece);
            bare.write(piece);
        });
        replay.finish();
        // Taken from the bare stream, so the replay header is not counted.
        s.compressed = bare.finish();
        return s;
    }
};

void BM_ReadPacketZstd200MB(benchmark::State& state) {
    LongStream& s = LongStream::get();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Opening the replay and closing it are inside the timed loop, so the figure covers a
        // complete read of the file.
        auto file = cs::wrpl::OsReplayFile::Open(s.replay);
        auto replay = cs::wrpl::OpenReplay(**file, false, true, true);
        if (!replay.ok()) {
            state.SkipWithError(replay.Err.error().text().c_str());
            return;
        }
        auto reader = cs::packet::NewPacketStreamReader(*replay.Reader->PacketStream);
        // One packet object serves the whole pass, so it is not constructed again for each read.
        cs::packet::Packet pk;
        std::uint64_t n = 0;
        for (;;) {
            auto r = reader.ReadPacket(pk);
            if (!r.ok()) {
                state.SkipWithError(r.error().text().c_str());
                return;
            }
            // True means the end of the stream rather than a packet, so it leaves the loop before
            // counting.
            if (*r) break;
            ++n;
        }
        // A parse that lost packets would still show a plausible speed, so the count is checked
        // too.
        if (n != s.packets) state.SkipWithError("packet count differs");
        bytes += kStreamBytes;
        (void)replay.Reader->Close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["packets"] = static_cast<double>(s.packets);
    state.counters["compressed_MB"] = static_cast<double>(s.compressed) / 1e6;
}
BENCHMARK(BM_ReadPacketZstd200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The zstd command decoding the same stream to nowhere: the floor for decompression alone.
void BM_ZstdCommandDecode200MB(benchmark::State& state) {
    LongStream& s = LongStream::get();
    // The single quotes keep a temporary path with spaces as one argument.
    const std::string cmd = "zstd -d -q -c '" + s.zst + "' > /dev/null";
    for (auto _ : state) {
        // Starting the shell and the process is timed as well. A missing zstd command also gives a
        // nonzero status and skips the benchmark.
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("zstd -d failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
// Wall-clock time is needed because the decoding happens in a child process, whose CPU time is not
// charged to this one. The replay benchmark uses the same settings to stay comparable.
BENCHMARK(BM_ZstdCommandDecode200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
