/*
 * Decodes compressed data in two ways: as streams that pull input on demand, and as whole zstd
 * buffers decoded in one pass. Both streams take the same path: Read drains the output buffer
 * first and calls fill() only when it is empty, and fill() feeds input chunks to the library until
 * output appears or the data ends. A failure in fill() is stored and repeated by later reads. Each
 * stream owns its source and its decoder state. ZstdDecoder instead sizes the output before
 * decoding and reuses one context between calls.
 */
#include "creditscan/wrpl/decompress.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace cs::wrpl {

namespace {

constexpr std::size_t kInputChunk = 128 * 1024;
// Also the floor of DecodeInto's first guess when the decoded size is unknown, before the limit
// caps it.
constexpr std::size_t kOutputChunk = 128 * 1024;

cv::Error zstdError(std::size_t code) { return cv::Error(std::string("zstd: ") + ZSTD_getErrorName(code)); }

// Output already decoded and not yet handed out, shared by both stream kinds.
struct OutputBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kOutputChunk);
    std::size_t begin = 0;
    std::size_t end = 0;

    bool empty() const { return begin == end; }
    // Hands out at most what is buffered, so short reads are normal: with 10 bytes left, a 4-byte
    // dst takes 4 and leaves 6 for the next call.
    std::size_t take(std::span<std::uint8_t> dst) {
        std::size_t n = std::min(dst.size(), end - begin);
        std::memcpy(dst.data(), bytes.data() + begin, n);
        begin += n;
        return n;
    }
};

// Decodes concatenated frames as one run of bytes: the end of a frame does not end the stream,
// only the end of the source does.
class ZstdStream : public ClosableSource {
public:
    ZstdStream(std::unique_ptr<ByteSource> src, ZSTD_DStream* ds) : src_(std::move(src)), ds_(ds), in_(kInputChunk) {}
    ~ZstdStream() override { ZSTD_freeDStream(ds_); }

    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        // Answered before anything else, so that an empty request neither starts decoding nor
        // looks like the end of input.
        if (dst.empty()) return std::size_t{0};
        // Buffered bytes come before the stored error and the closed check, so output decoded
        // before Close can still be read.
        if (!out_.empty()) return out_.take(dst);
        if (failed_) return *failed_;
        if (!ds_) return cv::Error("read: stream already closed");
        CV_TRY(fill());
        // fill() succeeding without output means a clean end. Further reads come back here,
        // because srcDone_ and lastRet_ no longer change.
        if (out_.empty()) return eofError();
        return out_.take(dst);
    }

    cv::Status Close() override {
        ZSTD_freeDStream(ds_);
        // The null pointer marks the stream as closed for Read and keeps the destructor from
        // freeing the decoder twice; zstd accepts null when freeing.
        ds_ = nullptr;
        return cv::okStatus();
    }

private:
    // Decodes until some output is ready or the stream has ended.
    cv::Status fill() {
        out_.begin = out_.end = 0;
        for (;;) {
            // The source is asked again only once the current chunk is used up, since a new read
            // overwrites in_ from its start.
            if (inPos_ == inLen_ && !srcDone_) {
                auto n = src_->Read(in_);
                if (!n.ok()) {
                    if (!n.error().is(ErrEOF)) return fail(n.error());
                    srcDone_ = true;
                } else {
                    inPos_ = 0;
                    inLen_ = *n;
                }
            }
            // Running out of input is not enough to stop: while flushPending_ is set, the decoder
            // may still hold output and is called again with no new input.
            if (inPos_ == inLen_ && srcDone_ && !flushPending_) {
                // A clean end needs at least one frame and no frame left unfinished.
                if (lastRet_ != 0 || !sawFrame_) return fail(unexpectedEOFError());
                return cv::okStatus();
            }
            ZSTD_inBuffer in{in_.data(), inLen_, inPos_};
            ZSTD_outBuffer out{out_.bytes.data(), out_.bytes.size(), 0};
            // Returns 0 when a frame is fully decoded and flushed; any other value that is not an
            // error means the frame needs more calls.
            const std::size_t ret = ZSTD_decompressStream(ds_, &out, &in);
            if (ZSTD_isError(ret)) return fail(zstdError(ret));
            inPos_ = in.pos;
            lastRet_ = ret;
            if (ret == 0) sawFrame_ = true;
            // A full output buffer may leave decoded bytes inside the decoder, unless the frame
            // is finished (which zstd reports only once everything is flushed).
            flushPending_ = out.pos == out.size && ret != 0;
            out_.end = out.pos;
            // Input such as a frame header can be consumed without yielding output, in which case
            // the loop goes on; returning then would look like the end to Read.
            if (out.pos > 0) return cv::okStatus();
        }
    }

    cv::Status fail(cv::Error e) {
        failed_ = e;
        return e;
    }

    std::unique_ptr<ByteSource> src_;
    ZSTD_DStream* ds_;
    std::vector<std::uint8_t> in_;
    // The unread input is in_[inPos_, inLen_).
    std::size_t inPos_ = 0;
    std::size_t inLen_ = 0;
    bool srcDone_ = false;
    // Nonzero means a frame is still unfinished, so a source without any bytes does not count as a
    // clean end.
    std::size_t lastRet_ = 1;
    bool sawFrame_ = false;
    bool flushPending_ = false;
    std::optional<cv::Error> failed_;
    OutputBuffer out_;
};

// Decodes a single zlib stream and stops at its trailer. Input is pulled in chunks, so the source
// may already have been read beyond that point.
class ZlibStream : public ClosableSource {
public:
    explicit ZlibStream(std::unique_ptr<ByteSource> src) : src_(std::move(src)), in_(kInputChunk) {}
    ~ZlibStream() override {
        if (open_) inflateEnd(&zs_);
    }

    // Must succeed before the first Read, which refuses to work while open_ is false.
    cv::Status init(const std::uint8_t header[2]) {
        // Zeroed allocator fields make zlib use its default allocation functions.
        std::memset(&zs_, 0, sizeof zs_);
        if (inflateInit(&zs_) != Z_OK) return cv::Error("zlib: cannot allocate decoder");
        open_ = true;
        // The header was already read and checked; the decoder sees it again.
        in_[0] = header[0];
        in_[1] = header[1];
        inLen_ = 2;
        return cv::okStatus();
    }

    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        if (dst.empty()) return std::size_t{0};
        if (!out_.empty()) return out_.take(dst);
        if (failed_) return *failed_;
        if (!open_) return cv::Error("read: stream already closed");
        // Checked after the buffered output, because the last bytes and the end mark can come from
        // the same inflate call.
        if (ended_) return eofError();
        CV_TRY(fill());
        if (out_.empty()) return eofError();
        return out_.take(dst);
    }

    cv::Status Close() override {
        if (open_) inflateEnd(&zs_);
        open_ = false;
        return cv::okStatus();
    }

private:
    cv::Status fill() {
        out_.begin = out_.end = 0;
        while (out_.end == 0 && !ended_) {
            if (inPos_ == inLen_) {
                auto n = src_->Read(std::span<std::uint8_t>(in_));
                if (!n.ok()) {
                    // Only Z_STREAM_END finishes the data, so a source that ends earlier is cut
                    // short, even if just the trailer is missing.
                    if (n.error().is(ErrEOF)) return fail(unexpectedEOFError());
                    return fail(n.error());
                }
                inPos_ = 0;
                inLen_ = *n;
                if (inLen_ == 0) continue;
            }
            zs_.next_in = in_.data() + inPos_;
            zs_.avail_in = static_cast<uInt>(inLen_ - inPos_);
            zs_.next_out = out_.bytes.data();
            zs_.avail_out = static_cast<uInt>(out_.bytes.size());
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            // zlib counts down what is left: with inLen_ at 100 and avail_in at 30 after the call,
            // inPos_ becomes 70.
            inPos_ = inLen_ - zs_.avail_in;
            out_.end = out_.bytes.size() - zs_.avail_out;
            // zlib reports this only after the checksum in the trailer has matched.
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_NEED_DICT) {
                return fail(cv::Error("zlib: invalid dictionary"));
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return fail(cv::Error(std::string("zlib: ") + (zs_.msg ? zs_.msg : "corrupt input")));
            }
        }
        return cv::okStatus();
    }

    cv::Status fail(cv::Error e) {
        failed_ = e;
        return e;
    }

    std::unique_ptr<ByteSource> src_;
    z_stream zs_{};
    bool open_ = false;
    bool ended_ = false;
    std::vector<std::uint8_t> in_;
    std::size_t inPos_ = 0;
    std::size_t inLen_ = 0;
    std::optional<cv::Error> failed_;
    OutputBuffer out_;
};

}  // namespace

ZstdDecoder::~ZstdDecoder() {
    if (ctx_) ZSTD_freeDCtx(ctx_);
}

// The source object gives up its context, so exactly one destructor frees it; it must not decode
// afterwards.
ZstdDecoder::ZstdDecoder(ZstdDecoder&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

cv::Result<ZstdDecoder> ZstdDecoder::Make() {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) return cv::Error("zstd: cannot allocate decoder");
    return ZstdDecoder(ctx);
}

cv::Result<std::vector<std::uint8_t>> ZstdDecoder::DecodeAll(std::span<const std::uint8_t> in, std::size_t maxOutput) {
    std::vector<std::uint8_t> out;
    auto used = DecodeInto(in, maxOutput, out);
    if (!used.ok()) return used.error();
    // DecodeInto may leave out longer than the result, so the surplus is cut off here.
    out.resize(*used);
    return out;
}

cv::Result<std::size_t> ZstdDecoder::DecodeInto(std::span<const std::uint8_t> in, std::size_t maxOutput,
                                                std::vector<std::uint8_t>& out) {
    const auto tooLarge = [&] {
        return cv::Error("zstd: decompressed size exceeds the limit of " + std::to_string(maxOutput) + " bytes");
    };
    if (in.empty()) return std::size_t{0};
    // Decoded in one pass into a buffer that holds the whole result, so that the decoder keeps
    // no window of its own: a frame may declare a window of up to 128 MiB even for a few bytes
    // of content. The buffer is the frames' declared total when every frame declares its size.
    // Otherwise a first guess is doubled and the input decoded again until the result fits, up
    // to the limit and one byte more, which tells an oversized document from one that fits.
    unsigned long long declared = 0;
    bool known = true;
    std::size_t broken = in.size();  // where the first frame that cannot be delimited starts
    for (std::size_t pos = 0; pos < in.size();) {
        // Walks from frame to frame by compressed size, without decoding anything.
        const std::size_t frame = ZSTD_findFrameCompressedSize(in.data() + pos, in.size() - pos);
        if (ZSTD_isError(frame)) {
            broken = pos;
            known = false;
            break;
        }
        const unsigned long long size = ZSTD_getFrameContentSize(in.data() + pos, in.size() - pos);
        // The walk goes on after a frame of unknown size, so later declared sizes are still held
        // against the limit and a broken frame is still located.
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
            known = false;
        } else {
            // declared never exceeds maxOutput, so the subtraction cannot wrap, while declared +
            // size could. With a limit of 100 and 60 declared, a frame of 50 fails because 50 >
            // 40.
            if (size > maxOutput - declared) return tooLarge();
            declared += size;
        }
        pos += frame;
    }
    const std::size_t most = maxOutput + 1;
    // For unknown sizes, 10,000 input bytes start at 131,072 and 100,000 at 400,000, unless the
    // limit is lower.
    std::size_t capacity = known ? static_cast<std::size_t>(declared)
                                 : std::min(most, std::max<std::size_t>(kOutputChunk, 4 * in.size()));
    std::size_t ret = 0;
    for (;;) {
        // out may be larger from an earlier call, so the decoder is given capacity rather than
        // out.size(); otherwise the limit would depend on past calls.
        if (out.size() < capacity) out.resize(capacity);
        ret = ZSTD_decompressDCtx(ctx_, out.data(), capacity, in.data(), in.size());
        // Only a buffer that proved too small is worth a retry, and only if its size was a guess
        // and can still grow.
        if (known || !ZSTD_isError(ret) || ZSTD_getErrorCode(ret) != ZSTD_error_dstSize_tooSmall || capacity == most) {
            break;
        }
        // Comparing with half avoids overflow in the doubling. With most at 300,001, the capacity
        // goes 131,072, 262,144, 300,001.
        capacity = capacity > most / 2 ? most : 2 * capacity;
    }
    if (ZSTD_isError(ret)) {
        const ZSTD_ErrorCode code = ZSTD_getErrorCode(ret);
        if (code == ZSTD_error_dstSize_tooSmall && !known) return tooLarge();
        if (code == ZSTD_error_srcSize_wrong) {
            // Four bytes that start no frame are not a frame cut short.
            const auto rest = in.subspan(broken);
            if (rest.size() >= 4) {
                const std::uint32_t magic = std::uint32_t{rest[0]} | std::uint32_t{rest[1]} << 8 |
                                            std::uint32_t{rest[2]} << 16 | std::uint32_t{rest[3]} << 24;
                // Skippable frames have sixteen magic numbers that differ in the low four bits,
                // which the mask removes.
                if (magic != ZSTD_MAGICNUMBER && (magic & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START) {
                    return cv::Error(std::string("zstd: ") + ZSTD_getErrorString(ZSTD_error_prefix_unknown));
                }
            }
            return unexpectedEOFError();
        }
        return zstdError(ret);
    }
    // A guessed buffer has room for one byte over the limit, so a result of maxOutput + 1 bytes
    // decodes without error and is refused here.
    if (ret > maxOutput) return tooLarge();
    return ret;
}

cv::Result<std::size_t> LimitedSource::Read(std::span<std::uint8_t> dst) {
    // src is not touched once the limit is reached, so the bytes behind it stay there for the next
    // reader.
    if (left_ == 0) return eofError();
    if (dst.size() > left_) dst = dst.first(static_cast<std::size_t>(left_));
    auto n = src_.Read(dst);
    // Counts the bytes delivered, not those requested; a failed read leaves the allowance as it
    // was.
    if (n.ok()) left_ -= *n;
    return n;
}

cv::Result<std::unique_ptr<ClosableSource>> NewZstdStream(std::unique_ptr<ByteSource> src) {
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (!ds) return cv::Error("zstd: cannot allocate decoder");
    const std::size_t rc = ZSTD_initDStream(ds);
    if (ZSTD_isError(rc)) {
        // No stream owns ds yet, so it has to be freed by hand on this path.
        ZSTD_freeDStream(ds);
        return zstdError(rc);
    }
    return std::unique_ptr<ClosableSource>(new ZstdStream(std::move(src), ds));
}

cv::Result<std::unique_ptr<ClosableSource>> NewZlibStream(std::unique_ptr<ByteSource> src) {
    std::uint8_t header[2];
    // An empty source gives ErrEOF here and a single byte ErrUnexpectedEOF.
    CV_TRY(ReadFull(*src, header));
    // RFC 1950: deflate with a window of at most 32 KiB, header check bits, no preset dictionary.
    if ((header[0] & 0x0F) != 8 || (header[0] >> 4) > 7 || ((header[0] << 8) | header[1]) % 31 != 0) {
        return cv::Error("zlib: invalid header");
    }
    if (header[1] & 0x20) return cv::Error("zlib: invalid dictionary");
    auto stream = std::make_unique<ZlibStream>(std::move(src));
    CV_TRY(stream->init(header));
    return std::unique_ptr<ClosableSource>(std::move(stream));
}

}  // namespace cs::wrpl
