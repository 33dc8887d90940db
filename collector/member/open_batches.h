// The open battles a tick reads while a long history is first looked at in this run. A start
// without the indexes (or with battles the indexes did not cover) finds every battle open until
// the flight scan has closed or settled it; reading them all in one tick would make that tick,
// and the memory it holds (the battles read back, their files remembered for the tick's other
// steps until they close), grow with the history. Instead each tick takes the next batch in name
// order, besides every battle an earlier batch left open and every battle recorded in this run,
// and the flight scan runs on each such tick, so that the batch closes or settles before the
// next one is read. Once the last batch has had its flight scan every open battle is read every
// tick, as usual.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cv::member {

// Open battles read by one tick of the first pass, besides those an earlier batch left open.
inline constexpr std::size_t kOpenBatch = 2000;

class openBatches {
public:
    explicit openBatches(std::size_t batch = kOpenBatch) : batch_(batch) {}
    // Of the open battles' record names (sorted, once each), those this tick reads, in order;
    // none when it reads them all (the pass is over, or there are no more than a batch).
    std::optional<std::vector<std::string>> take(const std::vector<std::string>& names);
    // A battle recorded in this run: read from now on, whatever its place in name order.
    void recorded(const std::string& name);
    // The flight scan of this tick has run over the tick's batch.
    void flightScanned() { scanned_ = true; }
    // A batch is being read, so the flight scan is due on every tick.
    bool scanning() const { return !done_ && taken_; }
    // At a tick's end: the next tick takes the next batch once this one has had its flight
    // scan, or has been given to enough ticks (a tick that delivers leaves the scan for later).
    void endTick();
    bool done() const { return done_; }

private:
    std::size_t batch_ = kOpenBatch;
    std::string through_;  // the last name of the batches given up to now; empty: none yet
    std::string last_;     // the last name of the batch given now
    bool reachesEnd_ = false;
    bool taken_ = false;
    bool scanned_ = false;
    bool done_ = false;
    int ticks_ = 0;
    std::vector<std::string> recorded_;  // sorted
};

}  // namespace cv::member
