// Retirement on a full disk: the marker that must come before any removal cannot be written,
// so nothing is removed and the call fails; once room is back the next call retires the chunk.
#include <gtest/gtest.h>

#include "testkit/small_disk.h"
#include "tests/flight/retire_fixture.h"

namespace cv::retiretest {
namespace {

TEST(RetirementFullDisk, NoMarkerNoRemovalAndTheNextCallRetiresOnceRoomIsBack) {
    retireRig rig;
    rig.battle(0);
    rig.deliverAll();
    const std::string name = rig.chunks[0];
    ASSERT_TRUE(platform::createDirs(rig.retiredDir()).ok());
    testkit::smallDisk disk(1 << 20, rig.retiredDir());
    if (!disk.ready()) GTEST_SKIP() << disk.why;
    ASSERT_TRUE(disk.fill(0));

    Result<int> full = rig.retire();
    EXPECT_FALSE(full.ok()) << "a marker that cannot be written stops the call";
    EXPECT_EQ(rig.presence(name), "S12") << "nothing removed without its marker";
    Result<std::vector<std::string>> left = platform::listDir(rig.retiredDir());
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(*left, std::vector<std::string>{".filler"}) << "no marker, whole or torn, and no temporary file";

    disk.free();
    Result<int> again = rig.retire();
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, 1);
    EXPECT_EQ(rig.presence(name), "---");
    flight::rollingRetirement marker;
    EXPECT_TRUE(readRecord(rig.markerPath(name), marker, flight::decodeRollingRetirement).ok());
}

}  // namespace
}  // namespace cv::retiretest
