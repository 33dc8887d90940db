// collector-report on a state folder that the real worker wrote against the site simulator:
// battles accepted, evidence pending and held, a damaged record; the page read back for each,
// then opened in headless Chromium (natively). The folder and the page are kept in the build
// folder, where the Windows build's test compares its own page with this one byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/desktop/member_worker.h"
#include "collector/platform/platform.h"
#include "testkit/environment.h"
#include "testkit/run_program.h"
#include "tests/desktop/worker_site_fixture.h"
#include "tests/replay/battle_fixture.h"
#include "tests/wine_path.h"

namespace cv::report::program_test {
namespace {

using workertest::kStart;
using workertest::steppedClock;

constexpr const char* kSessions[] = {"00000000000000e1", "00000000000000e2", "00000000000000e3", "00000000000000e4"};

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A folder of the build tree as this program names it: under Wine the Linux file system is Z:.
std::string buildTreePath(std::string_view path) {
#ifdef _WIN32
    return testfix::wineName(path);
#else
    return std::string(path);
#endif
}

class ReportProgramTest : public workertest::WorkerSiteTest {
protected:
    // The folders the report is made from: LOCALAPPDATA and the collector's folder under it.
    const std::string fixture = buildTreePath(CV_REPORT_FIXTURE);
    const std::string local = platform::joinPath(fixture, "local");
    const std::string state = platform::joinPath(local, "CORVANTIS", "WarThunderVantorium");

    void run(Nanos duration, Nanos& clockAt) {
        steppedClock clock(clockAt);
        StopSignal stop;
        clock.stopAfter(duration, stop);
        desktop::memberView view(clock);
        member::workerParts parts;
        desktop::workerContext context{clock, desktop::workerSite{site_->baseUrl(), caFileForClient(), seconds(15)},
                                       parts};
        member::Settings settings{dir / "Replays", dir / "Game"};
        member::reportFunction report = [&](std::string_view line) { view.publish(line); };
        desktop::runMemberWorker(state, settings, guard, connection, stop, report, &view, context);
        clockAt = clock.now();
    }

    // The one tracking record of the battle, by the ledger's name: session + "-" + digest.
    std::string trackingRecordOf(std::string_view session) {
        std::string found;
        std::vector<std::string> folders{state};
        while (!folders.empty() && found.empty()) {
            const std::string folder = folders.back();
            folders.pop_back();
            Result<std::vector<std::string>> names = platform::listDir(folder);
            if (!names.ok()) continue;
            for (const std::string& name : *names) {
                const std::string path = platform::joinPath(folder, name);
                Result<platform::FileInfo> info = platform::examine(path);
                if (info.ok() && info->type == platform::FileType::directory) folders.push_back(path);
                if (name.rfind(std::string(session) + "-", 0) == 0 && name.size() == 16 + 1 + 64 + 5 &&
                    name.ends_with(".json") && platform::baseName(folder).rfind("tracking", 0) == 0) {
                    found = path;
                }
            }
        }
        return found;
    }
};

TEST_F(ReportProgramTest, APageOfWhatTheWorkerWroteOpensCleanInABrowser) {
    ASSERT_TRUE(platform::removeTree(fixture).ok());
    ASSERT_TRUE(platform::createDirs(state).ok());
    Nanos at = kStart;

    // e1, e2: battle and lineup accepted.
    writeBattle(0xe1, kStart - seconds(7200));
    writeBattle(0xe2, kStart - seconds(5400));
    run(seconds(40), at);
    // e2's replay comes back with other results for the same battle: its tracking is held.
    writeBattle(0xe2, kStart - seconds(5400), 7);
    run(seconds(30), at);
    // e3: the site is down for battles; its record stays pending. e4: its tracking record is
    // damaged after the worker wrote it.
    site_->control(Json{{"battles", Json{{"status", 503}}}});
    writeBattle(0xe3, kStart - seconds(3600));
    writeBattle(0xe4, kStart - seconds(1800));
    run(seconds(30), at);
    const std::string damaged = trackingRecordOf(kSessions[3]);
    ASSERT_FALSE(damaged.empty()) << "no tracking record of " << kSessions[3];
    ASSERT_TRUE(platform::replaceWhole(platform::parentDir(damaged), platform::baseName(damaged), ".t-", ".tmp",
                                       "{\"session_id\":")
                    .ok());

    testkit::setEnv("LOCALAPPDATA", local.c_str());
    const std::string page = platform::joinPath(fixture, "native.html");
    Result<testkit::ProgramRun> made = testkit::runProgram(CV_COLLECTOR_REPORT, {"--out", page, "--no-open"});
    testkit::unsetEnv("LOCALAPPDATA");
    ASSERT_TRUE(made.ok()) << made.error().text();
    ASSERT_EQ(made->exitCode, 0) << made->err;
#ifndef _WIN32
    // A program of the Windows window subsystem has no console to print to.
    EXPECT_EQ(made->out, "Report written: " + page + "\n");
#endif

    Result<std::string> text = platform::readFile(page, 64 << 20);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(count(*text, "<tr><td class=\"sid\">"), 3u) << "e1, e2, e3; e4's record cannot be read";
    for (const char* session : {kSessions[0], kSessions[1], kSessions[2]}) {
        EXPECT_EQ(count(*text, std::string("<td class=\"sid\">") + session + "</td>"), 1u) << session;
    }
    EXPECT_NE(text->find("\">accepted</td>"), std::string::npos);
    EXPECT_NE(text->find("\">pending</td>"), std::string::npos);
    EXPECT_NE(text->find("\">held: "), std::string::npos);
    EXPECT_NE(text->find("damaged</span>: <code>"), std::string::npos);
    EXPECT_NE(text->find(platform::baseName(damaged)), std::string::npos);
    // The member key is read by nothing that makes the page.
    EXPECT_EQ(text->find(connection.Key), std::string::npos);
    EXPECT_EQ(text->find(connection.Key.substr(connection.Key.rfind('.') + 1)), std::string::npos);

    // The same folder gives the same bytes.
    const std::string again = platform::joinPath(fixture, "again.html");
    testkit::setEnv("LOCALAPPDATA", local.c_str());
    Result<testkit::ProgramRun> second = testkit::runProgram(CV_COLLECTOR_REPORT, {"--out", again, "--no-open"});
    testkit::unsetEnv("LOCALAPPDATA");
    ASSERT_TRUE(second.ok() && second->exitCode == 0);
    EXPECT_EQ(*platform::readFile(again, 64 << 20), *text);
    (void)platform::removeFile(again);

#ifndef _WIN32
    const std::string sessions = platform::joinPath(fixture, "sessions.txt");
    ASSERT_TRUE(platform::replaceWhole(fixture, "sessions.txt", ".s-", ".tmp",
                                       std::string(kSessions[0]) + "\n" + kSessions[1] + "\n" + kSessions[2] + "\n")
                    .ok());
    Result<testkit::ProgramRun> browsed =
        testkit::runProgram(CV_PYTHON, {CV_PAGE_BROWSER, "--page", page, "--sessions", sessions, "--screenshots",
                                        CV_REPORT_SCREENSHOTS, "--name", "report-worker"});
    ASSERT_TRUE(browsed.ok()) << browsed.error().text();
    EXPECT_EQ(browsed->exitCode, 0) << browsed->out << browsed->err;
#endif
}

#ifndef _WIN32
// On Windows the same failures are told in a message box, which a test cannot read.
TEST_F(ReportProgramTest, RefusesAPathInTheCollectorsFolderAndAnUnknownOption) {
    const std::string localHere = dir / "local";
    const std::string stateHere = platform::joinPath(localHere, "CORVANTIS", "WarThunderVantorium");
    ASSERT_TRUE(platform::createDirs(stateHere).ok());
    testkit::setEnv("LOCALAPPDATA", localHere.c_str());
    Result<testkit::ProgramRun> inside =
        testkit::runProgram(CV_COLLECTOR_REPORT, {"--out", platform::joinPath(stateHere, "r.html"), "--no-open"});
    Result<testkit::ProgramRun> unknown = testkit::runProgram(CV_COLLECTOR_REPORT, {"--open-everything"});
    testkit::unsetEnv("LOCALAPPDATA");
    Result<testkit::ProgramRun> noAppData =
        testkit::runProgram(CV_COLLECTOR_REPORT, {"--out", dir / "r.html", "--no-open"});
    ASSERT_TRUE(inside.ok() && unknown.ok() && noAppData.ok());
    EXPECT_EQ(inside->exitCode, 1);
    EXPECT_EQ(inside->err,
              "CORVANTIS Collector report: Cannot write the report: the report cannot be written inside the "
              "collector's folder.\n");
    EXPECT_TRUE(platform::examine(platform::joinPath(stateHere, "r.html")).error().notExist());
    EXPECT_EQ(unknown->exitCode, 2);
    EXPECT_EQ(unknown->err, "CORVANTIS Collector report: usage: collector-report [--out FILE] [--no-open]\n");
    EXPECT_EQ(noAppData->exitCode, 1);
    EXPECT_EQ(noAppData->err, "CORVANTIS Collector report: Cannot open application data folder.\n");
    EXPECT_TRUE(platform::examine(dir / "r.html").error().notExist());
}
#endif

}  // namespace
}  // namespace cv::report::program_test
