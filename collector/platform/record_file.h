// Record files: every record the collector keeps is published once and never replaced, and read
// back strictly with a size bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "base/result.h"

namespace cv {

// Largest record file that readRecord accepts.
constexpr std::size_t kRecordFileLimit = 65536;

// Creates folder/fileName with exactly `bytes`, or fails. The bytes are written to a temporary
// ".pending-" file, flushed, and hard-linked to the final name, so a reader sees either no file
// or the whole content. An existing name is never replaced: its error has alreadyExists().
Status publishRecord(const std::string& folder, const std::string& fileName, std::string_view bytes);

// Removes the ".pending-" temporary files that publishes left behind (a removal that failed, a
// run that was killed) in `folder` and the folders below it, for a start to call before anything
// publishes there. Only regular files named exactly as publishRecord names its temporaries go;
// failures are left for the next start.
void removePublishLeftovers(const std::string& folder);

// The bytes of a record file: a regular file (not a link) of at most kRecordFileLimit bytes,
// else "invalid tracking state file". At most one byte more than the limit is read.
Result<std::string> readRecordBytes(const std::string& path);

// The single JSON value of a record file; data after it other than white space gives
// "unexpected tracking data".
Result<Json> readRecordValue(const std::string& path);
// The same for bytes already read.
Result<Json> trackValueOf(std::string_view bytes);

// Fills `target` from the single JSON value of a record's bytes. `decode(const Json&, T&) ->
// Status` refuses members that T does not declare. A syntax error or a decode error comes before
// the check for trailing data.
template <class T, class Decode>
Status decodeRecord(std::string_view bytes, T& target, Decode decode) {
    Result<FirstJsonValue> first = parseFirstJsonValue(bytes);
    if (!first.ok()) return first.error();
    Status decoded = decode(static_cast<const Json&>(first->value), target);
    if (!decoded.ok()) return decoded.error();
    if (!onlyJsonWhiteSpace(bytes.substr(first->consumed))) return Error("unexpected tracking data");
    return okStatus();
}

// decodeRecord over the bytes of the record file at `path`.
template <class T, class Decode>
Status readRecord(const std::string& path, T& target, Decode decode) {
    Result<std::string> bytes = readRecordBytes(path);
    if (!bytes.ok()) return bytes.error();
    return decodeRecord(std::string_view(*bytes), target, decode);
}

}  // namespace cv
