// The tracking ledger: one append-only folder per tracking scope, holding the scope and one
// immutable file per tracked battle, named by its session and the digest of its bytes.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_strict.h"
#include "base/result.h"
#include "base/text_match.h"
#include "collector/member/closed_battles.h"
#include "collector/member/open_batches.h"
#include "collector/member/settings.h"
#include "collector/platform/record_file.h"
#include "collector/platform/record_memo.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"
#include "collector/replay/replay.h"

namespace cv::member {

using replay::trackingSID;

inline constexpr std::string_view kScopeFile = "scope.json";
inline constexpr std::string_view kScopeFolderPrefix = "tracking-v1-";

// The unset time. Instants are nanoseconds since 1970, so 1970-01-01T00:00:00Z is an ordinary
// instant; the unset time lies before every instant a clock or a file can give.
inline constexpr Nanos kZeroTime = std::numeric_limits<Nanos>::min();

inline constexpr std::string_view kAwaitingResults = "awaiting_results";
inline constexpr std::string_view kHeldConflict = "held_conflict";

// The identity and start of one tracking scope ("scope.json"), members in this order.
struct trackScope {
    std::string Player;        // "player"
    std::string Build;         // "build"
    std::string ReplayDir;     // "replay_dir", cleaned
    std::string GameDir;       // "game_dir", cleaned
    Nanos Cutoff = kZeroTime;  // "cutoff", RFC 3339 UTC
    bool operator==(const trackScope&) const = default;
};

// A tracked battle as read back, with its state.
struct trackRow {
    replay::Candidate Candidate;
    std::string State;   // "awaiting_results" or "held_conflict"
    std::string Record;  // the tracking file's name
};

// A tracking file's name and content.
struct trackBytes {
    std::string name;
    std::string bytes;
};

// What the copies of one ledger share on the worker thread: its closed battles and, while a
// tick is open, the open battles as the tick first read them back.
struct ledgerShared {
    closedBattles closed;
    bool indexed = false;    // the closed battles are kept in the scope's index
    openBatches batches;     // the first pass over a long history's open battles
    std::string journalDir;  // the delivery journal beside the index
    int ticks = 0;           // open ledgerTick guards
    std::shared_ptr<const std::vector<trackRow>> openRows;
    // The open battles' record names as the last walk of the scope folder found them, with the
    // records recorded since, and the folder's look before that walk: while the folder looks the
    // same, no name came or went.
    struct folderWalk {
        platform::FileInfo look;
        Nanos walked = 0;  // by the system clock, when the walk began
        std::vector<std::string> open;
    };
    std::optional<folderWalk> walk;
    // How long a walk's names are trusted whatever the folder's look, by the system clock.
    Nanos walkTrusted = seconds(60);
    // The Replays folder as the tick's tracking scan found it, for the flight scan of the same tick.
    struct replayScan {
        std::string folder;
        Nanos cutoff = 0;
        Nanos now = 0;
        replay::DetailedScan scan;
        const replay::replayMemo* memo = nullptr;  // the scan's memo, for its unchanged replays
    };
    std::optional<replayScan> replays;
};

struct trackLedger {
    std::string dir;   // the scope folder
    trackScope scope;  // as read back from "scope.json"
    // Tracking files already verified, shared by the copies of this ledger (worker thread only).
    std::shared_ptr<recordMemo<replay::Candidate>> verified = std::make_shared<recordMemo<replay::Candidate>>();
    std::shared_ptr<ledgerShared> shared = std::make_shared<ledgerShared>();

    // Records a candidate once; true when a file was created.
    Result<bool> observe(const replay::Candidate& candidate) const;
    // Every tracked battle in file-name order. Stops at the first bad file.
    Result<std::vector<trackRow>> readback() const;
    // The same battles read and checked, but only those `keep` takes are held and given, in
    // file-name order: a caller that needs a few of a long history does not hold it all.
    Result<std::vector<trackRow>> readbackWhere(const std::function<bool(const trackRow&)>& keep) const;
    // For a reader that takes the battles one at a time and tells each bad file apart: every
    // tracking file name in name order, and one file read and checked (its state left empty;
    // trackStateAmong gives it).
    Result<std::vector<std::string>> recordFiles() const;
    Result<trackRow> readRecordFile(const std::string& name) const;
    // The same without the closed battles, whose files are not looked at. Within a tick the
    // first call's rows are given again until a battle is recorded.
    Result<std::vector<trackRow>> openRows() const;
    // The same rows shared with the tick instead of copied: a long history's open battles are
    // held once however many steps read them.
    Result<std::shared_ptr<const std::vector<trackRow>>> openRowsShared() const;

private:
    Result<std::vector<trackRow>> rows(bool withClosed) const;
    Result<std::vector<trackRow>> rowsOfNames(bool withClosed) const;
    // One tracking file read and checked (through the memo for a battle not closed); no state.
    Result<trackRow> readRow(const std::string& name) const;
    Result<std::vector<std::string>> recordNames(bool skipClosed) const;
    Result<std::vector<std::string>> openNames() const;
};

// One tick of the worker: the ledger's copies share one read-back until it ends.
class ledgerTick {
public:
    explicit ledgerTick(const trackLedger& ledger);
    ~ledgerTick();
    ledgerTick(const ledgerTick&) = delete;
    ledgerTick& operator=(const ledgerTick&) = delete;

private:
    std::shared_ptr<ledgerShared> shared_;
};

// Whether this tick reads a batch of the open battles, whose flight scan is then due at once;
// and, from the flight scan, that it has run over the tick's open battles.
bool readsOpenBatch(const trackLedger& ledger);
void flightScanRan(const trackLedger& ledger);

// A receipt of `kind` for the row's battle was read back and accepts what is stored; counted
// towards closing the battle when the ledger keeps a closed index.
void markAccepted(const trackLedger& ledger, const trackRow& row, std::string_view kind);

// The state of a battle among its scope's tracking file names (in name order): "held_conflict"
// when another file's name begins with the same session, readable or not.
std::string_view trackStateAmong(const std::vector<std::string>& sortedNames, std::string_view session);
// Whether the ledger keeps settled battles (settled_battles.h).
bool settlesBattles(const trackLedger& ledger);
// Settles the row's battle, whose closing kinds without a receipt are all in `waiting`, with the
// digest of its verdict's inputs; it is passed over from commitSettled() on. False when it may not.
bool settleBattle(const trackLedger& ledger, const trackRow& row, std::uint64_t inputs,
                  const std::vector<std::string_view>& waiting);
void commitSettled(const trackLedger& ledger);
// Brings back every settled battle for which `keep` is false; the ledger's reads of this tick
// then see them again.
void reviewSettled(const trackLedger& ledger, const std::function<bool(const settledBattle&)>& keep);

// The form of a tracking file name, without a pattern match: 16 and 64 lowercase hex digits.
bool trackingFileName(std::string_view name);

// "^[0-9a-f]{16}-[0-9a-f]{64}\.json$"
const WholeTextPattern& trackingFile();

std::string scopeJson(const trackScope& scope);
// Strict reading of "scope.json". A cutoff outside the instants this program can hold is an error.
Status decodeScope(const Json& value, trackScope& out);
// "tracking-v1-" + SHA-256 of the compact JSON array [player, build, replay folder, game folder].
std::string scopeFolderName(const trackScope& scope);

// Validates a candidate for tracking and gives its file name and bytes. Errors:
// "invalid participation identity", "invalid participation counters".
Result<trackBytes> trackBytesFor(std::string_view player, const replay::Candidate& candidate);

// The build and cutoff check that opens a tracking scope: the build is 2.61.0.71 or a reviewed
// 2.63.0 build, and the cutoff is set and not after now (whole seconds) plus one second.
bool trackingBuildAccepted(std::string_view build, Nanos cutoff, Nanos now);

// Opens (creating on first use) the scope folder for these arguments under `parent`. A cutoff of
// kZeroTime is refused like one in the future. Errors:
// "invalid reviewed tracking build or cutoff", "invalid tracking directory",
// "tracking scope mismatch or clock rollback", file-system and JSON errors unchanged.
Result<trackLedger> openTrackingBuild(const std::string& parent, const Settings& settings, Nanos now,
                                      std::string_view player, std::string_view build, Nanos cutoff);

}  // namespace cv::member
