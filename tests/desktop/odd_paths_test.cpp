// The worker with the folders a member's PC may give it: a user name in Greek, Chinese or emoji
// above the state folder, a Replays folder deeper than 260 characters, on another drive or
// behind a UNC name (Windows), and a Replays folder that goes away (an unplugged disk) and
// comes back. Each battle reaches the site once and its receipt lands in the state folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>

#include "testkit/run_program.h"
#include "testkit/site_sim.h"
#endif

#include "base/json_strict.h"
#include "collector/desktop/member_worker.h"
#include "collector/member/settings.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"
#include "tests/desktop/worker_site_fixture.h"

namespace cv::desktop {
namespace {

using workertest::kStart;
using workertest::steppedClock;

class OddPathsTest : public workertest::WorkerSiteTest {
protected:
    void writeBattle(const std::string& replays, std::uint64_t session) {
        testfix::Battle b;
        b.session = session;
        b.startTime = static_cast<std::uint32_t>((kStart - seconds(3600)) / kNanosPerSecond);
        char name[64];
        std::snprintf(name, sizeof name, "%016llx.wrpl", static_cast<unsigned long long>(session));
        ASSERT_TRUE(b.replay().writeTo(platform::joinPath(replays, name), kStart - seconds(3000)).ok());
    }

    std::string run(const std::string& state, const std::string& replays, Nanos length) {
        steppedClock clock(kStart);
        StopSignal stop;
        clock.onWait = [&](Nanos now) {
            if (onWait) onWait(now);
            if (now - kStart >= length) stop.requestStop();
        };
        workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
        member::Settings settings{replays, dir / "Game"};
        member::reportFunction report = [&](std::string_view line) { lines.emplace_back(line); };
        return runMemberWorker(state, settings, guard, connection, stop, report, nullptr, context);
    }

    // The site's accepted battle records since this test began, by session.
    std::map<std::string, int> storedBattles() const {
        std::map<std::string, int> out;
        for (const Json& r : requests()) {
            if (r.value("kind", std::string()) != "battles" || r.value("disposition", Json()) != "stored") continue;
            Result<Json> body = parseLenientJson(r.value("body", std::string()));
            if (body.ok() && body->is_object()) ++out[body->value("session_id", std::string())];
        }
        return out;
    }

    member::workerParts parts;
    std::vector<std::string> lines;
    std::function<void(Nanos)> onWait;
};

bool holdsReceipt(const std::string& folder, const std::string& name) {
    Result<std::vector<std::string>> names = platform::listDir(folder);
    if (!names.ok()) return false;
    for (const std::string& n : *names) {
        const std::string p = platform::joinPath(folder, n);
        if (n == name || (platform::validDir(p) && holdsReceipt(p, name))) return true;
    }
    return false;
}

struct placeCase {
    std::string what;
    std::string localAppData;  // the state folder is made under it, as stateDir does
    std::string replays;
};

std::string sessionText(std::uint64_t session) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(session));
    return text;
}

#ifdef _WIN32
// A host folder under another drive letter, the way Wine maps one: a link in the prefix's
// "dosdevices" folder, made by the host's own ln.
std::string mapped(const std::string& hostFolder, const std::string& deviceName, std::string& why) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
        why = "another drive and a UNC name are mapped through Wine's prefix; not under Wine";
        return {};
    }
    const std::string link = std::string(prefix) + "/dosdevices/" + deviceName;
    (void)testkit::runProgram("/bin/mkdir", {"-p", link.substr(0, link.rfind('/'))});
    (void)testkit::runProgram("/bin/ln", {"-sfn", hostFolder, link});
    return link;
}
#endif

TEST_F(OddPathsTest, EveryBattleGoesOnceFromStateAndReplayFoldersWithOddPaths) {
    std::vector<placeCase> cases = {
        {"a Greek user name", dir / "Users/Γιώργος Παπαδόπουλος/AppData/Local", dir / "Replays"},
        {"a Chinese user name", dir / "Users/王小明/AppData/Local", dir / "Replays"},
        {"an emoji user name", dir / "Users/pilot 🛩️✈️/AppData/Local", dir / "Replays"},
    };
    std::string deep = dir / "War Thunder";
    while (deep.size() < 300)
        deep = platform::joinPath(deep, "Replays of a long folder name " + std::to_string(deep.size()));
    cases.push_back({"a Replays folder deeper than 260 characters", dir / "Users/a/AppData/Local", deep});
#ifdef _WIN32
    std::string why;
    const std::string host = dir / "other-drive";
    ASSERT_TRUE(platform::createDirs(host + "/Replays").ok());
    std::vector<std::string> links;
    const std::string hostUnix = testkit::unixPath(std::filesystem::path(host));
    // Wine's exit codes of host programs say little; the mapping shows by the folder it reaches.
    if (const std::string link = mapped(hostUnix, "r:", why); !link.empty()) {
        links.push_back(link);
        if (member::validDir("R:\\Replays")) {
            cases.push_back({"a Replays folder on another drive", dir / "Users/b/AppData/Local", "R:\\Replays"});
        } else {
            why = "drive R: could not be mapped";
        }
    }
    if (const std::string link = mapped(hostUnix, "unc/collector-nas/games", why); !link.empty()) {
        links.push_back(link);
        if (member::validDir("\\\\collector-nas\\games\\Replays")) {
            cases.push_back({"a Replays folder behind a UNC name", dir / "Users/c/AppData/Local",
                             "\\\\collector-nas\\games\\Replays"});
        } else {
            why = "the UNC name \\\\collector-nas\\games could not be mapped";
        }
    }
#endif
    std::uint64_t session = 0x00000000000006a0;
    for (const placeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ++session;
        logStart_ = site_->requests().size();
        lines.clear();
        ASSERT_TRUE(platform::createDirs(c.replays).ok());
        ASSERT_TRUE(member::validDir(c.replays)) << c.replays;
        writeBattle(c.replays, session);
        Result<std::string> state = member::stateDir(c.localAppData);
        ASSERT_TRUE(state.ok()) << state.error().text();
        EXPECT_EQ(run(*state, c.replays, seconds(60)), "Stopped. Pending data retained.");
        EXPECT_EQ(storedBattles(), (std::map<std::string, int>{{sessionText(session), 1}}));
        EXPECT_TRUE(holdsReceipt(*state, sessionText(session) + ".receipt.json"));
    }
#ifdef _WIN32
    if (!why.empty()) std::printf("note: %s\n", why.c_str());
    for (const std::string& link : links) (void)testkit::runProgram("/bin/rm", {"-f", link});
#endif
}

TEST_F(OddPathsTest, AReplaysFolderThatGoesAwayEndsTheRunAndTheNextStartCarriesOn) {
    const std::string disk = dir / "usb";
    const std::string replays = disk + "/Replays";
    ASSERT_TRUE(platform::createDirs(replays).ok());
    writeBattle(replays, 0x00000000000007a1);
    Result<std::string> state = member::stateDir(dir / "appdata");
    ASSERT_TRUE(state.ok());
    // Unplugged 30 s into the run, after the first battle went out.
    onWait = [&, gone = false](Nanos now) mutable {
        if (gone || now - kStart < seconds(30)) return;
        gone = true;
        ASSERT_TRUE(platform::renameOver(disk, dir / "usb-unplugged").ok());
    };
    EXPECT_EQ(run(*state, replays, seconds(120)), "Local tracking held; queue retained.");
    EXPECT_EQ(storedBattles(), (std::map<std::string, int>{{"00000000000007a1", 1}}));

    // Plugged in again with a battle played elsewhere meanwhile.
    onWait = nullptr;
    ASSERT_TRUE(platform::renameOver(dir / "usb-unplugged", disk).ok());
    writeBattle(replays, 0x00000000000007a2);
    EXPECT_EQ(run(*state, replays, seconds(60)), "Stopped. Pending data retained.");
    EXPECT_EQ(storedBattles(), (std::map<std::string, int>{{"00000000000007a1", 1}, {"00000000000007a2", 1}}));
}

}  // namespace
}  // namespace cv::desktop
