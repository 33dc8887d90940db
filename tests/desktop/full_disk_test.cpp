// The worker with its state folder on a disk that fills up while it tracks a battle, reserves
// its delivery and writes its receipt: the run ends with the held line for that step, every
// file left is whole, and once room is back the next Start delivers the battle exactly once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/desktop/member_worker.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "testkit/small_disk.h"
#include "tests/replay/battle_fixture.h"
#include "tests/desktop/worker_site_fixture.h"

namespace cv::desktop {
namespace {

using workertest::kStart;
using workertest::steppedClock;

// Drives the member worker on a stepped clock, with hooks that let a test act in the middle of a
// run. The wait hook can drop a replay into the watched folder or fill the disk at a chosen
// simulated time, and the report hook can do so when a given line appears. Each case runs the
// worker twice over one state folder, first into the full disk and then with room again, and
// judges the result by the files left and the site's request log.
class FullDiskTest : public workertest::WorkerSiteTest {
protected:
    // The start time goes into the replay as whole seconds, one hour before the clock's start; the
    // file is written with a time 600 seconds after that.
    void writeBattle(std::uint64_t session) {
        testfix::Battle b;
        b.session = session;
        b.startTime = static_cast<std::uint32_t>((kStart - seconds(3600)) / kNanosPerSecond);
        char name[64];
        std::snprintf(name, sizeof name, "%016llx.wrpl", static_cast<unsigned long long>(session));
        ASSERT_TRUE(b.replay().writeTo(platform::joinPath(dir / "Replays", name), kStart - seconds(3000)).ok());
    }

    // Returns the worker's final line, which tells a run that held itself from one stopped by the
    // clock. The stop is requested at the first wait at or past `length`, so `length` is an upper
    // limit.
    std::string run(const std::string& state, Nanos length) {
        steppedClock clock(kStart);
        StopSignal stop;
        clock.onWait = [&](Nanos now) {
            // The test's hook goes before the stop check, so it still sees the wait that ends the
            // run.
            if (onWait) onWait(now);
            if (now - kStart >= length) stop.requestStop();
        };
        workerContext context{clock, workerSite{site_->baseUrl(), caFileForClient(), seconds(15)}, parts};
        member::Settings settings{dir / "Replays", dir / "Game"};
        member::reportFunction report = [&](std::string_view line) {
            lines.emplace_back(line);
            if (onReport) onReport(line);
        };
        return runMemberWorker(state, settings, guard, connection, stop, report, nullptr, context);
    }

    member::workerParts parts;
    std::vector<std::string> lines;
    std::function<void(Nanos)> onWait;
    std::function<void(std::string_view)> onReport;
};

// Every file under `root`: record files read as whole JSON values, no temporary file is left.
void expectEveryFileWhole(const std::string& root) {
    Result<std::vector<std::string>> names = platform::listDir(root);
    ASSERT_TRUE(names.ok()) << names.error().text();
    for (const std::string& name : *names) {
        if (name == ".filler") continue;
        const std::string path = platform::joinPath(root, name);
        Result<platform::FileInfo> info = platform::examine(path);
        ASSERT_TRUE(info.ok());
        if (info->type == platform::FileType::directory) {
            expectEveryFileWhole(path);
            continue;
        }
        EXPECT_FALSE(name.starts_with(".pending-") || name.ends_with(".tmp")) << "left behind: " << path;
        if (name.ends_with(".json")) {
            Result<Json> value = readRecordValue(path);
            EXPECT_TRUE(value.ok()) << path << ": " << (value.ok() ? "" : value.error().text());
        }
    }
}

TEST_F(FullDiskTest, EachStepThatFindsTheDiskFullEndsTheRunAndTheNextStartDeliversOnce) {
    struct stepCase {
        const char* step;
        std::uint64_t session;
        // With 0 the next write that needs space fails; 4096 leaves room for the reservation, so
        // the battle is posted and the failure comes at the receipt.
        std::int64_t leave;  // bytes left free when the disk fills
        bool afterTracking;  // fill once the battle is tracked, else before its replay settles
        const char* final;
    };
    const stepCase cases[] = {
        {"tracking the battle", 0x00000000000005a1, 0, false, "Local tracking held; queue retained."},
        {"reserving its delivery", 0x00000000000005a2, 0, true, "Delivery held; queue retained."},
        {"writing its receipt", 0x00000000000005a3, 4096, true, "Receipt held; queue retained."},
    };
    for (const stepCase& c : cases) {
        SCOPED_TRACE(c.step);
        testkit::smallDisk disk(2 << 20);
        // A skip returns from the whole test, so the remaining cases are not run either.
        if (!disk.ready()) GTEST_SKIP() << disk.why;
        const std::string state = platform::joinPath(disk.path, "state");
        // The replay folder is not on the small disk and outlives a case; without emptying it, the
        // fresh state folder would pick up the previous case's battle too.
        ASSERT_TRUE(platform::removeTree(dir / "Replays").ok());
        ASSERT_TRUE(platform::createDirs(dir / "Replays").ok());
        // Moves the start of the request log, so that the counts below cover this case alone.
        logStart_ = site_->requests().size();
        lines.clear();
        char sid[17];
        std::snprintf(sid, sizeof sid, "%016llx", static_cast<unsigned long long>(c.session));

        // The battle appears while the collector runs; the disk fills at the chosen step.
        onWait = [&, written = false](Nanos now) mutable {
            // `written` lives in the closure between waits, so the battle appears once, at the
            // first wait 10 seconds or more into the run.
            if (written || now - kStart < seconds(10)) return;
            written = true;
            if (!c.afterTracking) {
                ASSERT_TRUE(disk.fill(c.leave));
            }
            writeBattle(c.session);
        };
        onReport = [&](std::string_view line) {
            // The report is called from within the worker, so the disk is full before the worker
            // goes on to reserve the delivery.
            if (c.afterTracking && line.find("snapshot saved locally") != std::string_view::npos) {
                EXPECT_TRUE(disk.fill(c.leave));
            }
        };
        EXPECT_EQ(run(state, seconds(300)), c.final);
        expectEveryFileWhole(state);

        // Room again; the next Start carries on from the files as they are.
        disk.free();
        // Both hooks refer to this case's locals and would write the battle or fill the disk
        // again; they are cleared before the second run.
        onWait = nullptr;
        onReport = nullptr;
        lines.clear();
        EXPECT_EQ(run(state, seconds(120)), "Stopped. Pending data retained.");
        expectEveryFileWhole(state);
        int stored = 0, battles = 0;
        for (const Json& r : requests()) {
            // Companion uploads such as the lineup are left out of the counts.
            if (r.value("kind", std::string()) != "battles") continue;
            ++battles;
            EXPECT_NE(r.value("body", std::string()).find(sid), std::string::npos);
            stored += r.value("disposition", Json()) == "stored" ? 1 : 0;
        }
        EXPECT_EQ(stored, 1) << "the site stored the battle once";
        // With 0 bytes left the first run stops before posting, giving 1 post in total. With 4096
        // it posts, cannot keep the receipt, and the second run posts again: 2 posts, of which one
        // is answered "stored".
        EXPECT_EQ(battles, c.leave > 0 ? 2 : 1) << "sent again only when its answer could not be kept";
        Result<std::vector<std::string>> owners = platform::listDir(platform::joinPath(state, "member-v1", "42"));
        ASSERT_TRUE(owners.ok() && owners->size() == 1u);
        bool receipt = false;
        // Looks at any depth for the receipt, for example 00000000000005a3.receipt.json; the
        // lambda is held in a std::function so that it can call itself.
        std::function<void(const std::string&)> find = [&](const std::string& d) {
            Result<std::vector<std::string>> names = platform::listDir(d);
            if (!names.ok()) return;
            for (const std::string& n : *names) {
                const std::string p = platform::joinPath(d, n);
                receipt = receipt || n == std::string(sid) + ".receipt.json";
                if (platform::validDir(p)) find(p);
            }
        };
        find(state);
        EXPECT_TRUE(receipt);
    }
}

}  // namespace
}  // namespace cv::desktop
