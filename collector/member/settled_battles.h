// The battles of one tracking scope that are settled: their battle record and lineup have
// accepted receipts, and the kinds still without one can no longer become due without new input
// (the flight link's verdict is final and held, and the kinds that wait on it wait for good). The
// worker's ticks and its flight scan pass over them as over closed battles. Each keeps a digest
// of what its verdict was made from (its replay as the folder shows it, the replays near its
// window, the sealed chunks that overlap it); the flight scan compares it with what it sees and
// brings back any battle whose inputs changed.
//
// Derived data only, like the closed-battle index: "settled-battles-v1.json" in the scope folder
// names the closing kinds it was made with and every settled battle; it is rewritten whole after
// the receipts it relies on are durable, and read only when the kinds are today's and every
// battle it names still has its record and receipts and no flight body. Deleting it, or finding
// it torn or outdated, costs one full check of the history.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "collector/member/index_entries.h"

namespace cv::member {

inline constexpr std::string_view kSettledBattlesFile = "settled-battles-v1.json";

// A settled battle: the closed-battle key and the digest of its verdict's inputs.
struct settledBattle {
    closedBattle battle;
    std::uint64_t inputs = 0;
    auto operator<=>(const settledBattle&) const = default;
};

// The index's first bytes for these closing kinds, up to its first battle; empty when a kind
// name is not plain (lowercase letters, digits, '-' and '_'), so that nothing settles.
std::string settledIndexHead(const std::vector<std::string>& closingKinds);

// Reads an index's bytes piece by piece, in exactly the form settledBattles writes them for the
// given head; any other form is refused like a torn file.
class settledIndexDecoder {
public:
    settledIndexDecoder(std::string head, std::uint64_t size = 0);
    void feed(std::string_view piece);
    Result<std::vector<settledBattle>> finish();

private:
    fixedEntryDecoder decoder_;
    std::vector<settledBattle> read_;
};

class settledBattles {
public:
    bool holds(const closedBattle& key) const;  // by session and record
    bool holdsSession(const std::array<std::uint8_t, 8>& session) const;
    std::size_t size() const { return sorted_.size() + added_.size(); }

    // Settles a battle; it is passed over once commit() has merged it in (the flight scan's end).
    void add(const settledBattle& battle);
    void commit();
    // Brings back every battle for which `keep` is false; the number brought back.
    std::size_t review(const std::function<bool(const settledBattle&)>& keep);
    // Whether the current flight scan's review brought this battle back (until commit() or the
    // next review).
    bool cameBack(const closedBattle& key) const;

    // Battles settled since the last takeNew(), once each.
    std::vector<closedBattle> takeNew();
    bool changed() const { return changed_; }
    void saved() { changed_ = false; }

    Status eachJsonPiece(std::string_view head, const std::function<Status(std::string_view piece)>& write) const;
    std::string json(std::string_view head) const;
    // Replaces the set; errors unless in order, once each.
    Status adopt(std::vector<settledBattle> battles);
    void each(const std::function<void(const settledBattle&)>& visit) const;

private:
    std::vector<settledBattle> sorted_;  // by record
    std::vector<settledBattle> added_;   // settled in the current flight scan, not yet merged
    std::vector<closedBattle> back_;     // brought back by the current flight scan, by record
    std::vector<closedBattle> new_;
    bool changed_ = false;
};

}  // namespace cv::member
