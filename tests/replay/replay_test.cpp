/*
 * Checks how one replay file is read into evidence and how a folder of them is scanned. Tests
 * write a good replay, or a copy with one change, into a temporary folder with a chosen
 * modification time, then call readCandidate or scanDetailed with the window from kCutoff to kNow.
 * The reading tests compare the evidence or the error text; the scan tests check how several
 * outcomes combine into records and a single diagnostic.
 */
#include "collector/replay/replay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "testkit/blk_writer.h"
#include "testkit/links.h"
#include "testkit/replay_builder.h"

namespace cv::replay {
namespace {

using testkit::ReplayBuilder;

// 2024-05-01T18:00:00Z; the window is one hour from there.
constexpr Nanos kCutoff = seconds(1714586400);
constexpr Nanos kNow = kCutoff + seconds(3600);
// 18:20:00.5Z, inside the window; the half second shows up as the fraction in the Modified text of
// the evidence.
constexpr Nanos kModified = kCutoff + seconds(1200) + 500'000'000;
// The finest modification time the file system keeps: Windows counts in 100 ns steps.
#ifdef _WIN32
constexpr Nanos kFileTimeStep = 100;
#else
// The boundary cases step outside the window by this much, since a smaller step could be lost when
// the time is stored.
constexpr Nanos kFileTimeStep = 1;
#endif

std::vector<std::uint8_t> resultsBlk() {
    testkit::BlkWriter w;
    std::size_t player = w.addBlock(testkit::BlkWriter::root, "player");
    w.text(player, "name", "pilot").integer(player, "kills", 2);
    return w.encodeFat();
}

// Must be accepted as it stands, because the test cases change it and expect that change alone to
// decide. Hence the start one minute after the cutoff, the session other than zero and a version
// above 101420.
ReplayBuilder goodReplay() {
    ReplayBuilder b;
    b.set("Version", 101431)
        .set("SessionID", 0x1234abcd)
        .set("StartTime", 1714586400 + 60)
        .setText("Raw_Level", "levels/avg_stalingrad.bin")
        .settings({1, 2, 3})
        .packets(std::vector<std::uint8_t>(300, 0xAA))
        .results(resultsBlk());
    return b;
}

class ReplayFolder : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs; dir_ is then
    // empty, and the check there keeps removeTree from getting an empty path.
    void SetUp() override {
        Result<std::string> d = platform::makeTempDir(platform::tempRoot(), "cv-replay-test-");
        ASSERT_TRUE(d.ok()) << d.error().text();
        dir_ = *d;
    }
    void TearDown() override {
        if (!dir_.empty()) (void)platform::removeTree(dir_);
    }
    std::string path(const std::string& name) const { return platform::joinPath(dir_, name); }
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    std::string write(const std::string& name, const ReplayBuilder& b, Nanos modified = kModified) {
        std::string p = path(name);
        Status s = b.writeTo(p, modified);
        EXPECT_TRUE(s.ok()) << s.error().text();
        return p;
    }
    std::string dir_;
};

TEST_F(ReplayFolder, ReadsTheEvidence) {
    ReplayBuilder b = goodReplay();
    std::string p = write("battle.wrpl", b);
    Result<Evidence> e = readCandidate(p, kCutoff, kNow);
    ASSERT_TRUE(e.ok()) << e.error().text();
    std::vector<std::uint8_t> all = b.bytes();
    std::vector<std::uint8_t> results(all.begin() + static_cast<std::ptrdiff_t>(b.resultsStart()), all.end());
    EXPECT_EQ(e->File, "battle.wrpl");
    EXPECT_EQ(e->Size, static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(e->Modified, "2024-05-01T18:20:00.5Z");
    EXPECT_EQ(e->HeaderBytes, std::vector<std::uint8_t>(all.begin(), all.begin() + 912));
    EXPECT_EQ(e->Header, *parse(e->HeaderBytes));
    EXPECT_EQ(e->Header.SessionID, "000000001234abcd");
    EXPECT_EQ(e->Results, results);
    EXPECT_EQ(e->ResultsSHA, sha256Hex(results));
}

// One change to the good replay and the outcome of reading it: "ok" or the error text.
struct Variant {
    const char* what;
    // Null leaves the good replay unchanged, for the cases that turn on the modification time
    // alone.
    std::function<void(ReplayBuilder&)> change;
    Nanos modified;
    const char* want;
};

TEST_F(ReplayFolder, Outcomes) {
    // Taken from an unchanged replay: once the results are removed the file ends where they began,
    // so this offset equals the file size and leaves no results byte.
    const std::size_t goodStart = goodReplay().resultsStart();
    const Variant cases[] = {
        {"modified at cutoff", nullptr, kCutoff, "ok"},
        {"modified at now", nullptr, kNow, "ok"},
        {"modified before cutoff", nullptr, kCutoff - kFileTimeStep, "unsupported file"},
        {"modified after now", nullptr, kNow + kFileTimeStep, "unsupported file"},
        {"signature", [](ReplayBuilder& b) { b.setRaw(0, std::vector<std::uint8_t>{0xE6}); }, kModified,
         "unrecognized signature"},
        {"started before cutoff", [](ReplayBuilder& b) { b.set("StartTime", 1714586399); }, kModified,
         "outside fresh window"},
        {"started at cutoff", [](ReplayBuilder& b) { b.set("StartTime", 1714586400); }, kModified, "ok"},
        {"started after now", [](ReplayBuilder& b) { b.set("StartTime", 1714590001); }, kModified,
         "outside fresh window"},
        {"session zero", [](ReplayBuilder& b) { b.set("SessionID", 0); }, kModified, "outside fresh window"},
        {"version 101421", [](ReplayBuilder& b) { b.set("Version", 101421); }, kModified, "ok"},
        {"version 101420", [](ReplayBuilder& b) { b.set("Version", 101420); }, kModified, "unsupported replay format"},
        {"results inside the header", [](ReplayBuilder& b) { b.set("ResultsBlkOffset", 911); }, kModified,
         "incomplete results"},
        {"results at 912", [](ReplayBuilder& b) { b.results({}).set("TimeLimit", 1).set("ResultsBlkOffset", 912); },
         kModified, "ok"},
        {"no results", [](ReplayBuilder& b) { b.results({}); }, kModified, "incomplete results"},
        {"results offset at the size",
         [goodStart](ReplayBuilder& b) { b.results({}).set("ResultsBlkOffset", goodStart); }, kModified,
         "incomplete results"},
        {"results offset past the size", [](ReplayBuilder& b) { b.set("ResultsBlkOffset", 0x7FFFFFFF); }, kModified,
         "incomplete results"},
        {"results of 2097152 bytes",
         [](ReplayBuilder& b) {
             // 2097152 bytes is 2 MiB, the longest results accepted. The leading 1 is the block
             // kind; the zeros after it pass as well, while the kind 2 case is refused for its
             // first byte.
             std::vector<std::uint8_t> r(2097152, 0);
             r[0] = 1;
             b.results(r);
         },
         kModified, "ok"},
        {"results of 2097153 bytes",
         [](ReplayBuilder& b) {
             std::vector<std::uint8_t> r(2097153, 0);
             r[0] = 1;
             b.results(r);
         },
         kModified, "incomplete results"},
        {"results kind 2",
         [](ReplayBuilder& b) {
             b.results({2, 0, 0, 0});
         },
         kModified, "unsupported result block"},
    };
    for (const Variant& c : cases) {
        ReplayBuilder b = goodReplay();
        if (c.change) c.change(b);
        std::string p = write("case.wrpl", b, c.modified);
        Result<Evidence> e = readCandidate(p, kCutoff, kNow);
        EXPECT_EQ(e.ok() ? std::string("ok") : e.error().text(), c.want) << c.what;
    }
}

// The upper limit is 512 MiB (536870912), and 911 is one byte short of the 912-byte header. Since
// results run to the end of the file, a file grown to the limit has results far beyond 2 MiB,
// which is why that case gets past the size check and fails later.
TEST_F(ReplayFolder, FileSizeLimits) {
    // Exactly the largest size passes the first look; its results are then far too long.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {911, "unsupported file"},
        {536870912, "incomplete results"},
        {536870913, "unsupported file"},
    };
    for (const auto& [size, want] : cases) {
        std::string p = write("big.wrpl", goodReplay());
        ASSERT_TRUE(testkit::resizeFile(p, size).ok());
        // Resizing moves the modification time to the present, so it is set again afterwards;
        // otherwise the file would be refused as outside the window, with the same text as for a
        // wrong size.
        ASSERT_TRUE(testkit::setModified(p, kModified).ok());
        Result<Evidence> e = readCandidate(p, kCutoff, kNow);
        ASSERT_FALSE(e.ok()) << size;
        EXPECT_EQ(e.error().text(), want) << size;
    }
}

TEST_F(ReplayFolder, NotARegularFile) {
    Result<Evidence> missing = readCandidate(path("missing.wrpl"), kCutoff, kNow);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist());

    ASSERT_TRUE(platform::createDir(path("x.wrpl")).ok());
    ASSERT_TRUE(testkit::setModified(path("x.wrpl"), kModified).ok());
    Result<Evidence> dir = readCandidate(path("x.wrpl"), kCutoff, kNow);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().text(), "unsupported file");

    std::string target = write("target.dat", goodReplay());
    // Creating a link can fail for lack of rights, as on Windows; the test then ends as skipped,
    // after the checks above have run.
    if (Status made = testkit::makeFileLink(target, path("link.wrpl")); !made.ok()) {
        GTEST_SKIP() << made.error().text();
    }
    Result<Evidence> link = readCandidate(path("link.wrpl"), kCutoff, kNow);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().text(), "unsupported file");
}

TEST_F(ReplayFolder, ScanEmptyAndMissing) {
    DetailedScan empty = scanDetailed(dir_, kCutoff, kNow);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_EQ(empty.diagnostic, "Waiting for a new replay.");
    EXPECT_FALSE(empty.error);

    // A folder that is not there sets error as well as the diagnostic, which tells it apart from
    // an empty one.
    DetailedScan missing = scanDetailed(path("none"), kCutoff, kNow);
    EXPECT_TRUE(missing.records.empty());
    EXPECT_EQ(missing.diagnostic, "Replay directory unavailable");
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(missing.error->notExist());
}

TEST_F(ReplayFolder, ScanPicksAndHolds) {
    ReplayBuilder bad = goodReplay();
    bad.setRaw(0, std::vector<std::uint8_t>{0xE6});
    write("a.wrpl", bad);                           // held: the diagnostic names it
    write("b.WRPL", goodReplay());                  // the extension ignores case
    write("c.wrpl.tmp", bad);                       // not a replay name
    write("d.wrpl", bad, kCutoff - kFileTimeStep);  // stale: passed over without a word
    write("e.wrpl", goodReplay());                  // a later success keeps the diagnostic
    write("f", goodReplay());
    DetailedScan s = scanDetailed(dir_, kCutoff, kNow);
    EXPECT_FALSE(s.error);
    ASSERT_EQ(s.records.size(), 2u);
    // Records follow the order of the file names, though files between them were held or passed
    // over.
    EXPECT_EQ(s.records[0].File, "b.WRPL");
    EXPECT_EQ(s.records[1].File, "e.wrpl");
    EXPECT_EQ(s.diagnostic, "Replay held: unrecognized signature");
}

TEST_F(ReplayFolder, ScanLastDiagnosticWins) {
    ReplayBuilder zero = goodReplay();
    zero.set("SessionID", 0);
    write("a.wrpl", zero);
    // x.wrpl sorts after a.wrpl, so its refusal replaces whatever diagnostic a.wrpl left. A
    // directory with a replay name is held, not passed over in silence like a link.
    ASSERT_TRUE(platform::createDir(path("x.wrpl")).ok());
    ASSERT_TRUE(testkit::setModified(path("x.wrpl"), kModified).ok());
    DetailedScan s = scanDetailed(dir_, kCutoff, kNow);
    EXPECT_TRUE(s.records.empty());
    EXPECT_EQ(s.diagnostic, "Replay held: unsupported file");
}

TEST_F(ReplayFolder, ScanSkipsLinks) {
    std::string target = write("target.dat", goodReplay());
    if (Status made = testkit::makeFileLink(target, path("link.wrpl")); !made.ok()) {
        GTEST_SKIP() << made.error().text();
    }
    // readCandidate refuses such a link as an unsupported file, but the scan passes over it
    // without a held message; target.dat lacks the replay extension.
    DetailedScan s = scanDetailed(dir_, kCutoff, kNow);
    EXPECT_TRUE(s.records.empty());
    EXPECT_EQ(s.diagnostic, "Waiting for a new replay.");
}

}  // namespace
}  // namespace cv::replay
