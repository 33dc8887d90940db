// The built creditscan run as a process from its folder layout, on generated battle replays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "probe_fixture.h"
#include "testkit/run_program.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("creditscan-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(CreditscanProcess, SmallBattle) {
    TempDir dir;
    fs::create_directories(dir.path / "data");
    fs::copy_file(CV_PROBE_HASHMAPS, dir.path / "data" / "ecshashes.json");
    cv::testkit::BattleSpec spec;
    const std::string replay = (dir.path / "battle.wrpl").string();
    auto summary = cv::testkit::writeBattleReplay(replay, spec);
    ASSERT_TRUE(summary.ok()) << summary.error().text();
    auto run = cv::testkit::runProgram(CV_CREDITSCAN, {replay}, dir.path.string());
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run->exitCode, 0) << run->err;
    std::cout << run->out.substr(0, 6000) << "\n" << run->err;
}

}  // namespace
