// The check of a version 1 journal against its version 2 twin: the input is the version 1
// journal, a NUL byte, then the version 2 journal.
#include "collector/flight/flight_v2.h"
#include "fuzz/targets/scratch_file.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    const std::string_view all = fuzz::textOf(input);
    const std::size_t split = all.find('\0');
    if (split == std::string_view::npos) return;
    static const fuzz::ScratchFolder folder;
    const std::string v1 = fuzz::writeScratch(folder, "flight-v1.jsonl", all.substr(0, split));
    const std::string v2 = fuzz::writeScratch(folder, "flight-v2.jsonl", all.substr(split + 1));
    (void)flight::checkFlightV2Pair(v1, v2);
}
