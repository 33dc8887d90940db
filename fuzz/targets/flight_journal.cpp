// A flight tick journal read back into flight segments. The first input byte picks version 1 or
// version 2; the rest is the journal file.
#include "collector/flight/flight_v2.h"
#include "fuzz/targets/scratch_file.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    static const fuzz::ScratchFolder folder;
    const std::string path = fuzz::writeScratch(folder, "journal.jsonl", fuzz::textOf(input.subspan(1)));
    (void)flight::readFlightSegmentsVersion(path, (input[0] & 1) != 0);
}
