// Due times kept across looks at the wall clock ("not before now + 60 s"). When the clock is set
// back between two looks, a due time taken before the step would wait the whole step on top of
// its own length; moving every kept due time back by the step keeps each wait as long as it was
// meant to be. A step forward (sleep and resume) is real time passing: due times simply pass.
#pragma once

#include <map>
#include <optional>

#include "base/clock.h"

namespace cv {

class clockSteps {
public:
    // How far the clock went back since the previous look; 0 on the first look and when it
    // went forward or stood still.
    Nanos stepBack(Nanos now) {
        const Nanos back = last_ && *last_ > now ? *last_ - now : 0;
        last_ = now;
        return back;
    }

private:
    std::optional<Nanos> last_;
};

inline void pullIn(Nanos& due, Nanos step) { due -= step; }

template <typename Key>
void pullIn(std::map<Key, Nanos>& due, Nanos step) {
    for (auto& [key, at] : due) at -= step;
}

}  // namespace cv
