// The entries of the scope's derived battle indexes: a battle named by its tracking record and
// results digest, held as bytes, and the frame every index is read in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cv::member {

// Largest index read back: about 170 bytes per battle.
inline constexpr std::size_t kClosedBattlesLimit = 64u << 20;

// A closed battle: its tracking record's name and its results digest (the stem of its companion
// files). Held as bytes: a long history costs 72 bytes per battle.
struct closedBattle {
    std::array<std::uint8_t, 8> session{};
    std::array<std::uint8_t, 32> record{};   // the digest in the record's file name
    std::array<std::uint8_t, 32> results{};  // the battle's results digest
    auto operator<=>(const closedBattle&) const = default;
};

// The record part alone orders and identifies a battle: the results digest follows from the record.
bool recordBefore(const closedBattle& a, const closedBattle& b);
bool sameRecord(const closedBattle& a, const closedBattle& b);

// The record part of a tracking file name ("session-digest.json"), its results digest left zero;
// none when the name is not of its form.
std::optional<closedBattle> closedRecordOf(std::string_view recordName);
// From a tracking file name and a results digest; none when either is not of its form.
std::optional<closedBattle> closedBattleOf(std::string_view recordName, std::string_view resultsDigest);
std::string closedRecordName(const closedBattle& battle);
std::string closedSession(const closedBattle& battle);
std::string closedResults(const closedBattle& battle);

// An entry of either index opens with `["<record name>","<results digest>"`: its size, writing
// it, and the battle it names (none when not of the form).
inline constexpr std::size_t kBattleEntryHead = 2 + (16 + 1 + 64 + 5) + 3 + 64 + 1;
void appendBattleEntryHead(std::string& out, const closedBattle& battle);
std::optional<closedBattle> battleOfEntryHead(std::string_view entry);

// Every index ends its battles so.
inline constexpr std::string_view kIndexTail = "]}";
// The entries of `entrySize` bytes an index of `size` bytes in the form holds after a head of
// `headSize`: what a reader reserves; none for a size no index of the form has.
std::size_t entriesIn(std::uint64_t size, std::size_t headSize, std::size_t entrySize);

// An index's bytes given in pieces of about 64 kB, so that a long history's index is never held
// whole: the head, the entries joined by ',', the tail.
class indexPieces {
public:
    indexPieces(std::string_view head, std::size_t entrySize, const std::function<Status(std::string_view)>& write);
    // One entry, written by `append` at the end of the piece; nothing once a piece failed.
    template <class Append>
    void add(const Append& append) {
        if (!status_.ok()) return;
        if (!first_) piece_ += ',';
        first_ = false;
        append(piece_);
        if (piece_.size() >= kPiece) {
            status_ = write_(piece_);
            piece_.clear();
        }
    }
    Status finish();

private:
    static constexpr std::size_t kPiece = 64u << 10;
    const std::function<Status(std::string_view)>& write_;
    std::string piece_;
    bool first_ = true;
    Status status_ = okStatus();
};

// The whole bytes of an index that `pieces` gives piece by piece.
std::string wholeIndex(const std::function<Status(const std::function<Status(std::string_view)>&)>& pieces);

// Reads `head`, then entries of exactly `entrySize` bytes separated by ',', then "]}" and
// nothing after it, piece by piece, handing each entry to `parse` (false: not of the form). The
// frame of the derived indexes.
class fixedEntryDecoder {
public:
    using entryParser = std::function<bool(std::string_view entry)>;
    fixedEntryDecoder(std::string head, std::size_t entrySize, entryParser parse);
    void feed(std::string_view piece);
    bool done() const { return stage_ == stage::done; }
    bool bad() const { return stage_ == stage::bad; }

private:
    void consume();
    enum class stage { head, first, entry, next, tail, done, bad };
    std::string head_;
    std::size_t entrySize_;
    entryParser parse_;
    stage stage_ = stage::head;
    std::string pending_;  // bytes fed but not yet consumed: less than one entry
};

}  // namespace cv::member
