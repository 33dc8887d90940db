// The stored-record targets: a record file's bytes read the way readRecord reads them (size bound,
// one JSON value, strict decoding, trailing data refused); a record that reads must write back to
// bytes that read as the same record.
#pragma once

#include "collector/platform/record_file.h"
#include "fuzz/harness/harness.h"

namespace cv::fuzz {

// The record read from the input, or nothing.
template <class T, class Decode>
std::optional<T> recordOf(std::span<const std::uint8_t> input, Decode decode) {
    if (input.size() > kRecordFileLimit) return std::nullopt;  // readRecordBytes refuses these
    T record;
    if (!decodeRecord(textOf(input), record, decode).ok()) return std::nullopt;
    return record;
}

// Writing a record read from the input and reading it again gives the same record and the same
// bytes: the checks that compare a rebuilt record with a stored one depend on it.
template <class T, class Decode, class Encode>
void checkRoundTrip(const T& record, Decode decode, Encode encode) {
    const std::string bytes = encode(record);
    T back;
    check(decodeRecord(std::string_view(bytes), back, decode).ok(), "written record reads back");
    check(back == record, "written record reads back unchanged");
    check(encode(back) == bytes, "written bytes are stable");
}

}  // namespace cv::fuzz
