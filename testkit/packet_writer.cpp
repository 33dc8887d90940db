#include "testkit/packet_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdlib>

namespace cv::testkit {

std::vector<std::uint8_t> sizePrefix(std::uint32_t size, int length, std::uint8_t nibble) {
    if (length == 0) {
        length = size < 64 ? 1 : size < 16384 ? 2 : size < (1u << 21) ? 3 : size < (1u << 28) ? 4 : 5;
    }
    const auto b = [](std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    switch (length) {
        case 1:
            if (size >= 64) std::abort();
            return {b(0x80 + size)};
        case 2:
            if (size >= 16384) std::abort();
            return {b(0x40 + (size >> 8)), b(size)};
        case 3:
            if (size >= (1u << 21)) std::abort();
            return {b(0x20 + (size >> 16)), b(size >> 8), b(size)};
        case 4:
            if (size >= (1u << 28)) std::abort();
            return {b(0x10 + (size >> 24)), b(size >> 16), b(size >> 8), b(size)};
        case 5:
            if (nibble > 0x0F) std::abort();
            return {nibble, b(size), b(size >> 8), b(size >> 16), b(size >> 24)};
        default: std::abort();
    }
}

std::vector<std::uint8_t> encodePacket(const PacketPlan& p) {
    // Bit 4 is set below to say that there is no time stamp, so a type that already uses it would
    // be ambiguous.
    if (p.type & 0x10) std::abort();
    // The size counts header bytes, stamp and payload but not the prefix: 10 payload bytes with a
    // stamp give 2 + 4 + 10 = 16, so the shortest prefix is 0x90.
    const std::size_t size = 2 + (p.time ? 4 : 0) + p.payload.size();
    std::vector<std::uint8_t> out = sizePrefix(static_cast<std::uint32_t>(size), p.prefixLength);
    out.push_back(p.time ? p.type : static_cast<std::uint8_t>(p.type | 0x10));
    out.push_back(p.secondByte);
    if (p.time) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(*p.time >> (8 * i)));
    }
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}

PacketStreamWriter& PacketStreamWriter::packet(const PacketPlan& p) {
    auto enc = encodePacket(p);
    out_.insert(out_.end(), enc.begin(), enc.end());
    return *this;
}

PacketStreamWriter& PacketStreamWriter::packet(std::uint8_t type, std::optional<std::uint32_t> time,
                                               std::vector<std::uint8_t> payload) {
    PacketPlan p;
    p.type = type;
    p.time = time;
    p.payload = std::move(payload);
    return packet(p);
}

PacketStreamWriter& PacketStreamWriter::raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<std::uint8_t> zstdCompress(std::span<const std::uint8_t> data, int level, bool recordSize, int windowLog) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    if (!ctx) std::abort();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, recordSize ? 1 : 0);
    std::size_t n = 0;
    if (windowLog != 0) {
        // Streamed, so that the encoder does not fit the window to the data it was handed.
        ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, windowLog);
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        // The flush starts the frame before its end is announced; if the first call were the
        // ending one, zstd would take this input as the whole size.
        if (ZSTD_isError(ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_flush))) std::abort();
        ZSTD_inBuffer none{nullptr, 0, 0};
        // Zero means the frame is complete, so this test catches both an error code and output
        // that did not fit.
        if (ZSTD_compressStream2(ctx, &o, &none, ZSTD_e_end) != 0) std::abort();
        n = o.pos;
    } else {
        n = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
    }
    ZSTD_freeCCtx(ctx);
    if (ZSTD_isError(n)) std::abort();
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> zlibCompress(std::span<const std::uint8_t> data, int level) {
    // len goes in as the buffer's capacity and comes back as the number of bytes written.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(len);
    if (compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) std::abort();
    out.resize(len);
    return out;
}

ZstdFileWriter::ZstdFileWriter(const std::string& path, int level, std::span<const std::uint8_t> prefix)
    : buf_(ZSTD_CStreamOutSize()) {
    f_ = std::fopen(path.c_str(), "wb");
    auto* ctx = ZSTD_createCCtx();
    if (!f_ || !ctx) std::abort();
    if (std::fwrite(prefix.data(), 1, prefix.size(), f_) != prefix.size()) std::abort();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    ctx_ = ctx;
}

// Releases what is still held but does not end the frame; only finish() does that.
ZstdFileWriter::~ZstdFileWriter() {
    if (ctx_) ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(ctx_));
    if (f_) std::fclose(f_);
}

void ZstdFileWriter::write(std::span<const std::uint8_t> data) {
    auto* ctx = static_cast<ZSTD_CCtx*>(ctx_);
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    // Runs until the input is consumed, not until output appears: the encoder may keep bytes back,
    // so out.pos can be 0.
    while (in.pos < in.size) {
        ZSTD_outBuffer out{buf_.data(), buf_.size(), 0};
        const std::size_t rc = ZSTD_compressStream2(ctx, &out, &in, ZSTD_e_continue);
        if (ZSTD_isError(rc)) std::abort();
        if (std::fwrite(buf_.data(), 1, out.pos, f_) != out.pos) std::abort();
        packed_ += out.pos;
    }
    plain_ += data.size();
}

std::uint64_t ZstdFileWriter::finish() {
    auto* ctx = static_cast<ZSTD_CCtx*>(ctx_);
    ZSTD_inBuffer in{nullptr, 0, 0};
    // Starts at 1 so that the loop runs at least once; each round empties the buffer until zstd
    // has nothing left to flush. The returned total leaves out the constructor's prefix.
    std::size_t left = 1;
    while (left != 0) {
        ZSTD_outBuffer out{buf_.data(), buf_.size(), 0};
        left = ZSTD_compressStream2(ctx, &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) std::abort();
        if (std::fwrite(buf_.data(), 1, out.pos, f_) != out.pos) std::abort();
        packed_ += out.pos;
    }
    if (std::fclose(f_) != 0) std::abort();
    // Keeps the destructor from closing the file again.
    f_ = nullptr;
    return packed_;
}

// The fixed seed makes every run produce the same stream, and it must not be zero, as the shifts
// and xors would then yield only zeros. Generation stops after the packet that reaches `bytes`, so
// the total may run over by part of a packet. With `bytes` 0 the sink is not called.
std::uint64_t syntheticPackets(std::uint64_t bytes, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Payloads are cut from a pool of compressible bytes (runs of a few repeated small values,
    // like real messages), so that generating costs little beside the compression.
    constexpr std::size_t kPool = 1 << 20;
    constexpr std::size_t kMaxPayload = 20200;
    // The extra kMaxPayload bytes let a cut start anywhere in the first kPool bytes: the longest,
    // 20199 bytes from 1048575, still ends inside.
    std::vector<std::uint8_t> pool(kPool + kMaxPayload);
    for (std::size_t i = 0; i < pool.size(); i += 8) {
        const std::uint64_t r = next();
        for (std::size_t k = 0; k < 8 && i + k < pool.size(); ++k) {
            pool[i + k] = static_cast<std::uint8_t>((r >> (k * 2)) & 0x3F);
        }
    }
    std::vector<std::uint8_t> chunk;
    // A chunk is handed over once it reaches 1 MiB, so it runs over by less than one packet and
    // stays within this reserve.
    chunk.reserve((1u << 20) + kMaxPayload + 16);
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    std::uint32_t time = 0;
    static constexpr std::uint8_t kTypes[] = {1, 2, 3, 4, 6, 6, 6, 8};
    while (total < bytes) {
        const std::uint64_t r = next();
        const std::uint8_t type = kTypes[r & 7];
        const bool stamped = (r >> 3) % 4 == 0;
        // Mostly small messages, now and then a large one.
        std::size_t len = (r >> 16) % 97;
        if ((r >> 24) % 64 == 0) len = 200 + (r >> 32) % 20000;
        const std::size_t size = 2 + (stamped ? 4 : 0) + len;
        const std::size_t before = chunk.size();
        if ((r >> 40) % 8 == 0) {
            chunk.push_back(0);  // the 5-byte form
            for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        } else if (size < 64) {
            chunk.push_back(static_cast<std::uint8_t>(0x80 + size));
        } else if (size < 16384) {
            chunk.push_back(static_cast<std::uint8_t>(0x40 + (size >> 8)));
            chunk.push_back(static_cast<std::uint8_t>(size));
        } else {
            chunk.push_back(static_cast<std::uint8_t>(0x20 + (size >> 16)));
            chunk.push_back(static_cast<std::uint8_t>(size >> 8));
            chunk.push_back(static_cast<std::uint8_t>(size));
        }
        chunk.push_back(stamped ? type : static_cast<std::uint8_t>(type | 0x10));
        chunk.push_back(0);
        if (stamped) {
            time += static_cast<std::uint32_t>((r >> 8) % 50);
            for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(time >> (8 * i)));
        }
        const std::size_t from = (r >> 44) % kPool;
        chunk.insert(chunk.end(), pool.begin() + static_cast<std::ptrdiff_t>(from),
                     pool.begin() + static_cast<std::ptrdiff_t>(from + len));
        total += chunk.size() - before;
        ++count;
        if (chunk.size() >= (1u << 20)) {
            // The span is valid only during the call, since chunk is cleared and refilled
            // afterwards.
            sink(std::span<const std::uint8_t>(chunk));
            chunk.clear();
        }
    }
    if (!chunk.empty()) sink(std::span<const std::uint8_t>(chunk));
    return count;
}

}  // namespace cv::testkit
