// The collector's reading of one finished replay file: examined, header read and checked, results
// read, examined again. The input is written to a file first; the window admits every time.
#include <limits>
#include <memory>

#include "base/sha256.h"
#include "collector/replay/replay.h"
#include "fuzz/targets/scratch_file.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    static const fuzz::ScratchFolder folder;
    const std::string path = fuzz::writeScratch(folder, "battle.wrpl", fuzz::textOf(input));
    Result<replay::Evidence> e =
        replay::readCandidate(path, std::numeric_limits<Nanos>::min(), std::numeric_limits<Nanos>::max());
    if (!e.ok()) return;
    fuzz::check(e->Size == static_cast<std::int64_t>(input.size()), "evidence size is the file's");
    fuzz::check(e->HeaderBytes.size() == replay::kHeaderBytes &&
                    std::equal(e->HeaderBytes.begin(), e->HeaderBytes.end(), input.begin()),
                "header bytes are the file's first 912");
    fuzz::check(!e->Results.empty() && e->Results.size() <= replay::kLargestResults && e->Results[0] == 1,
                "results are a FAT document of at most 2 MiB");
    fuzz::check(e->Header.ResultsOffset + e->Results.size() == input.size() &&
                    std::equal(e->Results.begin(), e->Results.end(), input.begin() + e->Header.ResultsOffset),
                "results run from their offset to the end of the file");
    fuzz::check(e->ResultsSHA == sha256Hex(e->Results), "results digest");
}
