// The member history kept in tests/upgrade/state: who the member is, where the folders were, and
// the battles with how far each one had got. The writer (history_writer.cpp) made the committed
// folder from this plan; the upgrade test rebuilds the game folder and the replays from it, the
// parts that are not committed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "collector/member/guard.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/replay/battle_fixture.h"

namespace cv::historytest {

// The folders the history was written in. A tracking scope is named by the folders it watches,
// so the member's Replays and game folders must be where they were when it was written: each
// system has a history of its own (state-posix, state-win32), with its own paths.
#ifdef _WIN32
inline constexpr std::string_view kRoot = "C:\\cv-wt-history-v1";
#else
inline constexpr std::string_view kRoot = "/tmp/cv-wt-history-v1";
#endif
inline std::string rootPath(std::string_view sub = {}) {
    return sub.empty() ? std::string(kRoot) : platform::joinPath(kRoot, sub);
}

inline constexpr std::string_view kNickname = "Pilot";
inline constexpr std::string_view kSquadron = "-TAG-";
inline constexpr std::string_view kBuild = "2.63.0.13";
// A test key: the scheme prefix, member 42 and a digit pattern no site ever issued.
inline std::string testKey() {
    return "cvwtmk.42." + std::string("0123456789abcdef0123456789abcdef") + "fedcba9876543210fedcba9876543210";
}

// How far a battle's evidence had got when the history was written.
enum class reached {
    retired,     // whole chain accepted and its telemetry chunk retired (marker left)
    due,         // whole chain accepted, chunk a week old: retired at the next retention
    recent,      // whole chain accepted, chunk younger than a week: kept
    lineupOpen,  // battle accepted; lineup kept but never accepted; chunk, no flight bodies yet
    v2Open,      // battle, lineup and flight accepted; version 2 body frozen, never accepted
    reserved,    // battle record reserved (pending record), never accepted
    tracked,     // tracked only: nothing reserved yet
};

struct plannedBattle {
    char tag;  // a letter for messages
    std::uint64_t session;
    Nanos start;
    reached state;
    bool credit;        // a replay with a packet stream, credited by the probe
    bool creditClosed;  // its credit record has a receipt (else it is kept, never accepted)
};

inline const Nanos kCutoff = member::memberTrackingCutoff(kBuild, testfix::instant("2026-12-17T00:00:00Z"));
// When the history was written, when its one retirement ran, and when the upgraded collector starts.
inline const Nanos kWritten = testfix::instant("2026-12-27T20:00:00Z");
inline const Nanos kRetiredAt = testfix::instant("2026-12-24T12:00:00Z");
inline const Nanos kUpgradeStart = testfix::instant("2026-12-28T12:00:00Z");

inline const std::vector<plannedBattle>& plannedBattles() {
    static const std::vector<plannedBattle> battles = {
        {'B', 0x00000000000000b1ULL, testfix::instant("2026-12-17T10:00:00Z"), reached::retired, true, true},
        {'A', 0x00000000000000a1ULL, testfix::instant("2026-12-18T10:00:00Z"), reached::due, true, false},
        {'C', 0x00000000000000c1ULL, testfix::instant("2026-12-26T10:00:00Z"), reached::recent, false, false},
        {'D', 0x00000000000000d1ULL, testfix::instant("2026-12-26T12:00:00Z"), reached::lineupOpen, false, false},
        {'E', 0x00000000000000e1ULL, testfix::instant("2026-12-26T14:00:00Z"), reached::v2Open, false, false},
        {'F', 0x00000000000000f1ULL, testfix::instant("2026-12-27T10:00:00Z"), reached::reserved, false, false},
        {'G', 0x00000000000000f2ULL, testfix::instant("2026-12-27T12:00:00Z"), reached::tracked, false, false},
    };
    return battles;
}

inline std::string sessionText(const plannedBattle& b) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(b.session));
    return text;
}
inline bool hasChunk(const plannedBattle& b) { return b.state <= reached::v2Open; }
inline bool battleAccepted(const plannedBattle& b) { return b.state <= reached::v2Open; }
inline bool chainClosed(const plannedBattle& b) { return b.state <= reached::recent; }

inline testfix::Battle battleOf(const plannedBattle& p) {
    testfix::Battle b = p.credit ? credittest::creditBattle() : testfix::Battle{};
    b.session = p.session;
    b.startTime = static_cast<std::uint32_t>(p.start / kNanosPerSecond);
    return b;
}
inline std::string replayName(const plannedBattle& p) { return sessionText(p) + ".wrpl"; }
// The replay as the game left it, ten minutes after the start; the same bytes on every build.
inline Status writeReplay(const plannedBattle& p, const std::string& replays) {
    const testfix::Battle b = battleOf(p);
    const testkit::ReplayBuilder r = p.credit ? credittest::streamedReplay(b, 99) : b.replay();
    return r.writeTo(platform::joinPath(replays, replayName(p)), p.start + seconds(600));
}

// The game folder (build 2.63.0.13) and every replay of the plan, under `root`.
inline Status writeGameAndReplays(const std::string& root) {
    const std::string game = platform::joinPath(root, "Game");
    const std::string replays = platform::joinPath(root, "Replays");
    CV_TRY(platform::createDirs(game));
    CV_TRY(platform::createDirs(replays));
    const auto put = [](const std::string& path, std::string_view text) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        return testkit::writeFileBytes(path, bytes, kCutoff);
    };
    CV_TRY(put(platform::joinPath(game, "version"), kBuild));
    CV_TRY(put(platform::joinPath(game, "aces.exe"), "MZ"));
    for (const plannedBattle& p : plannedBattles()) CV_TRY(writeReplay(p, replays));
    return okStatus();
}

}  // namespace cv::historytest
