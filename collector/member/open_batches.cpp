#include "collector/member/open_batches.h"

#include <algorithm>

namespace cv::member {

std::optional<std::vector<std::string>> openBatches::take(const std::vector<std::string>& names) {
    if (done_) return std::nullopt;
    if (!taken_ && names.size() <= batch_) {
        done_ = true;  // a short history is read whole from the first tick on
        return std::nullopt;
    }
    taken_ = true;
    const auto from = through_.empty() ? names.begin() : std::upper_bound(names.begin(), names.end(), through_);
    if (static_cast<std::size_t>(names.end() - from) <= batch_) {
        reachesEnd_ = true;
        return std::nullopt;
    }
    reachesEnd_ = false;
    const auto to = from + static_cast<std::ptrdiff_t>(batch_);
    last_ = *std::prev(to);
    std::vector<std::string> chosen(names.begin(), to);
    for (const std::string& name : recorded_) {
        if (name > last_ && std::binary_search(to, names.end(), name)) chosen.push_back(name);
    }
    return chosen;
}

void openBatches::recorded(const std::string& name) {
    if (done_) return;
    const auto at = std::lower_bound(recorded_.begin(), recorded_.end(), name);
    if (at == recorded_.end() || *at != name) recorded_.insert(at, name);
}

void openBatches::endTick() {
    // Without its flight scan a batch is given to at most this many ticks (a minute of them).
    constexpr int kTicksPerBatch = 12;
    if (done_ || !taken_) return;
    if (!scanned_ && ++ticks_ < kTicksPerBatch) return;
    if (reachesEnd_) {
        done_ = true;
        recorded_ = std::vector<std::string>();
    } else {
        through_ = last_;
    }
    scanned_ = false;
    ticks_ = 0;
}

}  // namespace cv::member
