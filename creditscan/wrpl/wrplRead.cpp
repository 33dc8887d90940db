/*
 * Opens a replay in steps: header, then on request settings, results and the packet stream. The
 * settings are read where the header ends, while results and packets are reached by absolute
 * seeks, so either can be left out without disturbing the other. The first failing step records
 * its error and returns; the packet stream comes last because it goes on reading from the file
 * afterwards.
 */
#include "creditscan/wrpl/wrplRead.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "creditscan/wrpl/decompress.h"

namespace cs::wrpl {

namespace {

// Walks the header from front to back. Nothing checks bounds here, so the widths requested must
// add up to no more than kHeaderSize.
struct FieldCursor {
    std::span<const std::uint8_t, kHeaderSize> bytes;
    std::size_t pos = 0;

    template <std::size_t N>
    void take(std::array<std::uint8_t, N>& out) {
        std::memcpy(out.data(), bytes.data() + pos, N);
        pos += N;
    }
    std::uint64_t le(std::size_t width) {
        std::uint64_t v = 0;
        // Starts at the highest byte and shifts down to the lowest: bytes D2 04 give 0x04D2, or
        // 1234, on any host byte order.
        for (std::size_t i = width; i > 0; --i) v = v << 8 | bytes[pos + i - 1];
        pos += width;
        return v;
    }
};

// The four bytes as decimal numbers in brackets, separated by spaces.
std::string bytesList(const std::array<std::uint8_t, 4>& b) {
    std::string out = "[";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(b[i]);
    }
    out += ']';
    return out;
}

}  // namespace

// The order of these calls is the file layout, and their widths sum to exactly 1226. Changing a
// width or swapping two calls moves the fields after it; SettingsBLKSize, for one, must be read at
// byte 748.
WRPLHeader decodeWRPLHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
    WRPLHeader h;
    FieldCursor c{bytes};
    c.take(h.Magic);
    h.Version = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.le(4)));
    c.take(h.Raw_Level);
    c.take(h.Raw_LevelSettings);
    c.take(h.Raw_BattleType);
    c.take(h.Raw_Environment);
    c.take(h.Raw_Visibility);
    h.ResultsBlkOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.le(4)));
    h.Difficulty = static_cast<std::uint8_t>(c.le(1));
    c.take(h.Raw_Unknown0);
    h.SessionType = static_cast<std::uint32_t>(c.le(4));
    c.take(h.Raw_Unknown1);
    h.SessionID = c.le(8);
    h.ReplayPartNumber = static_cast<std::uint8_t>(c.le(1));
    c.take(h.Raw_Unknown2);
    h.MsetSize = static_cast<std::uint32_t>(c.le(4));
    h.SettingsBLKSize = static_cast<std::uint16_t>(c.le(2));
    c.take(h.Raw_Unknown3);
    c.take(h.Raw_LocName);
    h.StartTime = static_cast<std::uint32_t>(c.le(4));
    h.TimeLimit = static_cast<std::uint32_t>(c.le(4));
    h.ScoreLimit = static_cast<std::uint32_t>(c.le(4));
    c.take(h.Raw_Unknown4);
    c.take(h.Raw_BattleClass);
    c.take(h.Raw_BattleKillStreak);
    c.take(h.Raw_Unknown5);
    return h;
}

cv::Status ReplayReader::Close() {
    if (!PacketStream) return cv::okStatus();
    return PacketStream->Close();
}

OpenReplayResult OpenReplay(ReplayFile& file, bool readSettings, bool openPackets, bool readResults) {
    OpenReplayResult out;
    std::array<std::uint8_t, kHeaderSize> raw{};
    if (auto st = ReadFull(file, raw); !st.ok()) {
        // A header cut short anywhere is the end of input, however many of its bytes exist.
        const cv::Error e = st.error().is(ErrUnexpectedEOF) ? eofError() : st.error();
        out.Err = e.wrap("parsing header");
        return out;
    }
    WRPLHeader header = decodeWRPLHeader(raw);
    if (header.Magic != kReplayMagic) {
        out.Err = cv::Error("wrong magic (got " + bytesList(header.Magic) + ")");
        return out;
    }
    // Once the signature matches, every return hands back the reader, filled as far as the steps
    // got.
    out.Reader = std::make_unique<ReplayReader>();
    ReplayReader& rd = *out.Reader;
    rd.Header = header;
    const std::int64_t settingsSize = header.SettingsBLKSize;

    // Needs no seek, because the header read left the file at byte 1226. The size is a 16-bit
    // field, so the buffer stays below 64 KiB.
    if (readSettings && settingsSize > 0) {
        rd.Settings.resize(static_cast<std::size_t>(settingsSize));
        if (auto st = ReadFull(file, rd.Settings); !st.ok()) {
            // Drops the partly filled buffer so that it cannot pass for a complete document.
            rd.Settings.clear();
            out.Err = st.error().wrap("reading settings blk");
            return out;
        }
    }
    // A zero or negative offset counts as no results document.
    if (readResults && header.ResultsBlkOffset > 0) {
        if (!file.Seek(header.ResultsBlkOffset).ok()) {
            out.Err = cv::Error("seeking for results blk");
            return out;
        }
        if (auto st = ReadAll(file, rd.Results); !st.ok()) {
            rd.Results.clear();
            out.Err = st.error().wrap("reading results blk");
            return out;
        }
    }
    if (!openPackets) return out;

    // Counted from the file's start, 8 bytes past the end of the settings: with 100 bytes of
    // settings the packets begin at 1334. The size comes from the header, so this holds even when
    // the settings were not read.
    const std::int64_t packetsAt = 1234 + settingsSize;
    if (!file.Seek(packetsAt).ok()) {
        out.Err = cv::Error("seeking for packets");
        return out;
    }
    std::array<std::uint8_t, 4> magic{};
    if (auto st = ReadFull(file, magic); !st.ok()) {
        out.Err = st.error().wrap("reading packets magic");
        return out;
    }
    // Steps back over the four bytes just examined, since the decoder needs the stream from its
    // first byte.
    if (!file.Seek(packetsAt).ok()) {
        out.Err = cv::Error("seeking for packets");
        return out;
    }
    if (magic == kZstdMagic) {
        std::unique_ptr<ByteSource> src;
        if (header.ResultsBlkOffset > 0) {
            // The decoder must not run into the results document that follows the stream.
            const std::int64_t len = std::max<std::int64_t>(0, header.ResultsBlkOffset - packetsAt);
            // With packets at 1334 and results at 5000 the decoder may read 3666 bytes; an offset
            // before the packets gives a limit of 0.
            src = std::make_unique<LimitedSource>(file, static_cast<std::uint64_t>(len));
        } else {
            src = std::make_unique<BorrowedSource>(file);
        }
        auto stream = NewZstdStream(std::move(src));
        if (!stream.ok()) {
            out.Err = stream.error().wrap("opening zstd packets stream");
            return out;
        }
        rd.PacketStream = std::move(*stream);
    } else {
        // Any other signature is taken as zlib; a wrong one is left for the zlib stream to report.
        auto stream = NewZlibStream(std::make_unique<BorrowedSource>(file));
        if (!stream.ok()) {
            out.Err = stream.error().wrap("opening zlib packets stream");
            return out;
        }
        rd.PacketStream = std::move(*stream);
    }
    return out;
}

}  // namespace cs::wrpl
