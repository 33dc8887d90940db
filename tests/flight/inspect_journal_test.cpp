// collector-inspect journal, pair, pairs, capture and seals, run as a program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_strict.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/rolling_read.h"
#include "testkit/http_server.h"
#include "testkit/run_program.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest::inspect_journal_test {
namespace {

// The tests below tell three outcomes apart by exit code: 0 for success, 1 for a request that was
// understood but failed, with a JSON error line on standard output, and 2 for a usage fault.
testkit::ProgramRun inspect(const std::vector<std::string>& args) {
    Result<testkit::ProgramRun> run = testkit::runProgram(CV_COLLECTOR_INSPECT, args);
    EXPECT_TRUE(run.ok()) << run.error().text();
    return run.ok() ? *run : testkit::ProgramRun{};
}

// Offset in seconds from kStart, cast to whole nanoseconds: at(1.5) is kStart plus 1,500,000,000.
// The fractions used here are exact in binary, so the printed times can be compared as text.
Nanos at(double s) { return kStart + static_cast<Nanos>(s * 1e9); }

TEST(InspectJournal, SegmentsPairsAndSeals) {
    testfix::ScratchDir scratch;
    // Two generations after an inactive tick. The inactive tick is counted in neither segment;
    // generation 6 has two ticks and is closed because 7 follows, while 7 has one tick and stays
    // open at the end of the journal.
    const std::vector<flightTick> ticks = {inactive(at(0)), observed(at(1.5), 6), observed(at(3), 6),
                                           observed(at(4.5), 7)};
    const std::string v1 = scratch / "v1.jsonl";
    const std::string v2 = scratch / "v2.jsonl";
    writeFile(v1, v1Journal(ticks));
    writeFile(v2, v2Journal(ticks));
    // The digest covers the whole journal, not one segment, so both expected lines carry the same
    // value.
    const std::string digest = sha256Hex(v1Journal(ticks));

    testkit::ProgramRun r = inspect({"journal", v1});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.out,
        R"({"generation":6,"ticks":2,"first_at":"2026-03-01T12:00:01.5Z","last_at":"2026-03-01T12:00:03Z","closed":true,"anchored":true,"v2":false,"digest":")" +
            digest + "\"}\n" +
            R"({"generation":7,"ticks":1,"first_at":"2026-03-01T12:00:04.5Z","last_at":"2026-03-01T12:00:04.5Z","closed":false,"anchored":true,"v2":false,"digest":")" +
            digest + "\"}\n");
    r = inspect({"journal", "--v2", v2});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"("v2":true)"), std::string::npos) << r.out;
    // The version is not detected from the content: a version 2 journal read without the flag
    // fails on its ticks.
    r = inspect({"journal", v2});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"error\":\"invalid flight tick\"}\n");
    // An empty journal is valid and has no segments, so success prints nothing at all.
    writeFile(scratch / "empty.jsonl", "");
    r = inspect({"journal", scratch / "empty.jsonl"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // Missing paths, a repeated flag, one path too many, a pair with one half, and a capture
    // without --base are all usage faults, even though v1 and v2 are readable files.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"journal"},
                                                {"journal", v1, "--v2", "--v2"},
                                                {"journal", v1, v2},
                                                {"pair", v1},
                                                {"pairs"},
                                                {"seals"},
                                                {"capture", "--dir", v1}}) {
        EXPECT_EQ(inspect(bad).exitCode, 2) << bad.size();
    }

    r = inspect({"pair", v1, v2});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"ok\":true}\n");
    // The companion now holds three of the four ticks; its lines are valid in themselves, and only
    // the comparison with v1 can show the gap.
    writeFile(v2, v2Journal({ticks[0], ticks[1], ticks[2]}));
    r = inspect({"pair", v1, v2});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"error\":\"incomplete companion\"}\n");
    r = inspect({"pairs", scratch.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\"error\""), std::string::npos);

    // seals: one line per seal, byte for byte as stored.
    SimulatedClock clock{kStart};
    StopSignal stop;
    int calls = 0;
    const std::string root = scratch / "scope";
    // Integer division keeps the generation for four values of i: 0 to 3 give 3, 4 to 7 give 4,
    // and 8 gives 5. The simulated clock stands in for real waiting between ticks.
    ASSERT_TRUE(flight::recordMemberRolling(
                    clock, stop, root, [&] { return calls < 9; },
                    play([](int i, Nanos when) { return observed(when, 3 + i / 4); }, &calls), milliseconds(1500), 2000,
                    1 << 30, 100)
                    .ok());
    std::string stored;
    const std::vector<flight::rollingSeal> seals = flight::rollingSeals(root).value();
    // Joined in the order rollingSeals returns them, so the command has to print that same order.
    // The newline is added here because it is not part of the stored seal.
    for (const flight::rollingSeal& s : seals) {
        stored += readAll(platform::joinPath(root, "flight-rolling-v1", s.Name + ".seal")) + "\n";
    }
    r = inspect({"seals", root});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, stored);
    // Without this count the comparison above would also pass if no seal had been written and both
    // texts were empty.
    EXPECT_EQ(lines(r.out).size(), 2u);
}

TEST(InspectJournal, CaptureAgainstALocalService) {
    // The first three targets must match exactly, while /hudmsg is matched by prefix so that a
    // query string after it is accepted.
    testkit::httpServer service([](const std::string& target) {
        testkit::httpAnswer a;
        if (target == "/map_info.json") a.body = R"({"valid":true,"map_generation":12})";
        else if (target == "/indicators") a.body = R"({"valid":true,"army":"air","type":"spitfire_mk1"})";
        else if (target == "/state") a.body = R"({"valid":true,"TAS, km/h":410,"H, m":1200,"M":0.36,"Ny":1.1})";
        else if (target.starts_with("/hudmsg")) a.body = R"({"events":[],"damage":[]})";
        else a.status = 404;
        return a;
    });
    ASSERT_TRUE(service.start());
    testfix::ScratchDir scratch;
    testkit::ProgramRun r = inspect({"capture", "--base", service.baseUrl(), "--dir", scratch / "v1", "--v2dir",
                                     scratch / "v2", "--count", "3", "--interval-ms", "20", "--player", "Pilot"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Result<Json> out = parseStrictJson(lines(r.out).at(0), 65536);
    ASSERT_TRUE(out.ok());
    // The program picks the file name, so the test learns it from the output; the companion is
    // then looked up under the same base name in the v2 folder.
    const std::string path = (*out)["path"].get<std::string>();
    EXPECT_EQ(platform::parentDir(path), scratch / "v1");
    const std::vector<std::string> got = lines(readAll(path));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find(R"("status":"observed","map_generation":12,"unit_id":"spitfire_mk1")"), std::string::npos)
        << got[0];
    // The first tick has no earlier HUD reading to compare with, so it is expected to be marked as
    // the baseline.
    EXPECT_NE(got[0].find(R"("hud":{"status":"baseline"})"), std::string::npos) << got[0];
    EXPECT_TRUE(flight::checkFlightV2Pair(path, platform::joinPath(scratch / "v2", platform::baseName(path))).ok());
    Result<std::vector<flight::flightSegment>> segments = flight::readFlightSegmentsVersion(path, false);
    ASSERT_TRUE(segments.ok()) << segments.error().text();
    // The service reports generation 12 every time, so the three ticks form a single segment.
    EXPECT_EQ(segments->size(), 1u);

    // A count of 0 is a well-formed argument that the capture itself refuses, hence exit code 1
    // with an error line and not 2.
    r = inspect({"capture", "--base", service.baseUrl(), "--dir", scratch / "v1", "--count", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"error\":\"invalid flight capture limits\"}\n");
    // Another host, https even on loopback, and a private network address are each turned down as
    // usage faults.
    for (const std::string& base : {std::string("http://example.com:8111"), std::string("https://127.0.0.1:8111"),
                                    std::string("http://10.0.0.1:8111")}) {
        EXPECT_EQ(inspect({"capture", "--base", base, "--dir", scratch / "v1", "--count", "1"}).exitCode, 2) << base;
    }
}

}  // namespace
}  // namespace cv::rolltest::inspect_journal_test
