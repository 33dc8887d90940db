// Framing a long replay stream holds only the current packet: peak memory stays far below the
// stream's size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/wrplRead.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"

namespace {

#ifndef _WIN32
// The process's peak resident size in KiB, and a reset of it (Linux /proc interfaces).
long peakKiB() {
    // VmHWM is a high-water mark, which does not fall when memory is freed. stol skips the blanks
    // before the number and stops at the unit. The result is -1 when the line is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

bool resetPeak() {
    // Writing 5 sets the mark back to the current resident size. Closing before the check flushes
    // the write, so a refusal by the kernel shows in the stream state.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}
#endif

TEST(StreamMemory, FramingTwoHundredMegabytesStaysUnderSixtyFourMegabytes) {
#ifdef _WIN32
    GTEST_SKIP() << "peak resident size is measured on Linux";
#else
    constexpr std::uint64_t kStreamBytes = 200ull * 1000 * 1000;
    const auto dir = std::filesystem::temp_directory_path() / "cs-stream-memory-test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "long.wrpl").string();
    std::uint64_t written = 0;
    {
        cv::testkit::ReplayBuilder b;
        const auto prefix = b.bytes();  // header, 8 gap bytes, then the stream to the end
        cv::testkit::ZstdFileWriter out(path, 1, prefix);
        // Pieces go straight to the file writer, so the test does not gather the 200 MB itself;
        // the block ends the builder and writer before anything is measured.
        written =
            cv::testkit::syntheticPackets(kStreamBytes, [&](std::span<const std::uint8_t> piece) { out.write(piece); });
        out.finish();
    }
    const auto generated = std::chrono::steady_clock::now();
    const long generating = peakKiB();
    // Without the reset, the peak from generating and compressing would count against the framing.
    ASSERT_TRUE(resetPeak());

    auto file = cs::wrpl::OsReplayFile::Open(path);
    ASSERT_TRUE(file.ok()) << file.error().text();
    auto replay = cs::wrpl::OpenReplay(**file, false, true, true);
    ASSERT_TRUE(replay.ok()) << replay.Err.error().text();
    auto reader = cs::packet::NewPacketStreamReader(*replay.Reader->PacketStream);
    // One Packet serves the whole loop, so its payload buffer can be reused.
    cs::packet::Packet pk;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    for (;;) {
        auto r = reader.ReadPacket(pk);
        ASSERT_TRUE(r.ok()) << r.error().text();
        if (*r) break;
        ++packets;
        bytes += pk.PacketPayload.size();
    }
    const long after = peakKiB();
    const double framingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - generated).count();
    EXPECT_TRUE(replay.Reader->Close().ok());
    EXPECT_TRUE((*file)->Close().ok());
    std::filesystem::remove_all(dir);

    EXPECT_EQ(packets, written);
    // More than half the stream has to arrive as payload, so a low peak cannot come from framing
    // very little data.
    EXPECT_GT(bytes, kStreamBytes / 2);
    std::printf("framed %llu packets in %.1f s; peak resident %ld KiB while generating, %ld KiB while framing\n",
                static_cast<unsigned long long>(packets), framingSeconds, generating, after);
    // 65536 KiB is about a third of the stream's 195,312 KiB, so holding the whole stream would
    // fail here.
    EXPECT_LT(after, 64 * 1024);
#endif
}

}  // namespace
