/*
 * Keeps a vector of name digests sorted by digest, with the time of the last look at each, so that
 * a lookup is a binary search. A scan calls begin(), then recent() or looked() for its names, then
 * finish(). Until finish() the sorted vector keeps its order and length, because named_ marks its
 * entries by index; new names wait in added_ and are merged in at the end.
 */
#include "collector/replay/stale_replays.h"

#include <algorithm>
#include <functional>

namespace cv::replay {

namespace {

std::uint64_t digestOfName(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

void staleReplays::begin() {
    // A scan that stopped before finish() leaves sorted_ whole, since stale marks and pending
    // names are reset here.
    named_.assign(sorted_.size(), false);
    added_.clear();
}

std::size_t staleReplays::position(std::uint64_t name) const {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                               [](const look& l, std::uint64_t n) { return l.name < n; });
    return at != sorted_.end() && at->name == name ? static_cast<std::size_t>(at - sorted_.begin()) : sorted_.size();
}

bool staleReplays::recent(std::string_view name, Nanos now, Nanos recheck) {
    const std::size_t at = position(digestOfName(name));
    if (at == sorted_.size()) return false;
    const Nanos lookedAt = sorted_[at].lookedAt;
    if (now < lookedAt || now - lookedAt >= recheck) return false;  // due: the scan looks at it
    // Without this mark finish() would drop the entry, as the scan passes over the name and does
    // not call looked() for it.
    named_[at] = true;
    return true;
}

void staleReplays::looked(std::string_view name, Nanos now, Nanos firstLook) {
    const std::uint64_t digest = digestOfName(name);
    const std::size_t at = position(digest);
    if (at == sorted_.size()) {
        added_.push_back(look{digest, firstLook});
        return;
    }
    sorted_[at].lookedAt = now;
    named_[at] = true;
}

void staleReplays::finish() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        // Packs the named entries to the front in place, which keeps them sorted.
        if (named_[i]) sorted_[kept++] = sorted_[i];
    }
    sorted_.resize(kept);
    if (!added_.empty()) {
        const auto byName = [](const look& a, const look& b) { return a.name < b.name; };
        std::sort(added_.begin(), added_.end(), byName);
        sorted_.insert(sorted_.end(), added_.begin(), added_.end());
        std::inplace_merge(sorted_.begin(), sorted_.end() - static_cast<std::ptrdiff_t>(added_.size()), sorted_.end(),
                           byName);
        // Two new names with one digest are remembered as one.
        sorted_.erase(
            std::unique(sorted_.begin(), sorted_.end(), [](const look& a, const look& b) { return a.name == b.name; }),
            sorted_.end());
    }
    // The room of many replays that went is given back.
    if (sorted_.capacity() > sorted_.size() + sorted_.size() / 4 + 16) sorted_.shrink_to_fit();
    // Assigning a new vector gives the buffer back, where clear() would hold on to it.
    added_ = std::vector<look>();
    named_.assign(sorted_.size(), false);
}

}  // namespace cv::replay
