// The collector's side against the real probe this build ships: creditscan laid out as
// "replay-probe" with its data file, both pinned by the build, started as a child process on a
// generated battle whose packet stream agrees with its results; the trace becomes the credit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/credit/credit_file_hash.h"
#include "collector/credit/replay_credit.h"
#include "collector/platform/platform.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/platform/temp_dir.h"

namespace cv::credit {
namespace {

using credittest::kBattleCutoff;
using credittest::kBattleNow;

// The probe as the build lays it out: program and data file in one folder.
creditProbe builtProbe() {
    return creditProbe{platform::joinPath(CV_BUILT_PROBE_DIR, kProbeProgram), std::string(pinnedProbeSha())};
}

class RealProbeTest : public platform::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(pinnedProbeSha().size(), 64u);
        ASSERT_EQ(pinnedDataSha().size(), 64u);
        ASSERT_TRUE(platform::createDir(path("Replays")).ok());
    }
    Result<replayCreditWire> credit(const testfix::Battle& b, std::uint64_t seed,
                                    std::optional<int> streamKills = std::nullopt) {
        const std::string p = platform::joinPath(path("Replays"), "battle.wrpl");
        EXPECT_TRUE(credittest::streamedReplay(b, seed, streamKills).writeTo(p, credittest::kReplayWritten).ok());
        credittest::trackedBattle t = credittest::trackedFrom(p);
        return buildReplayCredit(p, t.candidate, t.lineup, kBattleCutoff, kBattleNow, builtProbe());
    }
};

TEST_F(RealProbeTest, TheShippedProbeIsPinnedAndCreditsEachKillAndLoss) {
    for (const auto& [kills, deaths] : std::vector<std::pair<int, int>>{{3, 1}, {0, 0}, {5, 2}}) {
        testfix::Battle b = credittest::creditBattle();
        b.kills = kills;
        b.deaths = deaths;
        Result<replayCreditWire> w = credit(b, 1000 + static_cast<std::uint64_t>(kills));
        ASSERT_TRUE(w.ok()) << kills << "/" << deaths << ": " << w.error().text();
        EXPECT_EQ(w->Kills, kills);
        EXPECT_EQ(w->Losses, deaths);
        ASSERT_EQ(w->Events.size(), static_cast<std::size_t>(kills + deaths));
        int k = 0;
        for (const creditEvent& e : w->Events) {
            k += e.Kind == "kill" ? 1 : 0;
            EXPECT_EQ(e.Unit, "p_51d");
            EXPECT_EQ(e.Method, e.Kind == "kill" ? "direct" : "death");
        }
        EXPECT_EQ(k, kills);
    }
}

TEST_F(RealProbeTest, AStreamThatDisagreesWithTheResultsIsHeld) {
    // The results count three kills; the stream shows two.
    Result<replayCreditWire> w = credit(credittest::creditBattle(), 7, 2);
    ASSERT_FALSE(w.ok());
    EXPECT_TRUE(w.error().is(errReplayCreditHeld));
}

TEST_F(RealProbeTest, ThePinsAreThoseOfTheFilesLaidOutBesideTheConsole) {
    const std::string beside = CV_BUILT_PROBE_DIR;
    EXPECT_EQ(*creditFileHash(platform::joinPath(beside, kProbeProgram), kProbeProgramLimit), pinnedProbeSha());
    EXPECT_EQ(*creditFileHash(platform::joinPath(beside, kProbeDataFolder, kProbeDataFile), kProbeDataLimit),
              pinnedDataSha());
}

}  // namespace
}  // namespace cv::credit
