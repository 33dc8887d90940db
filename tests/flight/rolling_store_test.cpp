// The rolling store on the simulated clock: chunks cut at battle boundaries, their seals, the
// storage limits, and the battle reader that stitches chunks back together.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_rolling_task.h"
#include "collector/flight/rolling_read.h"
#include "collector/platform/record_file.h"
#include "testkit/links.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest {
namespace {

using flight::rollingSeal;
using flight::rollingSeals;
using flight::rollingSegments;

// Records scripted ticks into a scratch folder, then checks both the files left on disk and what
// the readers make of them. A script decides each tick, store::record plays it through the
// recorder until the guard turns false, store::seals loads the seals, and rollingSegments turns
// those into battle segments. Recording therefore has to come before reading. The refusal tests
// begin with a good recording from sealedStore and spoil one thing at a time. Each test makes its
// own folder and clock, and the last one drives the background task and watches its reports.
constexpr Nanos kInterval = milliseconds(1500);

struct store {
    testfix::ScratchDir scratch;
    std::string root = scratch / "scope";
    SimulatedClock clock{kStart};
    StopSignal stop;
    // Written by the capture that play returns and read by the guard in record. It is not reset
    // between runs, so a second record on the same store would find its guard already false unless
    // it asks for more ticks than the first.
    int calls = 0;

    // Records the script until it has taken `ticks` ticks.
    Status record(script s, int ticks, int limit = 2000, std::int64_t maxBytes = flight::kRollingMaxBytes,
                  std::int64_t maxFiles = flight::kRollingMaxFiles) {
        // The guard turns false as soon as the last tick is counted, which is after that tick was
        // taken and before it is written. A run of 12 ticks therefore stores 11 lines, and the
        // expected counts in these tests are one lower than the ticks asked for.
        const std::function<bool()> guard = [this, ticks] { return calls < ticks; };
        return flight::recordMemberRolling(clock, stop, root, guard, play(std::move(s), &calls), kInterval, limit,
                                           maxBytes, maxFiles);
    }
    // A failed read is recorded as a test failure and gives an empty list, so a caller that
    // indexes the result has to check its size first.
    std::vector<rollingSeal> seals() {
        Result<std::vector<rollingSeal>> got = rollingSeals(root);
        EXPECT_TRUE(got.ok()) << got.error().text();
        return got.ok() ? *got : std::vector<rollingSeal>{};
    }
    std::string v1(const std::string& name) const { return platform::joinPath(root, "flight-rolling-v1", name); }
    std::string v2(const std::string& name) const { return platform::joinPath(root, "flight-rolling-v2", name); }
};

// A day of the member: battles of `length` ticks with generations 100, 101, ... each after
// `gap` inactive ticks; a battle may run into the next without a pause when `gap` is 0.
script battles(int gap, int length) {
    // With a gap of 2 and a length of 5 the period is 7: ticks 0 and 1 are inactive, 2 to 6 carry
    // generation 100, 7 and 8 are inactive and 9 starts generation 101. With a gap of 0 the
    // inactive branch is never taken. The two numbers must not both be 0, since the period is a
    // divisor.
    return [gap, length](int i, Nanos at) {
        const int period = gap + length;
        const int k = i / period;
        if (i % period < gap) return inactive(at);
        return observed(at, 100 + k);
    };
}

// A fatal gtest assertion cannot be used in a function that returns a value, so a bad index is
// reported as a plain failure and an empty seal is returned in place of an out-of-range read.
rollingSeal sealOf(const std::vector<rollingSeal>& seals, std::size_t i) {
    EXPECT_LT(i, seals.size());
    return i < seals.size() ? seals[i] : rollingSeal{};
}

// Ticks 0 to 14 go into the first chunk and 15 to 18 into the second; tick 19 is the one the guard
// refuses. The second chunk holds four inactive ticks and no battle, and the expected two seals
// show that such a run is not cut again.
TEST(RollingStore, IdleCutAfterThreeInactiveTicks) {
    store s;
    // Inactive, then a battle of 10 ticks, then inactive for the rest.
    ASSERT_TRUE(s.record([](int i, Nanos at) { return (i >= 2 && i < 12) ? observed(at, 7) : inactive(at); }, 20).ok());
    const std::vector<rollingSeal> seals = s.seals();
    ASSERT_EQ(seals.size(), 2u);
    // The first chunk: 2 inactive, 10 battle ticks, 3 inactive; the fourth starts the next chunk.
    const rollingSeal first = seals[0];
    EXPECT_EQ(lines(readAll(s.v1(first.Name))).size(), 15u);
    // A following boundary is stored only when a new generation forced the cut. Here the chunk
    // ended because of idle ticks, so the field stays empty.
    EXPECT_FALSE(first.After.has_value());
    EXPECT_FALSE(first.Before.has_value()) << "the first chunk of a task";
    EXPECT_EQ(first.First, (flight::rollingBoundary{kStart, std::nullopt}));
    EXPECT_EQ(first.Last.At, kStart + 14 * kInterval);
    // Each seal repeats the last tick of the chunk before it, which lets a reader join neighbours
    // without guessing whether something lies between them.
    EXPECT_EQ(seals[1].Before, first.Last);
    EXPECT_EQ(seals[1].First.At, kStart + 15 * kInterval) << "starts with the carried tick";
    EXPECT_EQ(first.V2.size(), 64u) << "the twin passed the pair check";

    Result<std::vector<flight::flightSegment>> segs =
        rollingSegments(s.root, seals, kStart + 2 * kInterval, kStart + 12 * kInterval, false);
    ASSERT_TRUE(segs.ok()) << segs.error().text();
    ASSERT_EQ(segs->size(), 1u);
    EXPECT_EQ((*segs)[0].ticks.size(), 10u);
    EXPECT_TRUE((*segs)[0].closed);
    EXPECT_TRUE((*segs)[0].idleClosed);
    EXPECT_TRUE((*segs)[0].anchored) << "anchored by the inactive tick before it in the same file";
}

TEST(RollingStore, TwoInactiveThenUnavailableDoesNotCut) {
    store s;
    ASSERT_TRUE(s.record(
                     [](int i, Nanos at) {
                         if (i < 5) return observed(at, 7);
                         if (i < 7) return inactive(at);
                         return missing(at, "unavailable");
                     },
                     12)
                    .ok());
    const std::vector<rollingSeal> seals = s.seals();
    ASSERT_EQ(seals.size(), 1u);
    EXPECT_EQ(lines(readAll(s.v1(seals[0].Name))).size(), 11u) << "12 taken, the last refused by the guard";
    // The 20 s window is wider than the recording, whose last stored tick is at 15 s, so the whole
    // chunk is covered.
    Result<std::vector<flight::flightSegment>> segs = rollingSegments(s.root, seals, kStart, kStart + seconds(20), true);
    ASSERT_TRUE(segs.ok()) << segs.error().text();
    ASSERT_EQ(segs->size(), 1u);
    // Two inactive ticks are one short of the three that end a battle, and the unavailable ones
    // after them do not count as inactive, so the battle stays open.
    EXPECT_FALSE((*segs)[0].closed);
    EXPECT_TRUE((*segs)[0].v2);
}

TEST(RollingStore, NewGenerationStartsTheNextChunkAnchored) {
    store s;
    ASSERT_TRUE(s.record([](int i, Nanos at) { return observed(at, i < 4 ? 7 : 8); }, 8).ok());
    const std::vector<rollingSeal> seals = s.seals();
    ASSERT_EQ(seals.size(), 2u);
    // Tick 4 is the first of generation 8. It closes chunk a as its After boundary and is then
    // carried over as the first line of chunk b, so it is stored once as a line and named in both
    // seals.
    const rollingSeal a = sealOf(seals, 0), b = sealOf(seals, 1);
    ASSERT_TRUE(a.After.has_value());
    EXPECT_EQ(a.After->Generation, 8);
    EXPECT_EQ(a.After->At, kStart + 4 * kInterval);
    EXPECT_EQ(b.Before, a.Last);
    EXPECT_EQ(b.First, *a.After);

    Result<std::vector<flight::flightSegment>> old = rollingSegments(s.root, seals, kStart, kStart + 3 * kInterval, false);
    ASSERT_TRUE(old.ok()) << old.error().text();
    // The battle of generation 7 ends where the next one began; the chunk after it is read too
    // because it starts within 3 s of the battle's end.
    ASSERT_GE(old->size(), 1u);
    EXPECT_TRUE((*old)[0].closed);
    // The end is known from the next generation, not from a run of inactive ticks, so the battle
    // is closed without being idle-closed.
    EXPECT_FALSE((*old)[0].idleClosed);
    Result<std::vector<flight::flightSegment>> next =
        rollingSegments(s.root, seals, kStart + 4 * kInterval, kStart + 7 * kInterval, false);
    ASSERT_TRUE(next.ok()) << next.error().text();
    // The window starts at 6 s and the older chunk ended at 4.5 s, which is inside the 3 s margin,
    // so its segment may come first. Taking the last segment picks generation 8 either way.
    ASSERT_EQ(next->back().ticks.front().Generation, 8);
    EXPECT_TRUE(next->back().anchored) << "stitched to the previous chunk's last tick";
}

TEST(RollingStore, HoursOfBattlesOnTheSimulatedClock) {
    store s;
    // Three hours: four battles of 20 minutes (800 ticks) each after 2 minutes idle, then one
    // long battle of 70 minutes that needs two chunks, then idle.
    constexpr int kTicks = 7200;
    // Four periods of 80 + 800 ticks fill 0 to 3519. Ticks 3520 to 3599 are idle, 3600 to 6399 are
    // the long battle of 2800 ticks, and the rest is idle again.
    const script day = [](int i, Nanos at) {
        if (i < 3520) return battles(80, 800)(i, at);
        if (i >= 3600 && i < 6400) return observed(at, 500);
        return inactive(at);
    };
    ASSERT_TRUE(s.record(day, kTicks).ok());
    // The first tick is taken at the start without a wait, so 7200 ticks need only 7199 intervals.
    EXPECT_EQ(s.clock.now(), kStart + (kTicks - 1) * kInterval);
    const std::vector<rollingSeal> seals = s.seals();
    // One chunk for each of the four short battles, two for the long one and one for the idle end.
    // With a cut after three inactive ticks the first chunk is 80 + 800 + 3 = 883 lines, and the
    // next three are 77 + 800 + 3 = 880 each, because three idle ticks already went to the chunk
    // before.
    ASSERT_GE(seals.size(), 7u);
    int total = 0;
    for (const rollingSeal& seal : seals) {
        const std::vector<std::string> got = lines(readAll(s.v1(seal.Name)));
        EXPECT_LE(got.size(), 2000u);
        total += static_cast<int>(got.size());
        EXPECT_EQ(*flight::rollingHash(s.v1(seal.Name), flight::kFlightV1FileLimit), seal.V1);
        EXPECT_EQ(*flight::rollingHash(s.v2(seal.Name), flight::kFlightV2FileLimit), seal.V2);
    }
    EXPECT_EQ(total, kTicks - 1) << "every tick but the one refused at the end is in a sealed chunk";

    // Each 20-minute battle reads as one segment, anchored and idle-closed.
    for (int k = 0; k < 4; ++k) {
        // For k = 1 the battle begins at tick 880 + 80 = 960 and its last tick is 960 + 799 =
        // 1759.
        const Nanos begin = kStart + (k * 880 + 80) * kInterval;
        const Nanos end = begin + 799 * kInterval;
        Result<std::vector<flight::flightSegment>> segs = rollingSegments(s.root, seals, begin, end, true);
        ASSERT_TRUE(segs.ok()) << segs.error().text();
        std::vector<const flight::flightSegment*> mine;
        for (const auto& seg : *segs) {
            // Filtering by generation keeps a neighbour's segment out of the count, so the check
            // below fails only if this battle is lost or comes back in pieces. The pointers refer
            // into segs and are valid only while it is unchanged.
            if (seg.ticks.front().Generation == 100 + k) mine.push_back(&seg);
        }
        ASSERT_EQ(mine.size(), 1u) << k;
        EXPECT_EQ(mine[0]->ticks.size(), 800u);
        EXPECT_TRUE(mine[0]->anchored);
        EXPECT_TRUE(mine[0]->closed && mine[0]->idleClosed) << k;
    }
    // The long battle is split by the tick limit: its second part is not anchored (the chunk
    // before it ended with the same generation) and only the last part is closed.
    Result<std::vector<flight::flightSegment>> longBattle =
        rollingSegments(s.root, seals, kStart + 3600 * kInterval, kStart + 6399 * kInterval, false);
    ASSERT_TRUE(longBattle.ok()) << longBattle.error().text();
    std::vector<const flight::flightSegment*> parts;
    std::size_t ticks = 0;
    for (const auto& seg : *longBattle) {
        if (seg.ticks.front().Generation == 500) {
            parts.push_back(&seg);
            ticks += seg.ticks.size();
        }
    }
    ASSERT_EQ(parts.size(), 2u);
    // The parts add up to the full 2800, so the split neither drops a tick nor stores one twice.
    EXPECT_EQ(ticks, 2800u);
    EXPECT_TRUE(parts[0]->anchored);
    EXPECT_FALSE(parts[0]->closed);
    EXPECT_FALSE(parts[1]->anchored);
    EXPECT_TRUE(parts[1]->closed && parts[1]->idleClosed);
}

TEST(RollingStore, AChunkEndsAtItsDayDeadline) {
    store s;
    // A service that keeps every tick waiting for an hour: the chunk's 24 hours run out after
    // 23 ticks; the tick taken across the deadline is not written, and the next chunk starts.
    ASSERT_TRUE(s.record(
                     [&](int, Nanos at) {
                         s.clock.advance(seconds(3600));
                         return inactive(at);
                     },
                     30)
                    .ok());
    const std::vector<rollingSeal> seals = s.seals();
    ASSERT_EQ(seals.size(), 2u);
    EXPECT_EQ(lines(readAll(s.v1(seals[0].Name))).size(), 23u);
    // A tick is stamped with the instant it was asked for, not the instant its hour of waiting
    // ended, so the last one written lies clearly before the deadline.
    EXPECT_LT(seals[0].Last.At, kStart + flight::kRollingChunkDeadline);
    EXPECT_GT(seals[1].First.At, kStart + flight::kRollingChunkDeadline);
    // The link names the last tick that was written. The tick dropped at the deadline appears in
    // neither chunk, and the gap it leaves shows only in the times.
    EXPECT_EQ(seals[1].Before, seals[0].Last);
}

TEST(RollingStore, ChunkWithoutTicksStaysUnsealedAndCounts) {
    store s;
    // The guard holds for the chunk's start and turns false before its first tick.
    int guardCalls = 0;
    // True on the first call and false on the second, which falls between opening the chunk and
    // writing its first tick.
    const std::function<bool()> guard = [&] { return ++guardCalls < 2; };
    ASSERT_TRUE(flight::recordMemberRolling(s.clock, s.stop, s.root, guard,
                                            play([](int, Nanos at) { return inactive(at); }), kInterval, 10,
                                            flight::kRollingMaxBytes, flight::kRollingMaxFiles)
                    .ok());
    const std::vector<std::string> names = *platform::listDir(platform::joinPath(s.root, "flight-rolling-v1"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(".jsonl"));
    EXPECT_TRUE(s.seals().empty());
    // The empty journal and its twin are two of the files: with 4 allowed, no room is left.
    EXPECT_TRUE(flight::rollingRoom(s.root, flight::kRollingMaxBytes, 4).error().is(flight::errRollingFull));
    // A new chunk needs room for three more files, so the two already there make 2 + 3 = 5. That
    // fits a limit of 5 and misses a limit of 4 by one.
    EXPECT_TRUE(flight::rollingRoom(s.root, flight::kRollingMaxBytes, 5).ok());
}

TEST(RollingStore, RoomCrossedByOneByteAndOneFile) {
    // Small enough to write real files up to the limit. In the first case the existing file has
    // 3000000 - 2359296 = 640704 bytes, and adding one chunk's worth reaches the limit exactly,
    // which is still allowed.
    constexpr std::int64_t kMax = 3000000;
    struct roomCase {
        std::int64_t bytes;  // size of one chunk file already there
        int files;           // more (empty) chunk files beside it
        std::int64_t maxFiles;
        bool room;
    } cases[] = {
        {kMax - 2359296, 0, 2048, true},   // exactly one chunk's worth left
        {kMax - 2359295, 0, 2048, false},  // one byte less
        {kMax + 1, 0, 2048, false},        // past the limit itself
        {0, 2044, flight::kRollingMaxFiles, true},   // 2045 files: three slots left
        {0, 2045, flight::kRollingMaxFiles, false},  // 2046 files
    };
    for (const roomCase& c : cases) {
        testfix::ScratchDir scratch;
        const std::string v1 = platform::joinPath(scratch.path, "flight-rolling-v1");
        const std::string v2 = platform::joinPath(scratch.path, "flight-rolling-v2");
        ASSERT_TRUE(platform::createDirs(v1).ok());
        ASSERT_TRUE(platform::createDirs(v2).ok());
        writeFile(platform::joinPath(v1, "flight-ticks-0.jsonl"), std::string(static_cast<std::size_t>(c.bytes), 'x'));
        // The files alternate between the two folders, so the limit has to be applied to both
        // together. Numbering starts at 1 because the sized file above already uses 0, and the odd
        // ending shows that files other than journals and seals count as well.
        for (int i = 0; i < c.files; ++i) {
            writeFile(platform::joinPath(i % 2 ? v1 : v2, "flight-ticks-" + std::to_string(i + 1) + ".jsonl.held"), "");
        }
        // Counting this file would change two results: its 1000 bytes would push the exact fit of
        // the first case over the limit, and as one more entry it would turn 2045 files into 2046.
        writeFile(platform::joinPath(v1, ".pending-1"), std::string(1000, 'p'));  // not a chunk file
        const Status got = flight::rollingRoom(scratch.path, kMax, c.maxFiles);
        EXPECT_EQ(got.ok(), c.room) << c.bytes << " " << c.files;
        if (!got.ok()) {
            EXPECT_TRUE(got.error().is(flight::errRollingFull));
            EXPECT_EQ(got.error().text(), "rolling evidence storage full");
        }
    }
}

TEST(RollingStore, RoomRefusesStrangeEntries) {
    testfix::ScratchDir scratch;
    EXPECT_EQ(flight::rollingRoom("relative/root", 1 << 30, 100).error().text(), "invalid rolling directory");
    const std::string v1 = platform::joinPath(scratch.path, "flight-rolling-v1");
    // A folder whose name looks like a chunk file is refused outright. Skipping it would leave its
    // contents out of the storage count.
    ASSERT_TRUE(platform::createDirs(platform::joinPath(v1, "flight-ticks-dir")).ok());
    EXPECT_EQ(flight::rollingRoom(scratch.path, 1 << 30, 100).error().text(), "invalid rolling file");
    ASSERT_TRUE(platform::removeDir(platform::joinPath(v1, "flight-ticks-dir")).ok());
    // Creating links can be forbidden on some systems, so this part runs only where the link was
    // made. It is removed again afterwards, because otherwise it would still be there for the
    // check of the linked folder below.
    if (Status made = testkit::makeFileLink("/etc/hostname", platform::joinPath(v1, "flight-ticks-link")); made.ok()) {
        EXPECT_EQ(flight::rollingRoom(scratch.path, 1 << 30, 100).error().text(), "invalid rolling file");
        ASSERT_TRUE(platform::removeFile(platform::joinPath(v1, "flight-ticks-link")).ok());
    }
    testfix::ScratchDir other;
    if (Status made = testkit::makeDirLink(other.path, platform::joinPath(scratch.path, "flight-rolling-v2"));
        made.ok()) {
        EXPECT_EQ(flight::rollingRoom(scratch.path, 1 << 30, 100).error().text(), "invalid rolling directory");
    }
}

TEST(RollingStore, FullStorageStopsTheChunkLoop) {
    store s;
    // One byte below what a single chunk needs, so the room check fails although nothing has been
    // stored yet.
    const Status got = s.record(battles(2, 5), 10, 2000, 2359295, 100);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(flight::errRollingFull)) << "even an empty store leaves no room under this limit";
    // No tick was asked for: room is checked before the first capture.
    EXPECT_EQ(s.calls, 0);
    // The byte and file limits here leave plenty of room, so the refusal can only come from the
    // tick limit, which is one above the 2000 that the other tests use.
    EXPECT_EQ(flight::recordMemberRolling(s.clock, s.stop, s.root, always(), play(battles(2, 5)), kInterval, 2001,
                                          1 << 30, 100)
                  .error()
                  .text(),
              "invalid rolling limits");
}

// A sealed store to tamper with: three battles, each in its own chunk.
struct sealedStore : store {
    // The seals as they were before any tampering. Tests change copies of them, since loading them
    // again after a bad replacement would fail.
    std::vector<rollingSeal> all;
    sealedStore() {
        // Four ticks for each generation: 0 to 3 are 10, 4 to 7 are 11 and 8 to 11 are 12. Tick 12
        // would open generation 13 but is the one the guard refuses, so three chunks remain and
        // only the middle one has a neighbour on both sides.
        EXPECT_TRUE(record([](int i, Nanos at) { return observed(at, 10 + i / 4); }, 13).ok());
        all = seals();
        EXPECT_EQ(all.size(), 3u);
    }
    std::string sealPath(const rollingSeal& seal) const { return v1(seal.Name + ".seal"); }
    void replaceSeal(const rollingSeal& seal, const std::string& bytes) const {
        writeFile(sealPath(seal), bytes);
    }
};

// The changed seal goes through the normal encoder, so the bytes are well-formed JSON and the
// reader has to refuse them for the one rule that was broken.
std::string sealWith(const rollingSeal& base, const std::function<void(rollingSeal&)>& change) {
    rollingSeal s = base;
    change(s);
    return *flight::rollingSealJson(s);
}

TEST(RollingSeals, InvalidSealsFailTheWholeRead) {
    struct sealCase {
        const char* name;
        std::function<std::string(const rollingSeal&)> bytes;
        const char* error;
    } cases[] = {
        {"name differs",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.Name = "flight-ticks-other.jsonl"; }); },
         "invalid rolling seal"},
        {"name with a folder",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.Name = "../" + s.Name; }); },
         "invalid rolling seal"},
        {"63 digits", [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.V1.pop_back(); }); },
         "invalid rolling seal"},
        {"v2 of 63", [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.V2.pop_back(); }); },
         "invalid rolling seal"},
        {"last before first",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.Last.At = s.First.At - 1; }); },
         "invalid rolling seal"},
        {"negative generation",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.First.Generation = -1; }); },
         "invalid rolling seal"},
        {"before not before",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.Before->At = s.First.At; }); },
         "invalid before boundary"},
        {"after without generation",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.After->Generation.reset(); }); },
         "invalid after boundary"},
        {"after not after",
         [](const rollingSeal& b) { return sealWith(b, [](rollingSeal& s) { s.After->At = s.Last.At; }); },
         "invalid after boundary"},
        {"unknown member",
         [](const rollingSeal& b) {
             // Cuts off the closing brace and adds one more member, so {"a":1} becomes
             // {"a":1,"extra":1}. The other fields keep their valid values.
             std::string j = *flight::rollingSealJson(b);
             return j.substr(0, j.size() - 1) + R"(,"extra":1})";
         },
         "json: unknown field \"extra\""},
    };
    // Each case needs a new store, because one bad seal makes the reading of all of them fail.
    for (const sealCase& c : cases) {
        sealedStore s;
        const rollingSeal middle = s.all[1];  // has Before and After
        // The boundary cases write through these two optionals, so both must be present before a
        // case runs. They set the neighbour equal to the chunk's own first or last instant, which
        // shows that the order must be strict.
        ASSERT_TRUE(middle.Before && middle.After);
        s.replaceSeal(middle, c.bytes(middle));
        Result<std::vector<rollingSeal>> got = rollingSeals(s.root);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
    testfix::ScratchDir empty;
    EXPECT_TRUE(rollingSeals(empty.path)->empty()) << "no rolling folder: no seals";
}

TEST(RollingSeals, MoreThan2048AreRefused) {
    testfix::ScratchDir scratch;
    const std::string v1 = platform::joinPath(scratch.path, "flight-rolling-v1");
    ASSERT_TRUE(platform::createDirs(v1).ok());
    // The files are empty and could not be parsed as seals, so the expected text comes back only
    // if the number is checked before any content is.
    for (int i = 0; i < 2049; ++i) writeFile(platform::joinPath(v1, "flight-ticks-" + std::to_string(i) + ".jsonl.seal"), "");
    EXPECT_EQ(rollingSeals(scratch.path).error().text(), "too many rolling seals");
}

TEST(RollingSegments, TamperedOrMissingEvidenceIsRefused) {
    struct segCase {
        const char* name;
        bool v2;
        const char* error;
    } cases[] = {
        {"modified journal", false, "rolling seal digest mismatch"},
        {"abandoned twin", true, "rolling companion missing"},
        {"endpoint", false, "rolling endpoint mismatch"},
        {"twin changed", true, "journal pair mismatch"},
    };
    for (const segCase& c : cases) {
        sealedStore s;
        std::vector<rollingSeal> seals = s.all;
        const std::string name = c.name;
        const std::string journal = s.v1(seals[1].Name);
        if (name == "modified journal") {
            std::string content = readAll(journal);
            // Turns 420.5 into 320.5. The length stays the same and the line is still valid, so
            // only the digest reveals the change.
            content[content.find("420.5")] = '3';
            writeFile(journal, content);
        }
        // Only the seal in memory is changed. The file of the second version is still on disk, but
        // a seal without its digest must not let it be read.
        if (name == "abandoned twin") seals[1].V2.clear();
        if (name == "endpoint") {
            // A seal that claims another first tick, with the right digests.
            seals[1].First.At += 1;
        }
        if (name == "twin changed") {
            std::string content = readAll(s.v2(seals[1].Name));
            // The same edit in the second version gives a different error from the one for the
            // first: the twin no longer agrees with the journal it is paired with.
            content[content.find("420.5")] = '3';
            writeFile(s.v2(seals[1].Name), content);
        }
        // The chunks on both sides are 1.5 s away and so inside the 3 s margin, but they are
        // intact, so the error comes from the middle one.
        Result<std::vector<flight::flightSegment>> got =
            rollingSegments(s.root, seals, seals[1].First.At, seals[1].Last.At, c.v2);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
}

TEST(RollingSegments, ABattleOverlapping33ChunksIsRefused) {
    store s;
    // Generation changes every tick: each chunk holds one tick.
    ASSERT_TRUE(s.record([](int i, Nanos at) { return observed(at, i); }, 34).ok());
    const std::vector<rollingSeal> seals = s.seals();
    ASSERT_EQ(seals.size(), 33u);
    EXPECT_EQ(rollingSegments(s.root, seals, kStart, kStart + seconds(3600), false).error().text(),
              "too many rolling chunks for battle");
    // Chunk 0 ended at the start instant, and the extra nanosecond puts it just outside the 3 s
    // margin. Chunk 1 at 1.5 s is still inside, so 32 chunks remain, exactly the most allowed.
    Result<std::vector<flight::flightSegment>> fewer =
        rollingSegments(s.root, seals, kStart + seconds(3) + 1, kStart + seconds(3600), false);
    ASSERT_TRUE(fewer.ok()) << fewer.error().text();
    EXPECT_EQ(fewer->size(), 32u) << "a chunk that ended more than 3 s before the start is not taken";
}

TEST(RollingSegments, ExplicitInactiveTail) {
    auto line = [](double s, bool inactiveTick) {
        // The cases on the 2 s border use 1.5, 2.5 and 3.5 s, which a double holds exactly, so
        // rounding cannot move them across it.
        return *flight::flightTickLine(inactiveTick ? inactive(kStart + static_cast<Nanos>(s * 1e9))
                                                    : observed(kStart + static_cast<Nanos>(s * 1e9), 3));
    };
    struct tailCase {
        std::vector<std::string> lines;
        bool want;
    } cases[] = {
        {{line(0, false), line(1.5, true), line(3, true), line(4.5, true)}, true},
        {{line(1.5, true), line(3, true), line(4.5, true)}, true},
        {{line(0, false), line(1.5, true), line(3, true)}, false},                   // only two
        {{line(0, false), line(16, true), line(17.5, true), line(19, true)}, false}, // first too late
        {{line(0, false), line(1.5, true), line(4.6, true), line(6, true)}, false},  // a gap over 3 s
        {{line(0, false), line(1.5, true), line(2.5, true), line(3.4, true)}, false},  // under 2 s in all
        {{line(0, false), line(1.5, true), line(2.5, true), line(3.5, true)}, true},   // exactly 2 s
        {{line(0, false), line(1.5, true), line(3, false), line(4.5, true)}, false},
    };
    auto views = [](const std::vector<std::string>& lines) {
        // The views point into the strings of the case table, which outlives each call.
        return std::vector<std::string_view>(lines.begin(), lines.end());
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The start instant stands for the last battle tick, so the times in the table are also
        // the distances from the end of the battle. That is why the second case passes without any
        // battle line of its own.
        EXPECT_EQ(flight::explicitInactiveTail(views(cases[i].lines), kStart), cases[i].want) << i;
    }
    // A last tick further back than a signed difference of nanoseconds reaches.
    EXPECT_FALSE(flight::explicitInactiveTail(views(cases[0].lines), testfix::instant("1717-03-01T12:00:00Z")));
}

TEST(RollingTask, StorageFullWaitsAMinuteAndInvalidStorageStops) {
    testfix::ScratchDir scratch;
    const std::string root = scratch / "scope";
    const std::string v1 = platform::joinPath(root, "flight-rolling-v1");
    ASSERT_TRUE(platform::createDirs(v1).ok());
    // With 2046 files there is no room for the three a chunk needs: 2046 + 3 = 2049, one above the
    // limit. Empty files are enough, as the count alone decides.
    for (int i = 0; i < 2046; ++i) writeFile(platform::joinPath(v1, "flight-ticks-" + std::to_string(i) + ".jsonl"), "");

    SimulatedClock clock{kStart};
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Nanos>> reports;
    auto report = [&](std::string_view line) {
        std::lock_guard<std::mutex> lock(m);
        reports.emplace_back(std::string(line), clock.now());
        changed.notify_all();
    };
    // No service at all: the recorder never gets as far as a capture.
    std::function<void()> stop = flight::startMemberRolling(clock, "http://127.0.0.1:9", root, always(),
                                                            hud::hudTracker("Pilot", true), report);
    {
        std::unique_lock<std::mutex> lock(m);
        // Three reports give two distances to compare, so a wait that changes after the first
        // retry would show.
        changed.wait(lock, [&] { return reports.size() >= 3; });
    }
    stop();
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, flight::kRollingFullLine);
        if (i > 0) {
            // The times come from the simulated clock, which moves only by the task's own waits.
            // The minute is therefore exact and costs the test no real time.
            EXPECT_EQ(reports[i].second - reports[i - 1].second, seconds(60));
        }
    }

    // A file where a rolling folder belongs: paused, and the task ends by itself.
    reports.clear();
    // The test itself made only the first folder, so the second was created by the task even
    // though storage was full. It has to be gone before a plain file can take its name.
    ASSERT_TRUE(platform::removeDir(platform::joinPath(root, "flight-rolling-v2")).ok());
    writeFile(platform::joinPath(root, "flight-rolling-v2"), "");
    std::function<void()> stop2 = flight::startMemberRolling(clock, "http://127.0.0.1:9", root, always(),
                                                             hud::hudTracker("Pilot", true), report);
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return !reports.empty(); });
    }
    stop2();
    // Exactly one report: unlike full storage, this state is not tried again. The stop function is
    // called here on a task that may already have ended.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, flight::kRollingPausedLine);
}

}  // namespace
}  // namespace cv::rolltest
