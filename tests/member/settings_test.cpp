/*
 * Checks how member settings are saved, read back and turned into usable folders. Tests on the
 * shared fixture get their own temporary folder, build files and folders in it through small
 * helpers, then compare the returned value, the exact error text and the entries left on disk. The
 * later tests go from a list of install roots to discovery, which accepts a folder or reports why
 * not, and to suggestion, which fills in empty settings from what it finds. The helpers build on
 * root_, so SetUp has to succeed before a body can run.
 */
#include "collector/member/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collector/platform/platform.h"
#include "testkit/links.h"
#include "testkit/replay_builder.h"

namespace cv::member {
namespace {

namespace fs = std::filesystem;

// googletest constructs a new fixture object for each test, so root_ starts empty every time and
// nothing one test writes is visible to the next.
class SettingsFolder : public ::testing::Test {
protected:
    // root_ is set only once the folder exists. A fatal failure here makes googletest skip the
    // test body, so the path helpers are not used on an empty root.
    void SetUp() override {
        auto made = platform::makeTempDir(platform::tempRoot(), "cv-settings-test-");
        ASSERT_TRUE(made.ok()) << made.error().text();
        root_ = *made;
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed. An empty root_ then means no folder was made, and
        // removeTree must not be called with an empty path.
        if (!root_.empty()) {
            EXPECT_TRUE(platform::removeTree(root_).ok());
        }
    }
    std::string path(std::string_view a) const { return platform::joinPath(root_, a); }
    // Handles two or more parts: path("a", "b") gives root_/a/b. With a single part the
    // non-template overload above is the better match.
    template <typename... More>
    std::string path(std::string_view a, More... more) const {
        return platform::joinPath(root_, a, more...);
    }
    // The result of creating the parents is dropped because a missing parent makes the asserted
    // write fail anyway. ASSERT_TRUE returns from this helper alone, so after a failed write the
    // calling test still runs on.
    void write(const std::string& p, std::string_view bytes) {
        (void)platform::createDirs(platform::parentDir(p));
        // The length comes from the view, so the bytes land in the file unchanged, with no
        // terminator added. The exact-size cases of the load test depend on that.
        auto s = testkit::writeFileBytes(
            p, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(s.ok()) << s.error().text();
    }
    void mkdir(const std::string& p) { ASSERT_TRUE(platform::createDirs(p).ok()) << p; }
    bool dirSymlink(const std::string& target, const std::string& link) {
        return testkit::makeDirLink(target, link).ok();
    }
    // A game folder: the executable where asked, an optional version file.
    void game(const std::string& dir, bool win64, const std::string& version = "") {
        write(win64 ? platform::joinPath(dir, "win64", "aces.exe") : platform::joinPath(dir, "aces.exe"), "x");
        if (!version.empty()) write(platform::joinPath(dir, "version"), version);
    }
    std::vector<std::string> entries(const std::string& dir) {
        // A failed listing is recorded with EXPECT and turned into an empty list, because the
        // ASSERT macros cannot be used in a function that returns a value.
        auto list = platform::listDir(dir);
        EXPECT_TRUE(list.ok());
        return list.ok() ? *list : std::vector<std::string>{};
    }
    std::string root_;
};

TEST_F(SettingsFolder, StateDirCreatesOnlyARealFolder) {
    // An empty value, a bare name and a relative path of two parts have to give the same refusal,
    // before any folder is created.
    for (const std::string& bad :
         {std::string(), std::string("AppData"), std::string("rel") + platform::separator() + "x"}) {
        auto dir = stateDir(bad);
        ASSERT_FALSE(dir.ok()) << bad;
        EXPECT_EQ(dir.error().text(), "LOCALAPPDATA is missing or not absolute");
    }
    EXPECT_FALSE(platform::examine("AppData").ok());  // nothing made in the working folder

    // Local itself has not been created, so a successful call must make it along with the two
    // levels below it.
    const std::string local = path("Local");
    auto dir = stateDir(local);
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    EXPECT_EQ(*dir, platform::joinPath(local, "CORVANTIS", "WarThunderVantorium"));
    EXPECT_TRUE(validDir(*dir));
    // A second call meets the folder that the first one made and must return the same path instead
    // of failing on it.
    auto again = stateDir(local);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, *dir);

    // The file sits exactly where the last folder belongs. The path therefore exists but has the
    // wrong kind, which has its own error text.
    write(path("FileLocal", "CORVANTIS", "WarThunderVantorium"), "not a folder");
    auto file = stateDir(path("FileLocal"));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().text(), "invalid application state directory");

    // A file higher up is a creation failure, not a state folder of the wrong kind.
    write(path("Blocked", "CORVANTIS"), "not a folder");
    EXPECT_FALSE(stateDir(path("Blocked")).ok());
}

TEST_F(SettingsFolder, SaveWritesExactBytesAndLeavesNoTemporary) {
    const Settings s{"C:\\Games <A&B>\\Replays", "/games/\"wt\"\xE2\x80\xA8"};
    ASSERT_TRUE(saveSettings(root_, s).ok());
    auto bytes = platform::readFile(path("settings.json"), 1 << 20);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes,
              "{\"replay_dir\":\"C:\\\\Games \\u003cA\\u0026B\\u003e\\\\Replays\","
              "\"game_dir\":\"/games/\\\"wt\\\"\\u2028\"}\n");
    // A listing with this one name shows that no helper file of the save stays behind.
    EXPECT_EQ(entries(root_), std::vector<std::string>{"settings.json"});
    auto loaded = loadSettings(root_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(*loaded, s);

    // The second save meets an existing, longer file. The exact comparison would show any tail of
    // the old record left after the new line feed.
    const Settings next{"/r", ""};
    ASSERT_TRUE(saveSettings(root_, next).ok());
    EXPECT_EQ(*platform::readFile(path("settings.json"), 1 << 20), "{\"replay_dir\":\"/r\",\"game_dir\":\"\"}\n");
    EXPECT_EQ(entries(root_), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(*loadSettings(root_), next);
}

TEST_F(SettingsFolder, FailedSaveKeepsWhatWasThere) {
    // Saving does not create the state folder: it fails, and the folder is still absent
    // afterwards.
    EXPECT_FALSE(saveSettings(path("missing"), Settings{"/a", "/b"}).ok());
    EXPECT_FALSE(platform::examine(path("missing")).ok());

    // A folder in the place of the file makes the rename fail.
    mkdir(path("settings.json", "keep"));
    EXPECT_FALSE(saveSettings(root_, Settings{"/a", "/b"}).ok());
    EXPECT_EQ(entries(root_), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(entries(path("settings.json")), std::vector<std::string>{"keep"});
    ASSERT_TRUE(platform::removeTree(path("settings.json")).ok());

    // The largest record that still reads back is written; one byte more is refused and the
    // saved file stays as it was.
    const std::size_t overhead = settingsBytes(Settings{}).size();
    const Settings largest{std::string(kMaxSettingsBytes - overhead, 'r'), ""};
    ASSERT_TRUE(saveSettings(root_, largest).ok());
    auto back = loadSettings(root_);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, largest);
    const Settings tooLarge{largest.ReplayDir, "g"};
    Status refused = saveSettings(root_, tooLarge);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "settings too large");
    EXPECT_EQ(*loadSettings(root_), largest);
    EXPECT_EQ(entries(root_), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFolder, LoadAcceptsAndRefuses) {
    const std::string object = "{\"replay_dir\":\"/r\",\"game_dir\":\"/g\"}";
    struct Case {
        std::string label;
        std::string bytes;
        std::optional<Settings> settings;  // nullopt: refused
        std::string error;                 // exact text when refused, empty: the JSON reader's own
    };
    // object is 35 bytes long. The first size case adds 16384 - 35 - 1 = 16348 spaces and a line
    // feed to reach 16384; the second adds 16350 spaces to reach 16385. Padding counts towards the
    // limit although it carries no data. Anything but white space after the first value is
    // trailing data, even when it is a broken value itself, so those cases expect the trailing
    // text and not a JSON error.
    const std::vector<Case> cases = {
        {"compact with line feed", object + "\n", Settings{"/r", "/g"}, ""},
        {"exactly 16384 bytes", object + std::string(16384 - object.size() - 1, ' ') + "\n", Settings{"/r", "/g"}, ""},
        {"16385 bytes", object + std::string(16385 - object.size(), ' '), std::nullopt, "invalid settings file"},
        {"only replay_dir then white space", "{\"replay_dir\":\"/r\"}  \r\n\t\n", Settings{"/r", ""}, ""},
        {"game_dir first", "{\"game_dir\":\"/g\",\"replay_dir\":\"/r\"}", Settings{"/r", "/g"}, ""},
        {"null", "null\n", Settings{}, ""},
        {"null members", "{\"replay_dir\":null,\"game_dir\":null}", Settings{}, ""},
        {"empty object", "{}", Settings{}, ""},
        {"third key", "{\"replay_dir\":\"/r\",\"game_dir\":\"/g\",\"x\":1}", std::nullopt, ""},
        {"member of another type", "{\"replay_dir\":5}", std::nullopt, ""},
        {"not an object", "[\"/r\"]", std::nullopt, ""},
        {"malformed", "{\"replay_dir\":", std::nullopt, ""},
        {"empty file", "", std::nullopt, ""},
        {"two objects", object + object, std::nullopt, "unexpected trailing settings"},
        {"object then a number", object + "\n7\n", std::nullopt, "unexpected trailing settings"},
        {"object then stray bytes", object + "x", std::nullopt, "unexpected trailing settings"},
        {"object then a truncated value", object + " {\"replay_dir\"", std::nullopt, "unexpected trailing settings"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.label);
        write(path("settings.json"), tc.bytes);
        auto loaded = loadSettings(root_);
        // A set value means the load must succeed. Absent or null members, and a null document,
        // are expected to leave the matching strings empty.
        if (tc.settings) {
            ASSERT_TRUE(loaded.ok()) << loaded.error().text();
            EXPECT_EQ(*loaded, *tc.settings);
        } else {
            ASSERT_FALSE(loaded.ok());
            if (!tc.error.empty()) {
                EXPECT_EQ(loaded.error().text(), tc.error);
            } else {
                // The JSON reader's wording is not pinned down. It only has to be non-empty and
                // differ from the two texts that stand for trailing data and for an unacceptable
                // file.
                EXPECT_NE(loaded.error().text(), "unexpected trailing settings");
                EXPECT_NE(loaded.error().text(), "invalid settings file");
                EXPECT_FALSE(loaded.error().text().empty());
            }
        }
    }

    // No file is the state before a first save and yields default settings without an error. The
    // file also has to go so that a folder can take its name below, and that is an error.
    ASSERT_TRUE(platform::removeFile(path("settings.json")).ok());
    auto missing = loadSettings(root_);
    ASSERT_TRUE(missing.ok()) << missing.error().text();
    EXPECT_EQ(*missing, Settings{});

    mkdir(path("settings.json"));
    auto folder = loadSettings(root_);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().text(), "invalid settings file");
}

TEST_F(SettingsFolder, ValidDirOnlyForRealFolders) {
    mkdir(path("dir"));
    write(path("file"), "x");
    EXPECT_TRUE(validDir(path("dir")));
    EXPECT_TRUE(validDir(root_));
    EXPECT_FALSE(validDir(""));
    // root_ does contain a folder named dir, but a bare name is relative and is refused without
    // regard to it.
    EXPECT_FALSE(validDir("dir"));
    EXPECT_FALSE(validDir(path("missing")));
    EXPECT_FALSE(validDir(path("file")));
}

// Links in the place of the state folder, the settings file or a folder are never accepted.
TEST_F(SettingsFolder, LinksAreRefused) {
    mkdir(path("dir"));
    // The system may not allow links to be made here. The test is then skipped, since the checks
    // below would have nothing to work on.
    if (Status made = testkit::makeDirLink(path("dir"), path("link")); !made.ok()) GTEST_SKIP() << made.error().text();
    EXPECT_FALSE(validDir(path("link")));

    // Only the last part is a link; the folders above it are real. The refusal therefore concerns
    // the state folder itself.
    mkdir(path("LinkLocal", "CORVANTIS"));
    ASSERT_TRUE(dirSymlink(path("dir"), path("LinkLocal", "CORVANTIS", "WarThunderVantorium")));
    auto state = stateDir(path("LinkLocal"));
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().text(), "invalid application state directory");

    // The link target holds a valid record, so its content cannot be the reason for the refusal.
    write(path("real.json"), "{\"replay_dir\":\"/r\",\"game_dir\":\"/g\"}");
    ASSERT_TRUE(testkit::makeFileLink(path("real.json"), path("settings.json")).ok());
    auto loaded = loadSettings(root_);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text(), "invalid settings file");

    // A link to a game folder is not a saved game folder.
    ASSERT_TRUE(dirSymlink(path("dir"), path("gamelink")));
    // Puts a real executable behind the link: following it would find the game. The empty second
    // argument leaves no Replays parent to fall back on, so the missing-executable error comes
    // from the link alone.
    game(path("dir"), false);
    guardResult r = discoverGame(path("gamelink"), "");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->is(errNoExecutable));
}

TEST(InstallRoots, OrderAndUnsetVariables) {
    // Asks at run time whether a drive path is absolute here, so that the expected roots are
    // absolute on the platform the test runs on.
    const std::string x86 = platform::isAbsolute("C:\\") ? "C:\\PF86" : "/pf86";
    const std::string pf = platform::isAbsolute("C:\\") ? "C:\\PF" : "/pf";
    // Whole vectors are compared, so the order is part of the rule: both Steam paths first, led by
    // x86, then the plain paths, led by pf.
    const std::vector<std::string> expected = {
        platform::joinPath(x86, "Steam", "steamapps", "common", "War Thunder"),
        platform::joinPath(pf, "Steam", "steamapps", "common", "War Thunder"),
        platform::joinPath(pf, "WarThunder"),
        platform::joinPath(x86, "WarThunder"),
    };
    EXPECT_EQ(installRootsFrom(x86, pf), expected);
    // Unset and empty variables may still give entries, but these have to be relative. validDir
    // refuses such paths, so no folder under the working folder can pass for an install.
    for (const auto& [a, b] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {std::nullopt, std::nullopt}, {std::string(), std::string()}}) {
        for (const std::string& root : installRootsFrom(a, b)) {
            EXPECT_FALSE(platform::isAbsolute(root)) << root;
            EXPECT_FALSE(validDir(root)) << root;
        }
    }
    EXPECT_EQ(memberInstallRoots().size(), 4u);
}

TEST_F(SettingsFolder, DiscoverReplayAndGame) {
    const std::string local = path("Local");
    const std::string fallback = platform::joinPath(local, "WarThunder", "Replays");
    const std::string saved = path("saved", "Replays");
    mkdir(saved);
    // Spells the saved folder with a doubled separator and a "." part. Discovery has to return the
    // cleaned path, not the text it was given.
    const std::string messy = root_ + platform::separator() + platform::separator() + "saved" + platform::separator() +
                              "." + platform::separator() + "Replays";
    EXPECT_EQ(discoverReplay(messy, local), saved);
    EXPECT_EQ(discoverReplay(path("nowhere"), local), "");
    EXPECT_EQ(discoverReplay("", ""), "");
    // The same two inputs gave an empty string before this folder existed. Now the missing saved
    // folder falls back to the one under local.
    mkdir(fallback);
    EXPECT_EQ(discoverReplay(path("nowhere"), local), fallback);
    EXPECT_EQ(discoverReplay("", local), fallback);

    // No game anywhere: the shared error value.
    guardResult none = discoverGame(path("nowhere"), saved);
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error->is(errNoExecutable));
    EXPECT_EQ(none.guard.root, "");

    // The Replays folder's parent is the second candidate.
    game(path("saved"), true);
    guardResult parent = discoverGame("", saved);
    EXPECT_TRUE(parent.ok());
    EXPECT_EQ(parent.guard.root, path("saved"));

    // A saved game folder comes first; a guard error other than the missing executable ends
    // the search with that error.
    const std::string other = path("other");
    game(other, false, "2.64.0.1");
    guardResult held = discoverGame(other, saved);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error->text(), "unreviewed game version");
    EXPECT_EQ(held.guard.root, other);

    // A saved folder without the game falls through to the parent.
    mkdir(path("empty"));
    guardResult fell = discoverGame(path("empty"), saved);
    EXPECT_TRUE(fell.ok());
    EXPECT_EQ(fell.guard.root, path("saved"));
}

TEST_F(SettingsFolder, SuggestFromSavedFolders) {
    const std::string local = path("Local");
    const std::string wt = path("WT");
    mkdir(path("WT", "Replays"));
    const std::string bare = path("Bare");
    mkdir(bare);

    // A saved game folder yields its Replays folder only if that exists, which bare lacks. A saved
    // replay folder stays as it is, even "/kept", which the test never made.
    EXPECT_EQ(suggestMemberPaths(Settings{"", wt}, local, {}), (Settings{platform::joinPath(wt, "Replays"), wt}));
    EXPECT_EQ(suggestMemberPaths(Settings{"", bare}, local, {}), (Settings{"", bare}));
    EXPECT_EQ(suggestMemberPaths(Settings{"/kept", wt}, local, {}), (Settings{"/kept", wt}));

    // A parent with the executable in win64 and an unreviewed build still proposes the parent.
    game(wt, true, "2.64.0.1");
    const std::string replays = platform::joinPath(wt, "Replays");
    // Works in the other direction, from the Replays folder to its parent. The parent is proposed
    // only with the executable in it, so bare stays without a game folder.
    EXPECT_EQ(suggestMemberPaths(Settings{replays, ""}, local, {}), (Settings{replays, wt}));
    const std::string bareReplays = platform::joinPath(bare, "Replays");
    mkdir(bareReplays);
    EXPECT_EQ(suggestMemberPaths(Settings{bareReplays, ""}, local, {}), (Settings{bareReplays, ""}));
}

TEST_F(SettingsFolder, SuggestWithNothingSaved) {
    const std::string local = path("Local");
    const std::string localGame = platform::joinPath(local, "WarThunder");
    const std::string steamNoReplays = path("Steam1");
    const std::string steam = path("Steam2");
    const std::string noExe = path("NoExe");
    // Three roots that must be passed over stand before the one that qualifies: a relative path, a
    // folder without the executable and a folder without Replays.
    const std::vector<std::string> roots = {"relative", noExe, steamNoReplays, steam};
    game(steamNoReplays, false);
    mkdir(platform::joinPath(noExe, "Replays"));
    game(steam, true, "2.64.0.1");  // an unreviewed build does not disqualify the folder
    mkdir(platform::joinPath(steam, "Replays"));

    EXPECT_EQ(suggestMemberPaths(Settings{}, local, roots), (Settings{platform::joinPath(steam, "Replays"), steam}));

    // The folder under LOCALAPPDATA wins once it has both the Replays folder and the game.
    mkdir(platform::joinPath(localGame, "Replays"));
    EXPECT_EQ(suggestMemberPaths(Settings{}, local, roots), (Settings{platform::joinPath(steam, "Replays"), steam}));
    game(localGame, false);
    EXPECT_EQ(suggestMemberPaths(Settings{}, local, roots),
              (Settings{platform::joinPath(localGame, "Replays"), localGame}));

    // No qualifying root: the Replays folder under LOCALAPPDATA if it exists, no game folder.
    EXPECT_EQ(suggestMemberPaths(Settings{}, local, {}).ReplayDir, platform::joinPath(localGame, "Replays"));
    // Removing the executable leaves only the Replays folder under local, and each of the two
    // roots lacks one half. The result then names a replay folder and no game. With another local
    // folder nothing is left to propose.
    ASSERT_TRUE(platform::removeFile(platform::joinPath(localGame, "aces.exe")).ok());
    EXPECT_EQ(suggestMemberPaths(Settings{}, local, {noExe, steamNoReplays}),
              (Settings{platform::joinPath(localGame, "Replays"), ""}));
    EXPECT_EQ(suggestMemberPaths(Settings{}, path("OtherLocal"), {noExe}), Settings{});
    EXPECT_EQ(suggestMemberPaths(Settings{}, "", {}), Settings{});
}

}  // namespace
}  // namespace cv::member
