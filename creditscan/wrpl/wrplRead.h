// Opening a replay: the fixed header, the settings and results documents and the packet stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"
#include "creditscan/wrpl/replay_file.h"

namespace cs::wrpl {

inline constexpr std::size_t kHeaderSize = 1226;
inline constexpr std::array<std::uint8_t, 4> kReplayMagic = {0xE5, 0xAC, 0x00, 0x10};
inline constexpr std::array<std::uint8_t, 4> kZstdMagic = {0x28, 0xB5, 0x2F, 0xFD};

// The fixed header exactly as stored; text fields are NUL-padded byte arrays.
struct WRPLHeader {
    std::array<std::uint8_t, 4> Magic{};
    std::int32_t Version = 0;
    std::array<std::uint8_t, 128> Raw_Level{};
    std::array<std::uint8_t, 260> Raw_LevelSettings{};
    std::array<std::uint8_t, 128> Raw_BattleType{};
    std::array<std::uint8_t, 128> Raw_Environment{};
    std::array<std::uint8_t, 32> Raw_Visibility{};
    std::int32_t ResultsBlkOffset = 0;
    std::uint8_t Difficulty = 0;
    std::array<std::uint8_t, 35> Raw_Unknown0{};
    std::uint32_t SessionType = 0;
    std::array<std::uint8_t, 4> Raw_Unknown1{};
    std::uint64_t SessionID = 0;
    std::uint8_t ReplayPartNumber = 0;
    std::array<std::uint8_t, 3> Raw_Unknown2{};
    std::uint32_t MsetSize = 0;
    std::uint16_t SettingsBLKSize = 0;
    std::array<std::uint8_t, 30> Raw_Unknown3{};
    std::array<std::uint8_t, 128> Raw_LocName{};
    std::uint32_t StartTime = 0;
    std::uint32_t TimeLimit = 0;
    std::uint32_t ScoreLimit = 0;
    std::array<std::uint8_t, 48> Raw_Unknown4{};
    std::array<std::uint8_t, 128> Raw_BattleClass{};
    std::array<std::uint8_t, 128> Raw_BattleKillStreak{};
    std::array<std::uint8_t, 2> Raw_Unknown5{};
};

// Decodes the 1226 stored bytes (little-endian, no gaps).
WRPLHeader decodeWRPLHeader(std::span<const std::uint8_t, kHeaderSize> bytes);

struct ReplayReader {
    WRPLHeader Header;
    std::vector<std::uint8_t> Settings;
    // The decompressed packet bytes; absent unless requested. Reads the file it was opened on,
    // which must stay open until the reader is closed.
    std::unique_ptr<ClosableSource> PacketStream;
    std::vector<std::uint8_t> Results;

    // Closes the packet stream when there is one.
    cv::Status Close();
};

// The outcome of OpenReplay: after a failure in a later step the reader comes back as far as
// it was filled (its stream must not be used); a bad header or signature gives no reader.
struct OpenReplayResult {
    std::unique_ptr<ReplayReader> Reader;
    cv::Status Err;
    bool ok() const { return Err.ok(); }
};

// The file must be positioned at its start.
OpenReplayResult OpenReplay(ReplayFile& file, bool readSettings, bool openPackets, bool readResults);

}  // namespace cs::wrpl
