#include "collector/replay/stale_replays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::replay {
namespace {

constexpr Nanos kRecheck = seconds(60);
constexpr Nanos kStart = seconds(1714586400);

// One scan as the folder scan makes it: every name is asked about, and those not passed over
// are looked at and found old. Gives the names that were looked at.
std::vector<std::string> scan(staleReplays& set, const std::vector<std::string>& names, Nanos now, Nanos firstLook) {
    std::vector<std::string> looked;
    set.begin();
    for (const std::string& name : names) {
        if (set.recent(name, now, kRecheck)) continue;
        looked.push_back(name);
        set.looked(name, now, firstLook);
    }
    set.finish();
    return looked;
}

TEST(StaleReplays, LooksAgainOnlyOnceARecheckHasPassed) {
    staleReplays set;
    const std::vector<std::string> names{"a.wrpl", "b.wrpl", "c.wrpl"};
    EXPECT_EQ(scan(set, names, kStart, kStart), names);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(scan(set, names, kStart + seconds(5), kStart).empty());
    EXPECT_TRUE(scan(set, names, kStart + kRecheck - 1, kStart).empty());
    EXPECT_EQ(scan(set, names, kStart + kRecheck, kStart), names);
    // Looked at again: the next recheck counts from that look.
    EXPECT_TRUE(scan(set, names, kStart + kRecheck + seconds(30), kStart).empty());
    EXPECT_EQ(scan(set, names, kStart + 2 * kRecheck, kStart), names);
    // A clock set back makes every remembered replay due.
    EXPECT_EQ(scan(set, names, kStart, kStart), names);
}

TEST(StaleReplays, FirstLookSpreadsTheRechecks) {
    staleReplays set;
    scan(set, {"a.wrpl"}, kStart, kStart - seconds(50));
    EXPECT_TRUE(scan(set, {"a.wrpl"}, kStart + seconds(5), kStart).empty());
    EXPECT_EQ(scan(set, {"a.wrpl"}, kStart + seconds(10), kStart), std::vector<std::string>{"a.wrpl"});
}

TEST(StaleReplays, ForgetsWhatAScanDoesNotName) {
    staleReplays set;
    scan(set, {"a.wrpl", "b.wrpl", "c.wrpl"}, kStart, kStart);
    // "b" is gone from the folder; "d" is new.
    EXPECT_EQ(scan(set, {"a.wrpl", "c.wrpl", "d.wrpl"}, kStart + seconds(5), kStart),
              std::vector<std::string>{"d.wrpl"});
    EXPECT_EQ(set.size(), 3u);
    // Back again, "b" is looked at as a new name.
    EXPECT_EQ(scan(set, {"a.wrpl", "b.wrpl", "c.wrpl", "d.wrpl"}, kStart + seconds(10), kStart),
              std::vector<std::string>{"b.wrpl"});

    // A due replay that is not found old again (rewritten into the window) is forgotten.
    set.begin();
    for (const std::string name : {"a.wrpl", "b.wrpl", "c.wrpl", "d.wrpl"}) {
        EXPECT_FALSE(set.recent(name, kStart + 3 * kRecheck, kRecheck));
        if (name != "c.wrpl") set.looked(name, kStart + 3 * kRecheck, kStart);
    }
    set.finish();
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(scan(set, {"a.wrpl", "b.wrpl", "c.wrpl", "d.wrpl"}, kStart + 3 * kRecheck + seconds(5), kStart),
              std::vector<std::string>{"c.wrpl"});
}

TEST(StaleReplays, AScanThatDoesNotFinishChangesNothing) {
    staleReplays set;
    scan(set, {"a.wrpl", "b.wrpl"}, kStart, kStart);
    set.begin();  // the folder could not be listed
    EXPECT_TRUE(scan(set, {"a.wrpl", "b.wrpl"}, kStart + seconds(5), kStart).empty());
    EXPECT_EQ(set.size(), 2u);
}

TEST(StaleReplays, AManyThousandReplayFolderIsKeptInOrder) {
    staleReplays set;
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("stale-" + std::to_string(i) + ".wrpl");
    EXPECT_EQ(scan(set, names, kStart, kStart).size(), names.size());
    EXPECT_EQ(set.size(), names.size());
    EXPECT_TRUE(scan(set, names, kStart + seconds(5), kStart).empty());
    // Every tenth is gone, a hundred new ones come: only those are looked at.
    std::vector<std::string> next;
    for (int i = 0; i < 5000; ++i) {
        if (i % 10 != 0) next.push_back(names[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < 100; ++i) next.push_back("new-" + std::to_string(i) + ".wrpl");
    EXPECT_EQ(scan(set, next, kStart + seconds(10), kStart).size(), 100u);
    EXPECT_EQ(set.size(), next.size());
    EXPECT_TRUE(scan(set, next, kStart + seconds(15), kStart).empty());
}

}  // namespace
}  // namespace cv::replay
