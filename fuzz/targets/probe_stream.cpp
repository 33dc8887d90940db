// The probe's replay stream opener on a replay in memory: header, settings, results and the
// packet stream (zstd or zlib), which is then read to its end.
#include <array>

#include "creditscan/wrpl/replay_file.h"
#include "creditscan/wrpl/wrplRead.h"
#include "fuzz/harness/harness.h"

using namespace cv;

// The packet stream is decoded as it is read, with the decoder's default limits: a zstd frame
// may declare a window of up to 128 MiB (2^27), which the decoder then holds, however short the
// stream. That window, and the decoder's block buffers beside it, are allowed beyond the budget.
constexpr std::size_t kZstdWindowAllowance = (std::size_t{1} << 27) + (std::size_t{2} << 20);

void fuzzOne(std::span<const std::uint8_t> input) {
    cv::fuzz::allowExtra(kZstdWindowAllowance);
    cs::wrpl::MemoryReplayFile file(input);
    cs::wrpl::OpenReplayResult opened = cs::wrpl::OpenReplay(file, true, true, true);
    if (!opened.Reader) {
        fuzz::check(!opened.ok(), "no reader only on a failure");
        return;
    }
    cs::wrpl::ReplayReader& rd = *opened.Reader;
    fuzz::check(rd.Settings.size() <= input.size() && rd.Results.size() <= input.size(),
                "documents are read from the file, not made up");
    if (opened.ok() && rd.PacketStream) {
        std::array<std::uint8_t, 16384> chunk;
        for (;;) {
            cv::Result<std::size_t> n = rd.PacketStream->Read(chunk);
            if (!n.ok()) break;
        }
    }
    (void)rd.Close();
}
