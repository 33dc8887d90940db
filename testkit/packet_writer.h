// Builds replay packet streams for tests and benchmarks: size prefixes in each of their five
// lengths, headers with and without time stamp, payloads, and the zstd or zlib compression
// the replay stores them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace cv::testkit {

// The size prefix of a packet. length 1 to 5 picks the form (the value must fit it); 0 picks
// the shortest. The 5-byte form carries `nibble` in the low bits of its first byte.
std::vector<std::uint8_t> sizePrefix(std::uint32_t size, int length = 0, std::uint8_t nibble = 0);

struct PacketPlan {
    std::uint8_t type = 0;              // must have bit 4 clear
    std::optional<std::uint32_t> time;  // absent: header without time stamp
    std::vector<std::uint8_t> payload;
    int prefixLength = 0;  // 0: shortest
    std::uint8_t secondByte = 0;
};

// The encoded packet: prefix, header byte (type, or type | 0x10 without time stamp), second
// header byte, [time stamp LE], payload.
std::vector<std::uint8_t> encodePacket(const PacketPlan& p);

class PacketStreamWriter {
public:
    PacketStreamWriter& packet(const PacketPlan& p);
    PacketStreamWriter& packet(std::uint8_t type, std::optional<std::uint32_t> time, std::vector<std::uint8_t> payload);
    // Any bytes, for broken streams.
    PacketStreamWriter& raw(std::span<const std::uint8_t> bytes);
    const std::vector<std::uint8_t>& bytes() const { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

// One zstd frame of `data` (with or without its content size in the frame header) and one
// zlib stream of `data`.
// windowLog, when not 0, fixes the window the frame declares (without a content size a frame
// then asks the decoder for a window of that size however small its content).
std::vector<std::uint8_t> zstdCompress(std::span<const std::uint8_t> data, int level = 3, bool recordSize = true,
                                       int windowLog = 0);
std::vector<std::uint8_t> zlibCompress(std::span<const std::uint8_t> data, int level = 6);

// Compresses bytes into a zstd file as they are written, so that large streams are never held
// whole. Aborts on an encoder or file error (fixture code).
class ZstdFileWriter {
public:
    // prefix is written as it is before the compressed bytes (a replay's header, say).
    explicit ZstdFileWriter(const std::string& path, int level = 3, std::span<const std::uint8_t> prefix = {});
    ~ZstdFileWriter();
    ZstdFileWriter(const ZstdFileWriter&) = delete;
    ZstdFileWriter& operator=(const ZstdFileWriter&) = delete;

    void write(std::span<const std::uint8_t> data);
    // Ends the frame and closes the file; returns the compressed size.
    std::uint64_t finish();
    std::uint64_t written() const { return plain_; }

private:
    std::FILE* f_ = nullptr;
    void* ctx_ = nullptr;
    std::vector<std::uint8_t> buf_;
    std::uint64_t plain_ = 0;
    std::uint64_t packed_ = 0;
};

// A deterministic stream of packets of mixed types, sizes, prefix lengths and header forms,
// about `bytes` long in total, for throughput and memory measurements. Calls sink with pieces
// of it; returns the number of packets.
std::uint64_t syntheticPackets(std::uint64_t bytes, const std::function<void(std::span<const std::uint8_t>)>& sink);

}  // namespace cv::testkit
