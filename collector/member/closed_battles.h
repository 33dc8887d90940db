// The battles of one tracking scope whose whole evidence chain is closed: the battle record and
// every companion kind have a receipt that was read back and found to accept exactly the bytes
// stored. Nothing of such a battle can be due again, so the worker's ticks pass over it without
// looking at its files.
//
// Derived data only: "closed-battles-v1.json" in the scope folder is rewritten whole (temporary
// file, flush, rename, folder flush) after the receipts it names are durable, and is read only
// when every battle it names still has its record and its receipts in the folders' listings.
// Deleting it, or finding it torn, costs one full check of the history, nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "collector/member/index_entries.h"
#include "collector/member/settled_battles.h"

namespace cv::member {

inline constexpr std::string_view kClosedBattlesFile = "closed-battles-v1.json";

// The receipt kinds that close a battle come from the evidence table (closingKinds in
// evidence_kind.h): a kind the set does not know could not hold a battle open until its receipt
// exists. At most this many.
inline constexpr std::size_t kClosingKindsLimit = 32;

// Reads an index's bytes piece by piece, in exactly the form closedBattles::json() writes, so
// that a long index is neither held whole nor parsed into a tree: about 160 bytes a battle on
// disk become 72 in memory. Any other form, equal JSON among it, is refused like a torn file.
class closedIndexDecoder {
public:
    // `size`: the bytes to come, so that the battles are held without slack.
    explicit closedIndexDecoder(std::uint64_t size = 0);
    void feed(std::string_view piece);
    // The battles in order; an error for anything not of the form.
    Result<std::vector<closedBattle>> finish();

private:
    fixedEntryDecoder decoder_;
    std::vector<closedBattle> read_;
};

class closedBattles {
public:
    // No closing kinds: nothing closes. More than kClosingKindsLimit: nothing closes either.
    closedBattles() = default;
    explicit closedBattles(std::vector<std::string> closingKinds);
    const std::vector<std::string>& closingKinds() const { return kinds_; }

    // Whether the battle of this tracking file is passed over: closed, or settled.
    bool closed(std::string_view recordName) const;
    // Whether a closed or settled battle has this session (16 hex digits).
    bool holdsSession(std::string_view session) const;
    // One receipt kind of an open battle was found accepted; true when that closed the battle.
    bool mark(std::string_view recordName, std::string_view resultsDigest, std::string_view kind);
    // Battles closed since the last takeNew(), once each.
    std::vector<closedBattle> takeNew();
    // Whether the closed battles changed since saved().
    bool changed() const { return changed_; }
    // The closed battles, settled ones left out.
    std::size_t size() const { return sorted_.size() + fresh_.size(); }

    // Whether any battle is passed over, closed or settled.
    bool passesOver() const { return size() > 0 || settled_.size() > 0; }

    // Settles an open battle whose closing kinds were all found accepted in this run but those in
    // `waiting` (kinds held for good, with those that wait on them; never the battle record or
    // the lineup), with the digest of its verdict's inputs; false when it may not settle.
    bool settle(std::string_view recordName, std::string_view resultsDigest, std::uint64_t inputs,
                const std::vector<std::string_view>& waiting);
    settledBattles& settled() { return settled_; }
    const settledBattles& settled() const { return settled_; }
    // The settled index's first bytes for this set's closing kinds; empty: nothing settles.
    const std::string& settledHead() const { return settledHead_; }

    // The index's bytes: every closed battle, in order.
    std::string json() const;
    // The same bytes given in pieces, for a writer that does not hold them whole.
    Status eachJsonPiece(const std::function<Status(std::string_view piece)>& write) const;
    void saved() { changed_ = false; }
    // Replaces the set with the battles of an index file, keeping the closing kinds; errors for
    // anything not of its form.
    Status decode(std::string_view bytes);
    // The same with battles a decoder gave; errors unless they are in order, once each.
    Status adopt(std::vector<closedBattle> battles);
    // Every closed battle, in order, once each.
    std::vector<closedBattle> all() const;
    // Calls `visit` with every closed battle, in order, without a copy of the set.
    void each(const std::function<void(const closedBattle&)>& visit) const;

private:
    std::vector<std::string> kinds_;
    // Read from the index, never grown: merging a few new battles into a long history would
    // hold it twice for a moment.
    std::vector<closedBattle> sorted_;
    std::vector<closedBattle> fresh_;  // closed in this run, sorted
    std::vector<closedBattle> new_;    // not yet given by takeNew
    struct open {
        std::string results;
        std::uint32_t kinds = 0;  // bit i: kinds_[i] found accepted
    };
    std::map<std::string, open, std::less<>> progress_;  // by record name
    bool changed_ = false;
    settledBattles settled_;
    std::string settledHead_;
};

}  // namespace cv::member
