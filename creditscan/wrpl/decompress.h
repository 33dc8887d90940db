// Decoders for the packet stream (zstd or zlib, decompressed as it is read) and for whole
// zstd-compressed documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/danet/io.h"

struct ZSTD_DCtx_s;

namespace cs::wrpl {

// A reusable zstd decompression context for whole buffers.
class ZstdDecoder {
public:
    ~ZstdDecoder();
    ZstdDecoder(ZstdDecoder&& other) noexcept;
    ZstdDecoder& operator=(ZstdDecoder&&) = delete;
    ZstdDecoder(const ZstdDecoder&) = delete;

    static cv::Result<ZstdDecoder> Make();

    // Decodes every frame of `in`; fails when the output would exceed maxOutput bytes.
    cv::Result<std::vector<std::uint8_t>> DecodeAll(std::span<const std::uint8_t> in, std::size_t maxOutput);
    // The same into out, whose storage is kept from call to call; returns the decoded length.
    // out may be longer than that (the room a frame without a content size needs).
    cv::Result<std::size_t> DecodeInto(std::span<const std::uint8_t> in, std::size_t maxOutput,
                                       std::vector<std::uint8_t>& out);

private:
    explicit ZstdDecoder(ZSTD_DCtx_s* ctx) : ctx_(ctx) {}
    ZSTD_DCtx_s* ctx_;
};

// Reads at most `limit` bytes of `src`, then reports the end of input.
class LimitedSource : public ByteSource {
public:
    LimitedSource(ByteSource& src, std::uint64_t limit) : src_(src), left_(limit) {}
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override;

private:
    ByteSource& src_;
    std::uint64_t left_;
};

// Streams decoding `src` as they are read; whatever src reads from must outlive them. A zstd
// stream that ends inside a frame, or before any complete frame, reports "unexpected EOF".
cv::Result<std::unique_ptr<ClosableSource>> NewZstdStream(std::unique_ptr<ByteSource> src);
// Reads and checks the 2-byte zlib header at once; the stream ends with its own trailer.
cv::Result<std::unique_ptr<ClosableSource>> NewZlibStream(std::unique_ptr<ByteSource> src);

// A source that forwards to another it does not own.
class BorrowedSource : public ByteSource {
public:
    explicit BorrowedSource(ByteSource& src) : src_(src) {}
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override { return src_.Read(dst); }

private:
    ByteSource& src_;
};

}  // namespace cs::wrpl
