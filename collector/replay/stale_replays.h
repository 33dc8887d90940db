// The replays of a Replays folder that predate the tracking cutoff, remembered by a digest of
// their name alone so that a long-time player's thousands of old replays cost a few bytes each
// and one look a minute rather than one on every scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace cv::replay {

class staleReplays {
public:
    // Begins a scan: a remembered replay the scan does not name is forgotten by finish().
    void begin();
    // Whether `name` is remembered and was looked at less than `recheck` before `now`; the scan
    // then passes over it, and it stays remembered.
    bool recent(std::string_view name, Nanos now, Nanos recheck);
    // The scan looked at `name` at `now` and found it older than the cutoff. A replay not yet
    // remembered counts as looked at `firstLook`.
    void looked(std::string_view name, Nanos now, Nanos firstLook);
    // Ends a scan: what it did not name goes, what it found comes in.
    void finish();

    std::size_t size() const { return sorted_.size() + added_.size(); }
    bool empty() const { return size() == 0; }

private:
    struct look {
        std::uint64_t name = 0;  // digest of the entry name
        Nanos lookedAt = 0;
    };
    // Where `name` is in sorted_; sorted_.size() when it is not.
    std::size_t position(std::uint64_t name) const;

    std::vector<look> sorted_;  // by name digest, once each
    std::vector<bool> named_;   // per sorted_ entry: named by the current scan; as long as sorted_
    std::vector<look> added_;   // found by the current scan, not yet in sorted_
};

}  // namespace cv::replay
