// Byte sources and the end-of-input errors every reader of the probe reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace cs {

// The clean end of a source: nothing more to read.
inline constexpr cv::ErrorTag ErrEOF{"EOF"};
// A fixed-size read that got some but not all of its bytes.
inline constexpr cv::ErrorTag ErrUnexpectedEOF{"unexpected EOF"};
// A source that keeps answering with neither bytes nor an error.
inline constexpr cv::ErrorTag ErrNoProgress{"multiple Read calls return no data or error"};

inline cv::Error eofError() { return cv::Error(ErrEOF); }
inline cv::Error unexpectedEOFError() { return cv::Error(ErrUnexpectedEOF); }

// A forward-only source of bytes. Read fills at most dst.size() bytes and returns how many;
// it returns the ErrEOF error once nothing is left. A read may return 0 bytes without error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) = 0;
};

// A byte source that can also be closed; closing releases what it holds.
class ClosableSource : public ByteSource {
public:
    virtual cv::Status Close() = 0;
};

// Reads exactly dst.size() bytes. Nothing read at the end gives ErrEOF; part of them gives
// ErrUnexpectedEOF; any other failure passes through unchanged.
cv::Status ReadFull(ByteSource& src, std::span<std::uint8_t> dst);

// Reads the source to its end into out (appending).
cv::Status ReadAll(ByteSource& src, std::vector<std::uint8_t>& out);

// Formatting helpers for messages: %q (Go-style quoted text), %02x and %x.
std::string quoteText(std::string_view text);
std::string hex02(std::uint8_t byte);

}  // namespace cs
