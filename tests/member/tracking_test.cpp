/*
 * Checks the ledger that records one player's battles for one game build and pair of folders.
 * Opening it writes a scope file into a folder named by a digest of that identity; observing a
 * battle publishes a record named by session and content digest; reading back parses the records,
 * checks them and marks sessions that have conflicting ones. The tests follow this order, often
 * planting a damaged or foreign file first to see which check refuses it. Errors are compared by
 * exact text, and the folder is inspected afterwards for anything written, changed or left behind.
 */
#include "collector/member/tracking.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "tests/replay/battle_fixture.h"

namespace cv::member::tracking_test {
namespace {

using replay::Candidate;
using testfix::instant;
using testfix::ScratchDir;

#ifdef _WIN32
// The folders carry a "." part, a doubled separator or a trailing one, and the ledger has to clean
// them before use. The JSON constants hold the cleaned form, where each backslash of the path is
// escaped once for JSON and again for C++.
const Settings kFolders{"C:\\Games\\WT\\.\\Replays\\", "C:\\Games\\\\WT"};
constexpr const char* kReplayJson = "C:\\\\Games\\\\WT\\\\Replays";
constexpr const char* kGameJson = "C:\\\\Games\\\\WT";
#else
// These folders are never created: opening a ledger is expected to work from the path text alone.
const Settings kFolders{"/games/wt/./Replays/", "/games//wt"};
constexpr const char* kReplayJson = "/games/wt/Replays";
constexpr const char* kGameJson = "/games/wt";
#endif

// Both instants have a fraction of a second on purpose. The one in kNow is cut off when the latest
// allowed cutoff is worked out; the one in kCutoff has to survive storing.
const Nanos kNow = instant("2026-03-01T12:00:00.4Z");
const Nanos kCutoff = instant("2026-03-01T10:00:00.5Z");

// Builds a record that passes the identity and counter checks, so a test can change one field and
// know what caused a refusal. Another session or score gives other bytes, hence another digest and
// file name.
Candidate candidate(std::string session = "0123456789abcdef", std::int64_t score = 450) {
    Candidate c;
    c.Payload.Session = std::move(session);
    c.Payload.Player = "Pilot";
    c.Payload.Started = "2026-03-01T11:30:00Z";
    c.Payload.Mission = "gamedata/missions/cta/planes/arcade/test_map.blk";
    c.Payload.Mode = "air_arcade";
    c.Payload.Kind = "matchmaking_candidate";
    c.Payload.Result = "win";
    c.Payload.Kills = 3;
    c.Payload.Losses = 1;
    c.Payload.Assists = 2;
    c.Payload.Score = score;
    c.Payload.SHA = std::string(64, 'c');
    c.AI = 2;
    c.Total = 5;
    return c;
}

// After a failed opening the caller gets an empty ledger and the failure is already recorded.
// Tests that expect a refusal call openTrackingBuild directly instead.
trackLedger open(const ScratchDir& dir, Nanos now = kNow, Nanos cutoff = kCutoff, std::string_view player = "Pilot") {
    Result<trackLedger> ledger = openTrackingBuild(dir.path, kFolders, now, player, "2.63.0.13", cutoff);
    EXPECT_TRUE(ledger.ok()) << ledger.error().text();
    return ledger.ok() ? *ledger : trackLedger{};
}

// The result is dereferenced without a check, so the caller must name a file that exists and can
// be read within the limit.
std::string readAll(const std::string& path) { return *platform::readFile(path, 1 << 20); }

// Keeps the order of the directory listing, which the read-back test compares with the order of
// the rows.
std::vector<std::string> trackingFiles(const trackLedger& ledger) {
    std::vector<std::string> out;
    const std::vector<std::string> names = *platform::listDir(ledger.dir);
    for (const std::string& name : names) {
        if (trackingFile().matches(name)) out.push_back(name);
    }
    return out;
}

TEST(OpenTrackingBuild, WritesTheScopeOnceUnderItsIdentity) {
    ScratchDir dir;
    const trackLedger ledger = open(dir);
    // The identity is a JSON array of player, build and the two cleaned folders. The cutoff is not
    // part of it, which is why reopening with a later cutoff finds the same folder.
    const std::string identity = std::string("[\"Pilot\",\"2.63.0.13\",\"") + kReplayJson + "\",\"" + kGameJson + "\"]";
    EXPECT_EQ(ledger.dir, dir / ("tracking-v1-" + sha256Hex(identity)));
    EXPECT_EQ(readAll(platform::joinPath(ledger.dir, "scope.json")),
              std::string("{\"player\":\"Pilot\",\"build\":\"2.63.0.13\",\"replay_dir\":\"") + kReplayJson +
                  "\",\"game_dir\":\"" + kGameJson + "\",\"cutoff\":\"2026-03-01T10:00:00.5Z\"}");
    EXPECT_EQ(ledger.scope.Cutoff, kCutoff);
    EXPECT_EQ(*platform::listDir(ledger.dir), std::vector<std::string>{"scope.json"});

    // A day later, with a later cutoff: the first cutoff stays.
    const trackLedger later = open(dir, kNow + seconds(86400), kNow + seconds(86400));
    EXPECT_EQ(later.dir, ledger.dir);
    EXPECT_EQ(later.scope.Cutoff, kCutoff);

    // The clock set back before the stored cutoff.
    Result<trackLedger> rolled =
        openTrackingBuild(dir.path, kFolders, kCutoff - seconds(2), "Pilot", "2.63.0.13", kCutoff - seconds(5));
    ASSERT_FALSE(rolled.ok());
    EXPECT_EQ(rolled.error().text(), "tracking scope mismatch or clock rollback");
}

TEST(OpenTrackingBuild, ANicknameOfOtherCaseIsAnotherScope) {
    ScratchDir dir;
    EXPECT_NE(open(dir).dir, open(dir, kNow, kCutoff, "PILOT").dir);
}

TEST(OpenTrackingBuild, RefusesUnreviewedBuildsAndCutoffs) {
    struct Case {
        const char* build;
        Nanos cutoff;
        bool ok;
        // The default lets most rows leave out the clock; only rows about extreme or early times
        // set it.
        Nanos now = kNow;
    };
    // kNow is 12:00:00.4, so cutting and adding a second gives 12:00:01. That instant is still
    // accepted, and one nanosecond more is refused.
    const Nanos limit = instant("2026-03-01T12:00:01Z");  // now cut to the second, plus one
    constexpr Nanos kLast = std::numeric_limits<Nanos>::max();
    // With the clock at -1 s - 1 ns, cutting down gives -2 s and the limit is -1 s; cutting
    // towards zero would give a limit of 0 and wrongly accept the next row. At the last instant
    // adding a second would overflow, so the limit stays there. kZeroTime stands for no cutoff and
    // is refused, while one nanosecond later is valid. A build number with a leading zero is
    // refused too.
    const std::vector<Case> cases = {
        {"2.63.0.13", limit, true},
        {"2.63.0.13", limit + 1, false},
        {"2.63.0.13", kZeroTime, false},
        {"2.63.0.13", 0, true},                             // 1970-01-01T00:00:00Z is an instant like any other
        {"2.63.0.13", -seconds(1), true, -seconds(1) - 1},  // before 1970: cut down, not towards zero
        {"2.63.0.13", -seconds(1) + 1, false, -seconds(1) - 1},
        {"2.63.0.13", kLast, true, kLast},                  // the limit stays at the last instant
        {"2.63.0.13", kZeroTime + 1, true, kZeroTime + 1},  // and at the first one
        {"2.61.0.71", kCutoff, true},
        {"2.63.0.0", kCutoff, true},
        {"2.63.1.1", kCutoff, false},
        {"2.63.0.013", kCutoff, false},
        {"", kCutoff, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, because a scope stored by an earlier case would bring its
        // own cutoff into play.
        ScratchDir dir;
        Result<trackLedger> got = openTrackingBuild(dir.path, kFolders, c.now, "Pilot", c.build, c.cutoff);
        EXPECT_EQ(got.ok(), c.ok) << c.build << " " << c.cutoff;
        if (!c.ok && !got.ok()) {
            EXPECT_EQ(got.error().text(), "invalid reviewed tracking build or cutoff");
            // A refusal must come before anything is created in the parent folder.
            EXPECT_TRUE(platform::listDir(dir.path)->empty());
        }
    }
}

TEST(OpenTrackingBuild, RefusesAStoredScopeOfAnotherIdentityOrWithoutACutoff) {
    trackScope scope{"Pilot", "2.63.0.13", "", "", kCutoff};
    // The folder name is derived from these fields, so they must be cleaned as the ledger cleans
    // them. Otherwise the stored scope would lie in a folder that opening never looks at.
    scope.ReplayDir = platform::cleanPath(kFolders.ReplayDir);
    scope.GameDir = platform::cleanPath(kFolders.GameDir);
    std::string otherPlayer = scopeJson(scope);
    // Both edits change only the stored text. The folder still has the name of the right identity,
    // so opening finds the file and has to notice the mismatch in its content.
    otherPlayer.replace(otherPlayer.find("Pilot"), 5, "PILOT");
    std::string zeroCutoff = scopeJson(scope);
    // The 22 characters replaced are the whole time stamp with its fraction. The new text is a
    // readable date, but it counts as having no cutoff.
    zeroCutoff.replace(zeroCutoff.find("2026-03-01T10:00:00.5Z"), 22, "0001-01-01T00:00:00Z");
    for (const std::string& stored : {otherPlayer, zeroCutoff}) {
        ScratchDir dir;
        const std::string folder = dir / scopeFolderName(scope);
        ASSERT_TRUE(platform::createDirs(folder).ok());
        ASSERT_TRUE(publishRecord(folder, "scope.json", stored).ok());
        Result<trackLedger> got = openTrackingBuild(dir.path, kFolders, kNow, "Pilot", "2.63.0.13", kCutoff);
        ASSERT_FALSE(got.ok()) << stored;
        EXPECT_EQ(got.error().text(), "tracking scope mismatch or clock rollback") << stored;
    }
}

TEST(OpenTrackingBuild, RefusesARelativeParentOrALinkedScope) {
    Result<trackLedger> relative = openTrackingBuild("state", kFolders, kNow, "Pilot", "2.63.0.13", kCutoff);
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error().text(), "invalid tracking directory");
    EXPECT_FALSE(platform::examine("state").ok());
    ScratchDir dir;
    ScratchDir elsewhere;
    // Opens a ledger once just to learn the folder's name, then removes it so that a link can take
    // its place.
    const std::string folder = open(dir).dir;
    ASSERT_TRUE(platform::removeTree(folder).ok());
    if (Status made = testkit::makeDirLink(elsewhere.path, folder); !made.ok()) GTEST_SKIP() << made.error().text();
    Result<trackLedger> linked = openTrackingBuild(dir.path, kFolders, kNow, "Pilot", "2.63.0.13", kCutoff);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().text(), "invalid tracking directory");
    // Nothing may have been written through the link before it was refused.
    EXPECT_TRUE(platform::listDir(elsewhere.path)->empty());
}

TEST(TrackBytesFor, NamesTheFileBySessionAndDigest) {
    Result<trackBytes> got = trackBytesFor("Pilot", candidate());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->bytes, replay::candidateJson(candidate()));
    // The digest covers the exact bytes of the record, so any change in content leads to another
    // name and two versions cannot share a file.
    EXPECT_EQ(got->name, "0123456789abcdef-" + sha256Hex(got->bytes) + ".json");
}

TEST(TrackBytesFor, RefusesBadIdentitiesAndCounters) {
    const std::string identity = "invalid participation identity";
    const std::string counters = "invalid participation counters";
    // Each row changes one field of a valid payload; an empty text means the change is allowed.
    // The sessions refused are all zeros, upper case and 17 digits long. The player must match in
    // case, and "unknown" and "loss" are valid results while "draw" is not.
    const std::vector<std::pair<std::function<void(replay::Payload&)>, std::string>> cases = {
        {[](replay::Payload& p) { p.Session = "0000000000000000"; }, identity},
        {[](replay::Payload& p) { p.Session = "0123456789ABCDEF"; }, identity},
        {[](replay::Payload& p) { p.Session = "0123456789abcdef0"; }, identity},
        {[](replay::Payload& p) { p.Player = "pilot"; }, identity},
        {[](replay::Payload& p) { p.Kind = "custom_battle"; }, identity},
        {[](replay::Payload& p) { p.Mode = "ground_arcade"; }, identity},
        {[](replay::Payload& p) { p.Mode = "air_realistic"; }, ""},
        {[](replay::Payload& p) { p.Kills = -1; }, counters},
        {[](replay::Payload& p) { p.Losses = -1; }, counters},
        {[](replay::Payload& p) { p.Assists = -1; }, counters},
        {[](replay::Payload& p) { p.Score = -1; }, counters},
        {[](replay::Payload& p) { p.Result = "draw"; }, counters},
        {[](replay::Payload& p) { p.Result = "unknown"; }, ""},
        {[](replay::Payload& p) { p.Result = "loss"; }, ""},
    };
    for (const auto& [change, error] : cases) {
        // Starts again from a valid candidate, so the changes of earlier rows do not add up.
        Candidate c = candidate();
        change(c.Payload);
        Result<trackBytes> got = trackBytesFor("Pilot", c);
        if (error.empty()) {
            EXPECT_TRUE(got.ok()) << got.error().text();
        } else {
            ASSERT_FALSE(got.ok()) << error;
            EXPECT_EQ(got.error().text(), error);
        }
    }
}

TEST(Observe, RecordsACandidateOnce) {
    ScratchDir dir;
    const trackLedger ledger = open(dir);
    Result<bool> first = ledger.observe(candidate());
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_TRUE(*first);
    // The value tells whether a record was newly written. Seeing the same battle again is no
    // error; it returns false and leaves the single file as it was.
    Result<bool> second = ledger.observe(candidate());
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_FALSE(*second);

    const trackBytes want = *trackBytesFor("Pilot", candidate());
    EXPECT_EQ(trackingFiles(ledger), std::vector<std::string>{want.name});
    EXPECT_EQ(readAll(platform::joinPath(ledger.dir, want.name)), want.bytes);

    Result<std::vector<trackRow>> rows = ledger.readback();
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].Candidate, candidate());
    EXPECT_EQ((*rows)[0].State, "awaiting_results");
}

TEST(Observe, RefusesBattlesBeforeTheCutoffOrWithoutAStart) {
    ScratchDir dir;
    const trackLedger ledger = open(dir);
    // The first time is half a second before the cutoff of 10:00:00.5. A missing or unreadable
    // start gets the same answer as an early one, so no battle without a known start is recorded.
    for (const char* started : {"2026-03-01T10:00:00Z", "", "yesterday"}) {
        Candidate c = candidate();
        c.Payload.Started = started;
        Result<bool> got = ledger.observe(c);
        ASSERT_FALSE(got.ok()) << started;
        EXPECT_EQ(got.error().text(), "before tracking start");
    }
    // A start equal to the cutoff is accepted: the limit is inclusive.
    Candidate atCutoff = candidate();
    atCutoff.Payload.Started = "2026-03-01T10:00:00.5Z";
    EXPECT_TRUE(ledger.observe(atCutoff).ok());
    Candidate offset = candidate("00000000000000aa");
    offset.Payload.Started = "2026-03-01T11:00:01+01:00";  // 10:00:01Z
    EXPECT_TRUE(ledger.observe(offset).ok());
}

TEST(Observe, AFileOfTheSameNameWithOtherContentIsCorruption) {
    std::string extra = replay::candidateJson(candidate());
    // Inserting before the closing brace keeps the JSON well formed, so this case differs from the
    // cut-off one by its undeclared member alone.
    extra.insert(extra.size() - 1, ",\"note\":1");
    const std::vector<std::string> others = {
        replay::candidateJson(candidate("0123456789abcdef", 999)),  // another battle's figures
        extra,                                                      // not a record at all
        "{\"payload\":",                                            // cut short
    };
    for (const std::string& other : others) {
        ScratchDir dir;
        const trackLedger ledger = open(dir);
        const trackBytes want = *trackBytesFor("Pilot", candidate());
        ASSERT_TRUE(publishRecord(ledger.dir, want.name, other).ok());
        Result<bool> got = ledger.observe(candidate());
        ASSERT_FALSE(got.ok()) << other;
        EXPECT_EQ(got.error().text(), "tracking record corrupted") << other;
        // The damaged file must keep its bytes: observing reports the corruption and does not
        // overwrite or repair it.
        EXPECT_EQ(readAll(platform::joinPath(ledger.dir, want.name)), other);
    }
}

TEST(Readback, HoldsEverySessionWithTwoDifferentRecords) {
    ScratchDir dir;
    const trackLedger ledger = open(dir);
    // The first two records differ in score alone, 450 against 460. That gives two digests and two
    // files for one session, so both are held, while the third session has one record and is not.
    ASSERT_TRUE(*ledger.observe(candidate("0123456789abcdef", 450)));
    ASSERT_TRUE(*ledger.observe(candidate("0123456789abcdef", 460)));
    ASSERT_TRUE(*ledger.observe(candidate("fedcba9876543210", 100)));
    // Leftovers of an interrupted publish, and other Parts' entries, are not tracking files.
    ASSERT_TRUE(platform::createExclusive(platform::joinPath(ledger.dir, ".pending-12345678901234567890")).ok());
    ASSERT_TRUE(platform::createDir(platform::joinPath(ledger.dir, "delivery-v1")).ok());

    Result<std::vector<trackRow>> rows = ledger.readback();
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows->size(), 3u);
    std::vector<std::string> files;
    for (const trackRow& row : *rows) {
        files.push_back(trackBytesFor("Pilot", row.Candidate)->name);
        EXPECT_EQ(row.State, row.Candidate.Payload.Session == "0123456789abcdef" ? "held_conflict" : "awaiting_results");
    }
    EXPECT_EQ(files, trackingFiles(ledger));  // file-name order
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));

    // Holding only some rows changes neither their states nor their order: the conflict counts
    // the record that was left out.
    const auto scored = [](std::int64_t floor) {
        return [floor](const trackRow& row) { return row.Candidate.Payload.Score >= floor; };
    };
    // The floor of 110 drops the record with score 100 and keeps those with 450 and 460, which
    // must still be held and in file-name order.
    Result<std::vector<trackRow>> some = ledger.readbackWhere(scored(110));
    ASSERT_TRUE(some.ok()) << some.error().text();
    ASSERT_EQ(some->size(), 2u);
    for (std::size_t i = 0; i < some->size(); ++i) {
        const trackRow& row = (*some)[i];
        EXPECT_EQ(row.State, "held_conflict") << "the other record of the session was not held";
        EXPECT_EQ(row.Record, trackBytesFor("Pilot", row.Candidate)->name);
    }
    EXPECT_LT((*some)[0].Record, (*some)[1].Record);
    // A floor of 0 keeps all three rows, so the result has to equal the plain read-back in order
    // and state.
    Result<std::vector<trackRow>> last = ledger.readbackWhere(scored(0));
    ASSERT_TRUE(last.ok());
    ASSERT_EQ(last->size(), rows->size());
    for (std::size_t i = 0; i < last->size(); ++i) {
        EXPECT_EQ((*last)[i].Record, (*rows)[i].Record);
        EXPECT_EQ((*last)[i].State, (*rows)[i].State);
    }
}

TEST(Readback, StopsAtTheFirstBadRecord) {
    struct Case {
        const char* what;
        // Receives the name and bytes of a valid record and returns the pair to be published, so
        // each case spoils just one thing.
        std::function<std::pair<std::string, std::string>(const trackBytes&)> file;  // name, bytes
        std::string error;  // empty: any error other than the ledger's own texts
    };
    const auto rename = [](const trackBytes& t) {
        // The first 17 characters are the session and its dash. With 64 other hex digits after
        // them the name still has the right form, but it no longer fits the bytes.
        return std::pair{t.name.substr(0, 17) + std::string(64, 'e') + ".json", t.bytes};
    };
    const auto early = [](const trackBytes&) {
        Candidate c = candidate();
        // Name and digest agree here, so the start at 09:00, before the cutoff, is the one thing
        // left to refuse.
        c.Payload.Started = "2026-03-01T09:00:00Z";
        trackBytes t = *trackBytesFor("Pilot", c);
        return std::pair{t.name, t.bytes};
    };
    const auto stranger = [](const trackBytes&) {
        Candidate c = candidate();
        c.Payload.Player = "Other";
        // The record is made under its own player's name and is consistent in itself. Only the
        // ledger's scope, which is for "Pilot", makes it foreign.
        trackBytes t = *trackBytesFor("Other", c);
        return std::pair{t.name, t.bytes};
    };
    // The name no longer fits these bytes either, yet the case expects none of the ledger's own
    // texts. Parsing must therefore fail on the undeclared member before the digest is compared.
    const auto note = [](const trackBytes& t) {
        std::string b = t.bytes;
        b.insert(b.size() - 1, ",\"note\":\"x\"");
        return std::pair{t.name, b};
    };
    const auto second = [](const trackBytes& t) { return std::pair{t.name, t.bytes + " {}"}; };
    // The line feed is not covered by the digest in the name, and the file is still accepted. The
    // digest is thus checked against the record as parsed, not against the raw bytes of the file.
    const auto spaced = [](const trackBytes& t) { return std::pair{t.name, t.bytes + "\n"}; };
    const std::vector<Case> cases = {
        {"name not its digest", rename, "tracking digest mismatch"},
        {"battle before the cutoff", early, "tracking date mismatch"},
        {"another member's record", stranger, "tracking digest mismatch"},
        {"undeclared member", note, ""},
        {"second value", second, "unexpected tracking data"},
        {"trailing line feed", spaced, "ok"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const trackLedger ledger = open(dir);
        const auto [name, bytes] = c.file(*trackBytesFor("Pilot", candidate()));
        ASSERT_TRUE(publishRecord(ledger.dir, name, bytes).ok());
        Result<std::vector<trackRow>> rows = ledger.readback();
        // A read-back that holds none of the rows still reads and checks them all.
        Result<std::vector<trackRow>> none = ledger.readbackWhere([](const trackRow&) { return false; });
        EXPECT_EQ(none.ok(), rows.ok()) << c.what;
        if (!none.ok() && !rows.ok()) {
            EXPECT_EQ(none.error().text(), rows.error().text()) << c.what;
        }
        // "ok" is a marker of this table and not an error text; the row expects the read-back to
        // succeed.
        if (c.error == "ok") {
            EXPECT_TRUE(rows.ok()) << c.what;
            continue;
        }
        ASSERT_FALSE(rows.ok()) << c.what;
        if (c.error.empty()) {
            for (const char* own : {"tracking digest mismatch", "tracking date mismatch", "unexpected tracking data"}) {
                EXPECT_NE(rows.error().text(), own) << c.what;
            }
        } else {
            EXPECT_EQ(rows.error().text(), c.error) << c.what;
        }
    }
}

}  // namespace
}  // namespace cv::member::tracking_test
