// The capture loop and the version 2 writer on the simulated clock: stop conditions, and every
// budget crossed by exactly one byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text_match.h"
#include "collector/flight/flight_v2.h"
#include "collector/hud/hud_expanded_json.h"
#include "collector/hud/hud_json.h"
#include "tests/flight/rolling_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cv::rolltest {
namespace {

using flight::flightRecording;
using flight::recordFlightTicksWithV2Until;

// A recording captures tick i at kStart + i * 1.5 s: tick 2 at 3 s, and tick 130, the last of the
// longest run, at 195 s. The deadline case below depends on this spacing.
constexpr Nanos kInterval = milliseconds(1500);

// One isolated recording. Members are initialized in declaration order, so scratch has to stay
// above the two paths built from it. Neither directory is created here, which lets one test assert
// that v1 never appears and another put a plain file where v2 would go.
struct run {
    testfix::ScratchDir scratch;
    SimulatedClock clock{kStart};
    StopSignal stop;
    std::string dir = scratch / "v1";
    std::string v2dir = scratch / "v2";

    // The defaults keep the other ways to stop out of reach: the guard holds, there is no cut, and
    // the deadline is a day ahead while the longest recording here spans 195 s. A test therefore
    // ends on its tick limit unless it passes or triggers another condition. The interval is
    // fixed, so the test of bad intervals calls the recorder directly.
    flightRecording record(const flight::flightCapture& capture, int limit, const flight::flightCut& cut = nullptr,
                           std::function<bool()> guard = always(), Nanos deadline = kStart + seconds(86400)) {
        return recordFlightTicksWithV2Until(clock, stop, dir, v2dir, deadline, guard, capture, kInterval, limit, cut);
    }
};

// `bytes` must be at least 13, because the subtraction is unsigned and would wrap to a huge
// length. A size of 20 gives seven letters of text.
hud::hudTick hudOfSize(std::size_t bytes) {
    // {"status":"…"} is 13 bytes around the text.
    hud::hudTick h;
    h.Status = std::string(bytes - 13, 's');
    // Measuring the JSON again proves that the empty events and the unset gap add no bytes of
    // their own; if they did, the budget sums in the tests would be off.
    EXPECT_EQ(hud::hudTickJson(h)->size(), bytes);
    return h;
}

// An observed tick whose version 1 line (newline included) is exactly `bytes` long.
flightTick tickWithLine(Nanos at, std::size_t bytes, std::optional<hud::hudTick> hud = std::nullopt) {
    flightTick t = observed(at, 5, "a");
    // The record has to be in place before base is measured, since its bytes belong to the line.
    t.HUD = hud;
    const std::size_t base = flight::flightTickLine(t)->size();  // with a one-byte unit
    // base counts one unit letter that is replaced and leaves out the newline that is added, so
    // the two cancel. With a base of 160 and `bytes` of 8192 the unit gets 8032 letters: 159 +
    // 8032 + 1 = 8192. A base above `bytes` would wrap the unsigned difference.
    t.Unit = std::string(bytes - base, 'a');
    EXPECT_EQ(flight::flightTickLine(t)->size() + 1, bytes);
    return t;
}

// An absent record is not a placeholder, so the tests can tell a record that was held from one
// that was never there.
bool placeholder(const std::optional<hud::hudTick>& h) {
    return h && h->Status == "held_conflict" && h->Events.empty() && !h->Gap;
}

// A line that fails to decode is reported with its text but still adds an element, so index i
// stays line i and the size checks count lines.
std::vector<flightTick> readV1(const std::string& path) {
    std::vector<flightTick> out;
    for (const std::string& line : lines(readAll(path))) {
        flightTick t;
        EXPECT_TRUE(flight::decodeFlightTick(*parseStrictJson(line, 1 << 20), t).ok()) << line;
        out.push_back(t);
    }
    return out;
}

// The limits are checked before the directory is made: 0 or 2001 ticks, or an interval of zero or
// less, must fail with an empty path. The upper bound matches the reader, which takes 2000 lines
// and refuses 2001.
TEST(FlightJournal, InvalidLimitsMakeNoFile) {
    struct {
        int limit;
        Nanos interval;
    } cases[] = {{0, kInterval}, {2001, kInterval}, {3, 0}, {3, -1}};
    for (const auto& c : cases) {
        run r;
        const flightRecording got = recordFlightTicksWithV2Until(
            r.clock, r.stop, r.dir, r.v2dir, kStart + seconds(60), always(),
            play([](int, Nanos at) { return inactive(at); }), c.interval, c.limit, nullptr);
        ASSERT_FALSE(got.status.ok());
        EXPECT_EQ(got.status.error().text(), "invalid flight capture limits");
        EXPECT_TRUE(got.path.empty());
        EXPECT_FALSE(platform::examine(r.dir).ok()) << "the directory was created";
    }
}

// Follows a plain recording from capture to disk: three ticks end in two files with the same base
// name, one per directory. That shared name is how the twin is found.
TEST(FlightJournal, LimitTicksThenPairedTwin) {
    run r;
    std::vector<Nanos> seen;
    const flightRecording got = r.record(play([&](int i, Nanos at) {
                                             seen.push_back(at);
                                             // The third tick moves to generation 6, so a change
                                             // of map in mid-recording must neither stop the loop
                                             // nor split the file.
                                             return observed(at, 5 + (i == 2));
                                         }),
                                         3);
    ASSERT_TRUE(got.status.ok()) << got.status.error().text();
    EXPECT_EQ(lines(readAll(got.path)).size(), 3u);
    EXPECT_EQ(seen, (std::vector<Nanos>{kStart, kStart + kInterval, kStart + 2 * kInterval}));
    // One more wait would leave the clock at kStart + 4.5 s instead of 3 s.
    EXPECT_EQ(r.clock.now(), kStart + 2 * kInterval) << "no wait after the last tick";
    const std::string name = platform::baseName(got.path);
    EXPECT_TRUE(WholeTextPattern(R"(flight-ticks-\d{8}-\d{6}\.\d{9}\.jsonl)").matches(name)) << name;
    EXPECT_EQ(platform::parentDir(got.path), r.dir);
    const std::string twin = platform::joinPath(r.v2dir, name);
    EXPECT_TRUE(flight::checkFlightV2Pair(got.path, twin).ok());
    // The version 2 line keeps the optional metrics that the version 1 line leaves out.
    const std::vector<std::string> v2 = lines(readAll(twin));
    ASSERT_EQ(v2.size(), 3u);
    EXPECT_NE(v2[0].find(R"("telemetry_version":2,"optional_metrics":{"indicated_airspeed_kmh":400,)"),
              std::string::npos)
        << v2[0];
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(got.path.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns with the permissions. File and directory
    // are open to their owner alone; the directory also needs the execute bit to be entered.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(r.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

// Counts the lines on disk for one stop condition at a time. Guard, stop and cut take effect once
// a tick has been captured, and that tick must reach neither file. The twin has to pair in each
// case, so both files end at the same tick.
TEST(FlightJournal, EachStopConditionEndsWithoutWritingTheLastTick) {
    struct stopCase {
        const char* name;
        // Ticks fall at 0, 1.5, 3 and 4.5 s. The deadline lies 1 ns after the third, which leaves
        // 3 lines. The guard fails after the third capture and the cut matches the third tick,
        // which leaves 2. The stop is requested during the fourth capture, which leaves 3. The
        // limit case writes all of its 5.
        std::size_t lines;
    };
    for (const stopCase c : {stopCase{"deadline", 3}, stopCase{"guard", 2}, stopCase{"stop", 3},
                             stopCase{"cut", 2}, stopCase{"limit", 5}}) {
        run r;
        int calls = 0;
        const std::string name = c.name;
        std::function<bool()> guard = always();
        if (name == "guard") guard = [&] { return calls < 3; };  // false once the third tick is taken
        flight::flightCut cut;
        if (name == "cut") cut = [](const flightTick& t) { return t.Generation == 9; };
        const flight::flightCapture capture = play(
            [&](int i, Nanos at) {
                // The request arrives inside the capture, so the loop has to look at the signal
                // after the capture returns and before it writes.
                if (name == "stop" && i == 3) r.stop.requestStop();
                return observed(at, (name == "cut" && i == 2) ? 9 : 5);
            },
            &calls);
        const Nanos deadline = name == "deadline" ? kStart + 2 * kInterval + 1 : kStart + seconds(86400);
        // A limit of 100 is far above the other expected counts, so a condition that fails to end
        // the recording shows up as a wrong count.
        const flightRecording got = r.record(capture, name == "limit" ? 5 : 100, cut, guard, deadline);
        ASSERT_TRUE(got.status.ok()) << c.name << ": " << got.status.error().text();
        EXPECT_EQ(lines(readAll(got.path)).size(), c.lines) << c.name;
        const std::string twin = platform::joinPath(r.v2dir, platform::baseName(got.path));
        EXPECT_TRUE(flight::checkFlightV2Pair(got.path, twin).ok()) << c.name;
    }
}

// 16 * 8000 = 128000, so a record of 3072 bytes brings the total to 131072, the limit, and one of
// 3073 to 131073. Records of 8000 also leave 192 bytes of the 8192-byte line for the other
// members; longer ones could be held for their line and hide the budget under test.
TEST(FlightJournal, HUDBudgetCrossedByOneByteHoldsTheRestOfTheJournal) {
    // 16 records of 8000 bytes, then one that brings the total to the limit or one byte past it.
    for (const std::size_t last : {std::size_t{3072}, std::size_t{3073}}) {
        run r;
        const flightRecording got = r.record(play([&](int i, Nanos at) {
                                                 flightTick t = observed(at, 5);
                                                 if (i < 16) t.HUD = hudOfSize(8000);
                                                 if (i == 16) t.HUD = hudOfSize(last);
                                                 if (i == 18) t.HUD = hudOfSize(20);
                                                 return t;  // tick 17 has no record
                                             }),
                                             19);
        ASSERT_TRUE(got.status.ok()) << got.status.error().text();
        const std::vector<flightTick> ticks = readV1(got.path);
        ASSERT_EQ(ticks.size(), 19u);
        // Holding does not reach back: records written before the crossing keep their 7987
        // letters.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(ticks[i].HUD->Status.size(), 8000u - 13) << i;
        const bool crossed = last == 3073;
        // The record that crosses the limit is itself replaced, not just the ones after it.
        EXPECT_EQ(placeholder(ticks[16].HUD), crossed) << last;
        EXPECT_FALSE(ticks[17].HUD.has_value()) << "a tick without a record gets none";
        // After the crossing a small record would still fit by size, but the journal stays held;
        // after the exact fill it no longer fits.
        EXPECT_TRUE(placeholder(ticks[18].HUD)) << last;
    }
}

// The limit of 8192 bytes includes the newline. A line of 8193 can be rescued if it has a record:
// swapping the 300 bytes for the 26 of {"status":"held_conflict"} brings it to 7919. Without a
// record there is nothing to give up, and the recording ends with an error.
TEST(FlightJournal, LineBudgetCrossedByOneByte) {
    struct lineCase {
        std::size_t bytes;
        bool withHUD;
        const char* outcome;  // "written", "placeholder" or the error
    } cases[] = {
        {8192, false, "written"},
        {8192, true, "written"},
        {8193, true, "placeholder"},
        {8193, false, "flight journal byte limit reached"},
    };
    for (const lineCase& c : cases) {
        run r;
        const flightRecording got = r.record(play([&](int i, Nanos at) {
                                                 // An ordinary first tick gives the failing case
                                                 // something to keep: the refused second tick must
                                                 // leave this line whole and readable.
                                                 if (i == 0) return observed(at, 5);
                                                 return tickWithLine(at, c.bytes,
                                                                     c.withHUD ? std::optional(hudOfSize(300))
                                                                               : std::nullopt);
                                             }),
                                             2);
        const std::string outcome = c.outcome;
        // This can come before the status check because a failed recording still returns its path
        // and leaves a readable journal.
        const std::vector<flightTick> ticks = readV1(got.path);
        if (outcome == "written" || outcome == "placeholder") {
            ASSERT_TRUE(got.status.ok()) << c.bytes << ": " << got.status.error().text();
            ASSERT_EQ(ticks.size(), 2u);
            EXPECT_EQ(placeholder(ticks[1].HUD), outcome == "placeholder") << c.bytes;
        } else {
            ASSERT_FALSE(got.status.ok());
            EXPECT_EQ(got.status.error().text(), outcome);
            EXPECT_FALSE(got.path.empty()) << "the path comes back with the error";
            EXPECT_EQ(ticks.size(), 1u) << "nothing written for the tick that did not fit";
        }
    }
}

// 127 * 8192 + 8093 = 1048477, which is 99 bytes below the limit of 1048576. A last line of 99
// bytes fills the file; one of 100 would make 1048577 and is refused whole, with no part of it
// written.
TEST(FlightJournal, FileBudgetCrossedByOneByte) {
    // 127 full lines, one of 8093 bytes, then a last line that reaches the limit or passes it.
    for (const std::size_t last : {std::size_t{99}, std::size_t{100}}) {
        run r;
        const flightRecording got = r.record(play([&](int i, Nanos at) {
                                                 if (i < 127) return tickWithLine(at, 8192);
                                                 if (i == 127) return tickWithLine(at, 8093);
                                                 // An observed line with its required members is
                                                 // longer than 99 bytes, while a time and a status
                                                 // fit. The padded status is not one the reader
                                                 // knows, but the writer takes it.
                                                 flightTick t = missing(at, std::string(1, 'u'));
                                                 const std::size_t base = flight::flightTickLine(t)->size();
                                                 t.Status = std::string(last - base, 'u');
                                                 return t;
                                             }),
                                             129);
        const std::string content = readAll(got.path);
        if (last == 99) {
            ASSERT_TRUE(got.status.ok()) << got.status.error().text();
            EXPECT_EQ(content.size(), 1048576u);
        } else {
            ASSERT_FALSE(got.status.ok());
            EXPECT_EQ(got.status.error().text(), "flight journal byte limit reached");
            EXPECT_EQ(content.size(), 1048576u - 99);
        }
    }
}

// A valid expanded record that is longer than the placeholder.
hud::expandedHUDTick honor(std::size_t labelBytes = 10) {
    hud::expandedHUDTick e;
    e.Status = "observed";
    e.Events.push_back(hud::expandedHUDEvent{7, "honor", "Spitfire Mk I", "", std::string(labelBytes, 'h')});
    EXPECT_TRUE(hud::validExpandedHUDTick(e));
    return e;
}

// Opens a version 2 journal without a recording around it, so a test can set its counters and read
// its flags. scratch is declared first because the journal's file lies in it, and reverse
// destruction lets go of the journal before the directory. Tests call read() while j is open, so
// an appended line must already be in the file.
struct twin {
    testfix::ScratchDir scratch;
    flight::flightV2Journal j = *flight::openFlightV2Journal(scratch / "v2", "flight-ticks-x.jsonl");
    std::vector<std::string> read() const { return lines(readAll(platform::joinPath(scratch.path, "v2", "flight-ticks-x.jsonl"))); }
};

// Both sizes include the newline, as the journal's byte counters do.
std::size_t coreSize(const flightTick& t) { return flight::flightV2CoreLine(t)->size() + 1; }
std::size_t fullSize(const flightTick& t, const hud::expandedHUDTick& e) {
    return flight::flightV2Line(t, &e)->size() + 1;
}

// Sets one counter just below its limit and appends a single tick, which avoids writing a whole
// journal. The counter starts at limit - size + over: for a limit of 1000 and a line of 300 that
// is 700, which ends on the limit, or 701, which ends one byte past it.
TEST(FlightV2Journal, BudgetsCrossedByOneByte) {
    const flightTick plain = observed(kStart, 5);
    flightTick withRecord = plain;
    withRecord.hudExpanded = honor();
    const std::size_t recordSize = hud::expandedHUDTickJson(*withRecord.hudExpanded)->size();

    struct budgetCase {
        const char* name;
        std::int64_t over;  // 0: the line just fits the budget; 1: one byte too many
    };
    for (const budgetCase c : {budgetCase{"core", 0}, budgetCase{"core", 1}, budgetCase{"expanded", 0},
                               budgetCase{"expanded", 1}, budgetCase{"file", 0}, budgetCase{"file", 1},
                               budgetCase{"file-no-record", 0}, budgetCase{"file-no-record", 1}}) {
        twin t;
        const std::string name = c.name;
        // A record gives the journal something to drop when a line does not fit, so the cases that
        // must hold the whole journal use the tick without one.
        const flightTick& tick = name == "core" || name == "file-no-record" ? plain : withRecord;
        if (name == "core") t.j.coreWritten = flight::kFlightV2CoreLimit - std::int64_t(coreSize(plain)) + c.over;
        // This budget counts the record's JSON alone, without the rest of the line or the newline.
        if (name == "expanded") t.j.expandedBytes = flight::kFlightExpandedLimit - std::int64_t(recordSize) + c.over;
        // One byte over, the shorter placeholder makes the line fit again, so the journal itself
        // is not held.
        if (name == "file") t.j.lines.written = flight::kFlightV2FileLimit - std::int64_t(fullSize(tick, honor())) + c.over;
        if (name == "file-no-record") t.j.lines.written = flight::kFlightV2FileLimit - std::int64_t(coreSize(plain)) + c.over;
        t.j.append(tick);
        const std::vector<std::string> got = t.read();
        const bool heldWhole = c.over == 1 && (name == "core" || name == "file-no-record");
        EXPECT_EQ(t.j.held, heldWhole) << name << c.over;
        ASSERT_EQ(got.size(), heldWhole ? 0u : 1u) << name << c.over;
        if (!heldWhole && tick.hudExpanded) {
            const bool degraded = c.over == 1;
            EXPECT_EQ(t.j.expandedHeld, degraded) << name;
            EXPECT_EQ(got[0].find(R"("expanded_hud":{"status":"held_conflict"})") != std::string::npos, degraded)
                << name << ": " << got[0];
        }
        t.j.close();
        // A journal held whole is found under its name plus .held after the close; one that merely
        // lost its record must leave no such file.
        EXPECT_EQ(platform::examine(platform::joinPath(t.scratch.path, "v2", "flight-ticks-x.jsonl.held")).ok(), heldWhole) << name;
    }
}

TEST(FlightV2Journal, LineBudgetAndInvalidRecordDegradeToThePlaceholder) {
    // A record line that just fits, one that is one byte too long, and an invalid record.
    flightTick t = observed(kStart, 5, "a");
    t.hudExpanded = honor();
    const std::size_t base = fullSize(t, *t.hudExpanded);
    // Here base already includes the newline, so the one measuring letter has to be given back:
    // base - 1 + (8192 - base + 1) = 8192.
    t.Unit = std::string(8192 - base + 1, 'a');
    ASSERT_EQ(fullSize(t, *t.hudExpanded), 8192u);
    {
        twin w;
        w.j.append(t);
        EXPECT_FALSE(w.j.expandedHeld);
        EXPECT_EQ(w.read()[0].size() + 1, 8192u);
    }
    // At 8193 bytes, giving up the record is enough to save the line: expandedHeld is set and held
    // stays clear.
    t.Unit.push_back('a');
    {
        twin w;
        w.j.append(t);
        EXPECT_TRUE(w.j.expandedHeld);
        EXPECT_FALSE(w.j.held);
        EXPECT_NE(w.read()[0].find(R"("expanded_hud":{"status":"held_conflict"})"), std::string::npos);
    }
    {
        twin w;
        flightTick bad = observed(kStart, 5);
        bad.hudExpanded = honor();
        // The line is short, so size plays no part: the category alone gets the record replaced.
        // The valid record of the next tick is then held too, while the third tick, which has
        // none, gets no placeholder.
        bad.hudExpanded->Events[0].Category = "unknown";
        w.j.append(bad);
        flightTick good = observed(kStart + kInterval, 5);
        good.hudExpanded = honor();
        w.j.append(good);
        flightTick none = observed(kStart + 2 * kInterval, 5);
        w.j.append(none);
        const std::vector<std::string> got = w.read();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_NE(got[0].find(R"("expanded_hud":{"status":"held_conflict"})"), std::string::npos);
        EXPECT_NE(got[1].find(R"("expanded_hud":{"status":"held_conflict"})"), std::string::npos)
            << "every later record is held";
        EXPECT_EQ(got[2].find("expanded_hud"), std::string::npos);
    }
    {
        twin w;
        // The unit alone is longer than the 8192 bytes of a line, and there is no record to give
        // up.
        flightTick huge = observed(kStart, 5, std::string(8200, 'a'));
        w.j.append(huge);
        EXPECT_TRUE(w.j.held) << "a core line that cannot fit abandons the twin";
    }
}

// 131 * 8000 = 1048000 fits in 1048576, and a 132nd line would not. Losing the twin is not a
// failure of the recording: the status is ok and version 1 is complete, while the twin is found
// under its .held name.
TEST(FlightJournal, TwinHeldOnCoreBudgetWhileVersion1GoesOn) {
    run r;
    // Version 1 lines of 8000 bytes stay under the file limit for 131 ticks; their cores pass
    // the core budget earlier.
    const flightRecording got = r.record(play([&](int, Nanos at) { return tickWithLine(at, 8000); }), 131);
    ASSERT_TRUE(got.status.ok()) << got.status.error().text();
    EXPECT_EQ(lines(readAll(got.path)).size(), 131u);
    const std::string twin = platform::joinPath(r.v2dir, platform::baseName(got.path));
    EXPECT_FALSE(platform::examine(twin).ok());
    EXPECT_TRUE(platform::examine(twin + ".held").ok());
}

TEST(FlightJournal, UnusableTwinDirectoryLeavesVersion1Only) {
    run r;
    // A plain file at this path keeps the directory from being made. The recording must go on
    // without a twin and still report success.
    writeFile(r.v2dir, "not a directory");
    const flightRecording got = r.record(play([](int, Nanos at) { return observed(at, 5); }), 2);
    ASSERT_TRUE(got.status.ok()) << got.status.error().text();
    EXPECT_EQ(lines(readAll(got.path)).size(), 2u);
}

}  // namespace
}  // namespace cv::rolltest
