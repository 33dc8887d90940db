// The entries of the scope's derived battle indexes: a battle named by its tracking record and
// results digest, held as bytes, and the frame every index is read in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// From a tracking file name ("session-digest.json") and a results digest; none when either is
// not of its form.
std::optional<closedBattle> closedBattleOf(std::string_view recordName, std::string_view resultsDigest);
std::string closedRecordName(const closedBattle& battle);
std::string closedSession(const closedBattle& battle);
std::string closedResults(const closedBattle& battle);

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
