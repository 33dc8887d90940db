#include "collector/member/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/rfc3339.h"
#include "collector/platform/local_time.h"
#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "testkit/replay_builder.h"

namespace cv::member {
namespace {

namespace fs = std::filesystem;

// A bad literal is reported with EXPECT and read as 0, because ASSERT cannot be used in a function
// that returns a value.
Nanos at(const char* rfc3339) {
    auto t = parseRfc3339(rfc3339);
    EXPECT_TRUE(t.ok()) << rfc3339;
    return t.ok() ? *t : 0;
}

TEST(BuildFamily, PatternsAndReplayBuilds) {
    struct Case {
        std::string build;
        bool family;
    };
    const std::vector<Case> cases = {
        {"2.63.0.9", true},        {"2.63.0.11", true},   {"2.63.0.13", true},
        {"2.63.0.15", true},       {"2.63.0.0", true},    {"2.63.0.999999", true},
        {"2.63.0.1000000", false}, {"2.63.1.1", false},   {"2.64.0.1", false},
        {"2.63.0.013", false},     {"2.63.0.13x", false}, {"2.63.0.13\n", false},
        {"2.61.0.71", false},      {"2.63.0", false},     {"", false},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(inSpectreFamily(tc.build), tc.family) << tc.build;
        EXPECT_EQ(reviewedReplayBuild(tc.build, 101431), tc.family) << tc.build;
        EXPECT_FALSE(reviewedReplayBuild(tc.build, 101432)) << tc.build;
        EXPECT_EQ(reviewedReplayBuild(tc.build, 101421), tc.build == "2.61.0.71") << tc.build;
    }
    EXPECT_FALSE(reviewedReplayBuild("2.61.0.71", 101431));
    EXPECT_FALSE(reviewedReplayBuild("2.61.0.7", 101421));
}

TEST(TrackingCutoff, NamedBuildsAndFreshScopes) {
    struct Case {
        std::string build;
        const char* now;
        const char* cutoff;
    };
    const std::vector<Case> cases = {
        {"2.63.0.13", "2026-12-16T23:00:00Z", "2026-12-16T22:00:00Z"},
        {"2.63.0.13", "2026-12-16T22:00:00Z", "2026-12-16T22:00:00Z"},
        {"2.63.0.13", "2026-12-16T21:59:59.999999999Z", "2026-12-16T21:59:59.999999999Z"},
        {"2.63.0.9", "2027-01-01T00:00:00Z", "2026-12-15T22:00:00Z"},
        {"2.63.0.9", "2026-12-15T12:00:00.25Z", "2026-12-15T12:00:00.25Z"},
        {"2.63.0.15", "2026-12-20T12:00:00.4Z", "2026-12-20T12:00:01Z"},
        {"2.63.0.15", "2026-12-20T12:00:00Z", "2026-12-20T12:00:01Z"},
        {"2.63.0.9x", "2028-05-01T10:00:00.999999999Z", "2028-05-01T10:00:01Z"},
    };
    for (const Case& tc : cases) {
        const Nanos cutoff = memberTrackingCutoff(tc.build, at(tc.now));
        EXPECT_EQ(formatRfc3339(cutoff), tc.cutoff) << tc.build << " at " << tc.now;
    }
    // The earlier of now and the fixed time: a clock in 2030 gets the fixed time, one in 2020 gets
    // itself back with its fraction.
    EXPECT_EQ(spectreRecoveryCutoff(at("2030-01-01T00:00:00Z")), at("2026-12-15T22:00:00Z"));
    EXPECT_EQ(spectreRecoveryCutoff(at("2020-01-01T00:00:00.5Z")), at("2020-01-01T00:00:00.5Z"));
}

TEST(Stamp, LocalWallClockForm) {
    // The nanoseconds are padded to nine digits and the other parts to their full width, so stamps
    // have equal length and sort as text in time order.
    EXPECT_EQ(formatStamp(2026, 1, 2, 3, 4, 5, 6), "20260102-030405.000000006");
    EXPECT_EQ(formatStamp(2026, 12, 31, 23, 59, 59, 999999999), "20261231-235959.999999999");

    // The clock is read on both sides of nowStamp(), so the test needs no fixed time.
    const Nanos before = RealClock().now();
    const std::string stamp = nowStamp();
    const Nanos after = RealClock().now();
    ASSERT_TRUE(std::regex_match(stamp, std::regex("[0-9]{8}-[0-9]{6}\\.[0-9]{9}"))) << stamp;
    auto text = [](Nanos t) {
        const platform::LocalTime l = platform::localTime(t);
        return formatStamp(l.year, l.month, l.day, l.hour, l.minute, l.second, l.nanos);
    };
    // Same local date and time form on both sides, so the stamp lies between them.
    EXPECT_LE(text(before), stamp);
    EXPECT_GE(text(after), stamp);
}

// Gives each test its own root folder. Names passed to the helpers are relative to that root.
class GuardFolder : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = platform::makeTempDir(platform::tempRoot(), "cv-guard-test-");
        ASSERT_TRUE(made.ok()) << made.error().text();
        root_ = *made;
    }
    void TearDown() override {
        // The root is empty if SetUp failed, and then there is nothing to remove.
        if (!root_.empty()) {
            EXPECT_TRUE(platform::removeTree(root_).ok());
        }
    }
    std::string path(std::string_view name) const { return platform::joinPath(root_, name); }
    // Makes the parent folder first, so a name inside win64 works in an empty root. A given time
    // lets a test rewrite a file without its time showing the change.
    void write(std::string_view name, std::string_view bytes, std::optional<Nanos> modified = std::nullopt) {
        const std::string p = path(name);
        (void)platform::createDirs(platform::parentDir(p));
        auto s = testkit::writeFileBytes(
            p, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            modified);
        ASSERT_TRUE(s.ok()) << s.error().text();
    }
    void mkdir(std::string_view name) { ASSERT_TRUE(platform::createDirs(path(name)).ok()); }
    // Returns false where links cannot be made, so the caller can skip instead of fail.
    bool symlink(std::string_view target, std::string_view name) {
        return testkit::makeFileLink(path(target), path(name)).ok();
    }
    std::string root_;
};

TEST_F(GuardFolder, VersionText) {
    struct Case {
        std::string label;
        std::string bytes;
        std::string value;  // empty: an error is expected
        std::string error;
    };
    const std::vector<Case> cases = {
        {"bom, carriage return and line feed",
         "\xEF\xBB\xBF"
         "2.63.0.13\r\n",
         "2.63.0.13", ""},
        {"unicode white space around", "\xE3\x80\x80\t 2.63.0.9 \xC2\xA0\n", "2.63.0.9", ""},
        {"five groups", "1.2.3.4.5", "1.2.3.4.5", ""},
        {"128 bytes", std::string(119, ' ') + "2.63.0.13", "2.63.0.13", ""},
        {"129 bytes", std::string(120, ' ') + "2.63.0.13", "", "unsupported version file"},
        {"two groups", "2.63", "", "unrecognized version file"},
        {"six groups", "1.2.3.4.5.6", "", "unrecognized version file"},
        {"inner space", "2.63. 0.13", "", "unrecognized version file"},
        {"bom in the middle", "2.63.0.13\xEF\xBB\xBF", "", "unrecognized version file"},
        {"empty", "", "", "unrecognized version file"},
    };
    for (const Case& tc : cases) {
        write("version", tc.bytes);
        auto v = versionText(path("version"));
        if (tc.error.empty()) {
            ASSERT_TRUE(v.ok()) << tc.label << ": " << v.error().text();
            EXPECT_EQ(*v, tc.value) << tc.label;
        } else {
            ASSERT_FALSE(v.ok()) << tc.label;
            EXPECT_EQ(v.error().text(), tc.error) << tc.label;
        }
    }
    mkdir("folder");
    auto d = versionText(path("folder"));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text(), "unsupported version file");
    auto missing = versionText(path("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist());
}

TEST_F(GuardFolder, MakeGuardLayouts) {
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::string>> files;  // value "/" makes a folder
        std::string error;
        std::vector<std::string> found;  // names in order
        std::string observed;
    };
    const std::string win64 = platform::joinPath("win64", "aces.exe");
    const std::vector<Case> cases = {
        {"empty folder", {}, "aces.exe not found in game directory", {}, ""},
        {"version only", {{"version", "2.63.0.13"}}, "aces.exe not found in game directory", {}, ""},
        {"win64 only", {{win64, "x"}}, "", {win64}, ""},
        {"both executables and both versions",
         {{"aces.exe", "x"}, {win64, "y"}, {"version", "2.63.0.9"}, {"version.txt", "2.63.0.13\n"}},
         "",
         {"aces.exe", win64, "version", "version.txt"},
         "2.63.0.13"},
        {"version file only", {{"aces.exe", "x"}, {"version", "2.63.0.11"}}, "", {"aces.exe", "version"}, "2.63.0.11"},
        {"executable is a folder", {{"aces.exe", "/"}, {win64, "y"}}, "game executable unavailable", {}, ""},
        {"win64 executable is a folder",
         {{"aces.exe", "x"}, {win64, "/"}},
         "game executable unavailable",
         {"aces.exe"},
         ""},
        {"unreviewed build",
         {{"aces.exe", "x"}, {"version", "2.63.0.013"}},
         "unreviewed game version",
         {"aces.exe"},
         ""},
        {"second version file unreviewed",
         {{"aces.exe", "x"}, {"version", "2.63.0.9"}, {"version.txt", "2.64.0.1"}},
         "unreviewed game version",
         {"aces.exe", "version"},
         "2.63.0.9"},
        {"version file too long",
         {{"aces.exe", "x"}, {"version", std::string(129, '1')}},
         "unsupported version file",
         {"aces.exe"},
         ""},
        {"version file is a folder",
         {{"aces.exe", "x"}, {"version.txt", "/"}},
         "unsupported version file",
         {"aces.exe"},
         ""},
        {"version file not a build",
         {{"aces.exe", "x"}, {"version", "2.63"}},
         "unrecognized version file",
         {"aces.exe"},
         ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.label);
        ASSERT_TRUE(platform::removeTree(root_).ok());
        ASSERT_TRUE(platform::createDirs(root_).ok());
        for (const auto& [name, bytes] : tc.files) {
            if (bytes == "/") {
                mkdir(name);
            } else {
                write(name, bytes);
            }
        }
        const guardResult r = makeGuard(root_);
        EXPECT_EQ(r.guard.root, root_);
        if (tc.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error->text();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error->text(), tc.error);
            EXPECT_EQ(r.error->is(errNoExecutable), tc.error == errNoExecutable.text);
        }
        std::vector<std::string> found;
        for (const guardFile& f : r.guard.files) {
            found.push_back(f.path.substr(root_.size() + 1));
            EXPECT_EQ(f.version, f.path.find("version") != std::string::npos);
            EXPECT_EQ(f.value.empty(), !f.version);
        }
        EXPECT_EQ(found, tc.found);
        EXPECT_EQ(r.guard.observed, tc.observed);
        EXPECT_TRUE(r.guard.memberBuild.empty());
    }
}

// The same text, built elsewhere, is not the shared value.
TEST(GuardErrors, NoExecutableByIdentity) {
    const Error shared(errNoExecutable);
    // Copies the characters into a new string, so the text is equal but the link to the shared
    // value is gone.
    const Error lookalike(std::string(errNoExecutable.text));
    EXPECT_TRUE(shared.is(errNoExecutable));
    EXPECT_FALSE(lookalike.is(errNoExecutable));
    EXPECT_EQ(shared.text(), lookalike.text());
}

TEST_F(GuardFolder, LinksAreNotExecutables) {
    write("real.exe", "x");
    if (!symlink("real.exe", "aces.exe")) GTEST_SKIP() << "symbolic links cannot be made here";
    const guardResult r = makeGuard(root_);
    ASSERT_FALSE(r.ok());
    // The link leads to an ordinary file and is still refused, with the error for an unusable
    // executable and not the one for a missing executable.
    EXPECT_EQ(r.error->text(), "game executable unavailable");
}

TEST_F(GuardFolder, UnchangedSeesEveryChange) {
    // A fixed modification time, so that a case can change a file and give it the same time again.
    const Nanos stamp = seconds(1797372000);
    auto install = [&] {
        ASSERT_TRUE(platform::removeTree(root_).ok());
        ASSERT_TRUE(platform::createDirs(root_).ok());
        write("aces.exe", "executable", stamp);
        write("version", "2.63.0.9", stamp);
        write("version.txt", "2.63.0.13", stamp);
    };
    struct Case {
        std::string label;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"version rewritten with the same size and time", [&] { write("version", "2.63.0.8", stamp); }},
        {"version.txt rewritten", [&] { write("version.txt", "2.63.0.15", stamp); }},
        {"version.txt removed", [&] { ASSERT_TRUE(platform::removeFile(path("version.txt")).ok()); }},
        {"version.txt made unreviewed", [&] { write("version.txt", "2.64.0.1", stamp); }},
        {"aces.exe replaced by a copy with the same size and time",
         [&] {
             write("copy.exe", "executable", stamp);
             // The copy has the same bytes, size and time, so what is left to tell them apart is
             // that it is another file on disk.
             ASSERT_TRUE(platform::renameOver(path("copy.exe"), path("aces.exe")).ok());
         }},
        {"aces.exe touched", [&] { ASSERT_TRUE(testkit::setModified(path("aces.exe"), stamp + seconds(1)).ok()); }},
        {"win64 executable added", [&] { write(platform::joinPath("win64", "aces.exe"), "x"); }},
        {"executable removed", [&] { ASSERT_TRUE(platform::removeFile(path("aces.exe")).ok()); }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.label);
        install();
        guardResult r = makeGuard(root_);
        ASSERT_TRUE(r.ok()) << r.error->text();
        // Set to a value that makeGuard did not read, to show that unchanged() ignores it.
        r.guard.memberBuild = "2.63.0.13";  // not part of the comparison
        // Must hold before the change, or the false result afterwards would prove nothing.
        ASSERT_TRUE(r.guard.unchanged());
        tc.change();
        EXPECT_FALSE(r.guard.unchanged());
    }

    // Nothing is remembered between calls: a file put back as it was counts as unchanged again.
    install();
    const guardResult r = makeGuard(root_);
    ASSERT_TRUE(r.ok());
    write("version", "2.63.0.8", stamp);
    EXPECT_FALSE(r.guard.unchanged());
    write("version", "2.63.0.9", stamp);
    EXPECT_TRUE(r.guard.unchanged());

    // Adding version.txt to a guard built without it.
    ASSERT_TRUE(platform::removeFile(path("version.txt")).ok());
    // At this point the folder holds aces.exe and version alone, since version.txt was just
    // removed.
    const guardResult fewer = makeGuard(root_);
    ASSERT_TRUE(fewer.ok());
    EXPECT_EQ(fewer.guard.observed, "2.63.0.9");
    // The added file names the same build as version, so its mere presence has to count as the
    // change.
    write("version.txt", "2.63.0.9", stamp);
    EXPECT_FALSE(fewer.guard.unchanged());

    // A guard that failed to build is never unchanged, and neither is an empty one.
    EXPECT_FALSE(gameGuard{}.unchanged());
}


// The guard keeps each version file's examination with the text it read: while another program
// keeps replacing "version" with one of two files, every guard built holds the text of the very
// file it examined, or fails with "file changed"; never one file's examination with the other's
// text (which a later unchanged() would then take as the build in place).
TEST_F(GuardFolder, VersionTextIsOfTheFileExamined) {
    write("aces.exe", "MZ");
    write("a.txt", "2.63.0.13");
    write("b.txt", "2.63.0.12");
    const platform::FileIdentity a = platform::examine(path("a.txt"))->identity;
    ASSERT_TRUE(platform::hardLink(path("a.txt"), path("version")).ok());

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; !done; ++i) {
            (void)platform::removeFile(path("next"));
            if (!platform::hardLink(path(i % 2 ? "a.txt" : "b.txt"), path("next")).ok()) continue;
            (void)platform::renameOver(path("next"), path("version"));
        }
    });
    int built = 0, changed = 0;
    const Nanos until = RealClock().now() + milliseconds(400);
    while (RealClock().now() < until) {
        guardResult r = makeGuard(root_);
        if (r.error) {
            EXPECT_EQ(r.error->text(), "file changed");
            ++changed;
            continue;
        }
        // Not an ASSERT: returning here would leave the swapper running and end the program.
        EXPECT_EQ(r.guard.files.size(), 2u);
        if (r.guard.files.size() != 2u) break;
        const guardFile& version = r.guard.files[1];
        EXPECT_EQ(version.value, version.info.identity == a ? "2.63.0.13" : "2.63.0.12");
        ++built;
    }
    done = true;
    swapper.join();
    EXPECT_GT(built, 0);
    RecordProperty("changed", changed);
}

}  // namespace
}  // namespace cv::member
