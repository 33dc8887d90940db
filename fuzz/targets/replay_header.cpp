// The collector's reader of a replay's fixed header.
#include "base/json_strict.h"
#include "collector/replay/header.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<replay::Header> header = replay::parse(input);
    if (!header.ok()) return;
    // Only the first 912 bytes count.
    Result<replay::Header> prefix = replay::parse(input.first(replay::kHeaderBytes));
    fuzz::check(prefix.ok() && *prefix == *header, "a header reads the same from its 912-byte prefix");
    Result<Json> json = parseStrictJson(replay::headerJson(*header), 1 << 20);
    fuzz::check(json.ok() && json->is_object(), "headerJson is one JSON object");
}
