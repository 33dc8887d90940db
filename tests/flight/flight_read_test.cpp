// The journal reader and the pair checks: every refusal with its message, the cutting into
// segments, and the size limits crossed by one byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/flight/flight_v2.h"
#include "collector/hud/hud_capture.h"
#include "testkit/links.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest::flight_read_test {
namespace {

using flight::flightSegment;
using flight::readFlightSegmentsVersion;

// Steps of 1.5 s come out exact: 1.5 * 1e9 is 1500000000, and even 3000 s gives 3e12, far below
// 2^53, up to which a double holds every integer.
Nanos at(double s) { return kStart + static_cast<Nanos>(s * 1e9); }

// A complete version 1 line without its newline, at the time of at(0). Cases append a newline to
// get a valid file, or cut the closing brace to make room for more members.
const std::string kObserved =
    R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","map_generation":5,"unit_id":"spitfire_mk1","true_airspeed_kmh":420,"altitude_m":1500,"mach":0.38})";

// Success gives an empty text, so a table needs one string per case for both outcomes.
std::string errorOf(const std::string& path, bool v2) {
    Result<std::vector<flightSegment>> r = readFlightSegmentsVersion(path, v2);
    return r.ok() ? "" : r.error().text();
}

// Each case is a whole file, and the expected message tells which check refuses it: the final
// newline, a single value per line, the known members, rising times, or the members that a status
// requires or forbids.
TEST(FlightRead, RefusedLines) {
    // Starts with a comma and ends with two braces, one for optional_metrics and one for the tick,
    // so it fits a tick whose own last brace has been cut. Metrics that are present but null are
    // accepted.
    const std::string v2Tail =
        R"(,"telemetry_version":2,"optional_metrics":{"indicated_airspeed_kmh":null,"normal_load_factor":null,"vertical_speed_ms":null}})";
    struct lineCase {
        // Picks the reader. The plain kObserved line reads as version 1 and is refused as version
        // 2, because it lacks telemetry_version and optional_metrics.
        bool v2;
        // Small differences decide. Spaces before the newline are read, a second value there is
        // not. Two ticks with the same time are refused, so times must rise strictly. A missing
        // tick may not carry even a mach of 0: the presence of the member counts, not its value.
        // In version 2 an unavailable tick may list its optional metrics, but a value of 1.5 in
        // one of them is refused.
        std::string content;
        const char* error;  // empty: reads
    } cases[] = {
        {false, kObserved + "\n", ""},
        {false, kObserved, "incomplete flight journal"},
        {false, kObserved + " {}\n", "extra tick data"},
        {false, kObserved + "  \n", ""},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","extra":1})"
         "\n",
         "invalid flight tick"},
        {false, "not json\n", "invalid flight tick"},
        {false, kObserved + "\n" + kObserved + "\n", "nonmonotonic flight tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"map_inactive","map_generation":4})"
         "\n",
         "inactive map has generation"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"unavailable","unit_id":"spitfire_mk1"})"
         "\n",
         "invalid missing tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"invalid_air_state","map_generation":-1})"
         "\n",
         "invalid missing tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"map_changed_or_unavailable","mach":0})"
         "\n",
         "invalid missing tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","map_generation":5,"unit_id":"dummy_plane","true_airspeed_kmh":420,"altitude_m":1500,"mach":0.38})"
         "\n",
         "invalid observed tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","map_generation":5,"unit_id":"spitfire_mk1","true_airspeed_kmh":10000.5,"altitude_m":1500,"mach":0.38})"
         "\n",
         "invalid observed tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","unit_id":"spitfire_mk1","true_airspeed_kmh":420,"altitude_m":1500,"mach":0.38})"
         "\n",
         "invalid observed tick"},
        {false,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"flying"})"
         "\n",
         "unknown tick status"},
        {true, kObserved.substr(0, kObserved.size() - 1) + v2Tail + "\n", ""},
        {true, kObserved + "\n", "invalid v2 flight tick"},
        {true, kObserved.substr(0, kObserved.size() - 1) + R"(,"hud":{"status":"baseline"})" + v2Tail + "\n",
         "invalid v2 flight tick"},
        {true,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"unavailable","telemetry_version":2,"optional_metrics":{"indicated_airspeed_kmh":null,"normal_load_factor":1.5,"vertical_speed_ms":null}})"
         "\n",
         "invalid v2 flight tick"},
        {true,
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"unavailable","telemetry_version":3,"optional_metrics":{"indicated_airspeed_kmh":null,"normal_load_factor":null,"vertical_speed_ms":null}})"
         "\n",
         "invalid v2 flight tick"},
    };
    testfix::ScratchDir scratch;
    const std::string path = scratch / "flight-ticks-x.jsonl";
    for (const lineCase& c : cases) {
        writeFile(path, c.content);
        EXPECT_EQ(errorOf(path, c.v2), c.error) << c.content;
    }
    // An empty file has no final newline either, yet it counts as a journal without ticks and not
    // as an incomplete one. The outer result is ok and the list inside it is empty.
    writeFile(path, "");
    Result<std::vector<flightSegment>> empty = readFlightSegmentsVersion(path, false);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(errorOf(scratch.path, false), "invalid flight journal") << "a directory";
    // Making a link can fail, for example on Windows without the needed privilege, and the check
    // is then skipped. The target gets a valid line first, so the link itself is the one reason
    // left to refuse the path.
    if (Status made = testkit::makeFileLink(path, scratch / "link.jsonl"); made.ok()) {
        writeFile(path, kObserved + "\n");
        EXPECT_EQ(errorOf(scratch / "link.jsonl", false), "invalid flight journal");
    }
}

// Three limits, each met exactly and then passed by one: the bytes of a line, the lines of a file
// and the bytes of a file. The inputs are built so that the limit under test is the one that is
// hit.
TEST(FlightRead, SizeLimitsCrossedByOneByte) {
    testfix::ScratchDir scratch;
    const std::string path = scratch / "flight-ticks-x.jsonl";
    // A line of 8191 bytes before its newline reads; 8192 does not.
    for (const std::size_t length : {std::size_t{8191}, std::size_t{8192}}) {
        flightTick t = missing(at(0), "unavailable");
        t.Status = "u";
        const std::size_t base = flight::flightTickLine(t)->size();
        // base holds one measuring letter, which is given back: base - 1 + (length - base + 1) =
        // length. The newline is not part of length, so 8191 here is the same line as the writer's
        // 8192.
        t.Status = std::string(length - base + 1, 'u');
        writeFile(path, *flight::flightTickLine(t) + "\n");
        // At 8191 the line passes the length check and fails later on its made-up status, which
        // shows that it was decoded.
        EXPECT_EQ(errorOf(path, false), length == 8191 ? "unknown tick status" : "flight journal line too long");
    }
    // 2000 lines read, 2001 do not.
    for (const int n : {2000, 2001}) {
        std::vector<flightTick> ticks;
        // Inactive ticks make short lines, so 2001 of them stay far below the byte limit, and the
        // steps of 1.5 s keep the times rising.
        for (int i = 0; i < n; ++i) ticks.push_back(inactive(at(1.5 * i)));
        writeFile(path, v1Journal(ticks));
        EXPECT_EQ(errorOf(path, false), n == 2000 ? "" : "too many flight ticks");
    }
    // Whole files: the limit of each version, and one byte more (white space after a line is
    // allowed, so the padding keeps the content valid).
    for (const bool v2 : {false, true}) {
        const std::int64_t limit = v2 ? flight::kFlightV2FileLimit : flight::kFlightV1FileLimit;
        for (const std::int64_t extra : {0, 1}) {
            std::string content;
            int i = 0;
            // A line padded with white space to `bytes` with its newline.
            auto padded = [&](std::size_t bytes) {
                // i is shared by the calls, so a padded line is 1.5 s later than the one before
                // it; a repeated time would be refused as nonmonotonic.
                flightTick t = inactive(at(1.5 * i++));
                std::string line = v2 ? *flight::flightV2Line(t, nullptr) : *flight::flightTickLine(t);
                // `bytes` must be larger than the unpadded line, since the subtraction is
                // unsigned. The spaces go between the closing brace and the newline.
                line.append(bytes - line.size() - 1, ' ');
                return line + "\n";
            };
            while (limit + extra - static_cast<std::int64_t>(content.size()) > 16384) content += padded(8192);
            // The loop leaves more than 8192 and at most 16384 bytes, so each half fits in a line
            // and still has room for a tick. For a limit of 1048576 the rest is 16384, split into
            // 8192 and 8192. With one byte more the loop runs once more and leaves 8193, split
            // into 4096 and 4097.
            const auto rest = static_cast<std::size_t>(limit + extra - static_cast<std::int64_t>(content.size()));
            content += padded(rest / 2);
            content += padded(rest - rest / 2);
            ASSERT_EQ(static_cast<std::int64_t>(content.size()), limit + extra);
            writeFile(path, content);
            // A file that is too large gets the same message as a directory or a link, not one of
            // its own.
            EXPECT_EQ(errorOf(path, v2), extra == 0 ? "" : "invalid flight journal") << v2;
        }
    }
}

// Observed ticks are cut into segments where the generation changes, where a tick of another
// status comes between, and after too long a pause. Inactive and unavailable ticks are in no
// segment themselves; they show in the anchored flag of the segment that follows. A segment is
// closed here when the next generation follows it directly.
TEST(FlightRead, Segments) {
    // The pause from 3 s to 13 s cuts one generation in two, with neither part closed or anchored.
    // An inactive tick anchors the segment that starts 1.5 s later, but not one that starts 3.5 s
    // later. From 1717 to 2026 is 309 years, while signed 64-bit nanoseconds reach about 292, so a
    // plain subtraction would overflow where a long pause has to be seen.
    struct segmentCase {
        const char* name;
        std::vector<flightTick> ticks;
        // per segment: generation, ticks, closed, anchored
        std::vector<std::tuple<std::int64_t, std::size_t, bool, bool>> want;
    } cases[] = {
        {"pause of ten seconds",
         {observed(at(0), 5), observed(at(1.5), 5), observed(at(3), 5), observed(at(13), 5), observed(at(14.5), 5)},
         {{5, 3, false, false}, {5, 2, false, false}}},
        {"after an inactive map", {inactive(at(0)), observed(at(1.5), 6)}, {{6, 1, false, true}}},
        {"inactive map too long before", {inactive(at(0)), observed(at(3.5), 6)}, {{6, 1, false, false}}},
        {"next generation", {observed(at(0), 6), observed(at(1.5), 7)}, {{6, 1, true, false}, {7, 1, false, true}}},
        {"unavailable between",
         {observed(at(0), 6), missing(at(1.5), "unavailable"), observed(at(3), 6)},
         {{6, 1, false, false}, {6, 1, false, true}}},
        {"first line", {observed(at(0), 6)}, {{6, 1, false, false}}},
        // Further apart than a signed 64-bit difference of nanoseconds holds.
        {"centuries apart",
         {observed(testfix::instant("1717-03-01T12:00:00Z"), 5), observed(at(0), 5)},
         {{5, 1, false, false}, {5, 1, false, false}}},
    };
    testfix::ScratchDir scratch;
    for (const segmentCase& c : cases) {
        // The table has one expectation for both versions, so they must be cut in the same places.
        for (const bool v2 : {false, true}) {
            const std::string path = scratch / (std::string(c.name) + (v2 ? ".v2" : ".v1"));
            // Kept for the digest check below: a segment carries the digest of the whole file, so
            // two segments of one file share the same value.
            const std::string content = v2 ? v2Journal(c.ticks) : v1Journal(c.ticks);
            writeFile(path, content);
            Result<std::vector<flightSegment>> got = readFlightSegmentsVersion(path, v2);
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
            ASSERT_EQ(got->size(), c.want.size()) << c.name;
            for (std::size_t i = 0; i < c.want.size(); ++i) {
                const flightSegment& s = (*got)[i];
                const auto& [generation, ticks, closed, anchored] = c.want[i];
                EXPECT_EQ(s.ticks.front().Generation, generation) << c.name << " " << i;
                EXPECT_EQ(s.ticks.size(), ticks) << c.name << " " << i;
                EXPECT_EQ(s.closed, closed) << c.name << " " << i;
                EXPECT_EQ(s.anchored, anchored) << c.name << " " << i;
                EXPECT_EQ(s.v2, v2);
                // Reading a file leaves this false in all the cases, even where the journal simply
                // ends.
                EXPECT_FALSE(s.idleClosed);
                EXPECT_EQ(s.digest, sha256Hex(content));
            }
        }
    }
}

// A HUD record that is not accepted costs the record, not its tick or the file. Records that are
// accepted must come back with their own status, so a reader that replaced them all would fail
// here too.
TEST(FlightRead, InvalidRecordsReadAsPlaceholders) {
    testfix::ScratchDir scratch;
    flightTick withHUD = observed(at(0), 5);
    withHUD.HUD = hud::hudTick{};
    withHUD.HUD->Status = "observed_but_not_a_status";
    flightTick inactiveWithHUD = inactive(at(1.5));
    // A record on an inactive tick does not make the file unreadable. The tick belongs to no
    // segment, so one segment is expected.
    inactiveWithHUD.HUD = hud::hudTickStatus("baseline");
    writeFile(scratch / "v1", v1Journal({withHUD, inactiveWithHUD}));
    Result<std::vector<flightSegment>> v1 = readFlightSegmentsVersion(scratch / "v1", false);
    ASSERT_TRUE(v1.ok()) << v1.error().text();
    ASSERT_EQ(v1->size(), 1u);
    EXPECT_EQ((*v1)[0].ticks[0].HUD->Status, "held_conflict");

    flightTick withExpanded = observed(at(0), 5);
    withExpanded.hudExpanded = hud::expandedHUDStatus("baseline");
    flightTick inactiveExpanded = inactive(at(1.5));
    inactiveExpanded.hudExpanded = hud::expandedHUDStatus("baseline");
    flightTick again = observed(at(3), 5);
    again.hudExpanded = hud::expandedHUDStatus("observed");
    // The record is observed but has no events, just a gap. It has to keep its status and not turn
    // into held_conflict.
    again.hudExpanded->Gap = true;
    writeFile(scratch / "v2", v2Journal({withExpanded, inactiveExpanded, again}));
    Result<std::vector<flightSegment>> v2 = readFlightSegmentsVersion(scratch / "v2", true);
    ASSERT_TRUE(v2.ok()) << v2.error().text();
    // The inactive tick separates two observed ticks of the same generation, so `again` is the
    // first tick of a second segment.
    ASSERT_EQ(v2->size(), 2u);
    EXPECT_EQ((*v2)[0].ticks[0].hudExpanded->Status, "baseline");
    EXPECT_EQ((*v2)[0].ticks[0].extra, withExpanded.extra);
    EXPECT_EQ((*v2)[1].ticks[0].hudExpanded->Status, "observed");
}

// The two files must have the same number of lines and agree on the members they share. The first
// tick carries a version 1 HUD record, and the pair passes with it.
TEST(FlightPair, Checks) {
    testfix::ScratchDir scratch;
    const std::string v1 = scratch / "v1.jsonl";
    const std::string v2 = scratch / "v2.jsonl";
    flightTick a = observed(at(0), 5);
    a.HUD = hud::hudTickStatus("baseline");
    flightTick b = observed(at(1.5), 5);
    // slower and other differ from b in one member each, so a mismatch can be traced to the speed
    // or to the status.
    flightTick slower = b;
    slower.TAS = 300;
    flightTick other = b;
    other.Status = "invalid_air_state";
    const std::string good = v2Journal({a, b});
    // The pair check is looser than the reader: a twin line with the unknown member "future" and
    // no optional_metrics still pairs, while the reader refuses an unknown "extra". A status of 7
    // is malformed and not a mismatch, because it is not text. Cutting the last newline makes the
    // pair incomplete although the JSON is whole. Two empty files agree.
    struct pairCase {
        std::string first, second;
        const char* error;
    } cases[] = {
        {v1Journal({a, b}), good, ""},
        {v1Journal({a, b}), v2Journal({a}), "incomplete companion"},
        {v1Journal({a, b}), v2Journal({a, slower}), "journal pair mismatch"},
        {v1Journal({a, b}), v2Journal({a, other}), "journal pair mismatch"},
        // Members neither record knows are ignored.
        {v1Journal({a}),
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","map_generation":5,"unit_id":"spitfire_mk1","true_airspeed_kmh":420.5,"altitude_m":1500,"mach":0.38,"telemetry_version":2,"future":true})"
         "\n",
         ""},
        {v1Journal({a}),
         R"({"at_utc":"2026-03-01T12:00:00Z","status":"observed","map_generation":5,"unit_id":"spitfire_mk1","true_airspeed_kmh":420.5,"altitude_m":1500,"mach":0.38,"hud":{"status":"baseline"}})"
         "\n",
         "journal pair mismatch"},
        {v1Journal({a}),
         R"({"at_utc":"2026-03-01T12:00:00Z","status":7})"
         "\n",
         "malformed journal pair"},
        {v1Journal({a, b}), good.substr(0, good.size() - 1), "incomplete journal pair"},
        {"", "", ""},
    };
    for (const pairCase& c : cases) {
        writeFile(v1, c.first);
        writeFile(v2, c.second);
        const Status s = flight::checkFlightV2Pair(v1, v2);
        EXPECT_EQ(s.ok() ? "" : s.error().text(), c.error) << c.second;
    }
    // A directory in place of the twin is refused before any lines are compared.
    EXPECT_EQ(flight::checkFlightV2Pair(v1, scratch.path).error().text(), "invalid journal pair");
    // More than 2000 lines.
    std::vector<flightTick> many;
    // The second file is still empty from the last case, so the tick limit is reported ahead of
    // the difference in length.
    for (int i = 0; i < 2001; ++i) many.push_back(inactive(at(1.5 * i)));
    writeFile(v1, v1Journal(many));
    EXPECT_EQ(flight::checkFlightV2Pair(v1, v2).error().text(), "journal pair tick limit");
}

// Files are paired by name between two directories with fixed names below the scope. The steps
// build on one another: a file added or removed in one stays for the next, and the expected
// message depends on that state, so their order matters.
TEST(FlightPair, ScopeDirectories) {
    testfix::ScratchDir scratch;
    const std::string d1 = scratch / "flight-ticks-v1";
    const std::string d2 = scratch / "flight-ticks-v2";
    EXPECT_FALSE(flight::checkFlightV2Pairs(scratch.path).ok()) << "missing directories are errors";
    ASSERT_TRUE(platform::createDirs(d1).ok());
    ASSERT_TRUE(platform::createDirs(d2).ok());
    const std::vector<flightTick> ticks = {observed(at(0), 5)};
    writeFile(platform::joinPath(d1, "flight-ticks-a.jsonl"), v1Journal(ticks));
    writeFile(platform::joinPath(d2, "flight-ticks-a.jsonl"), v2Journal(ticks));
    // This name does not follow the flight-ticks pattern, so the file needs no partner.
    writeFile(platform::joinPath(d2, "notes.txt"), "ignored");
    EXPECT_TRUE(flight::checkFlightV2Pairs(scratch.path).ok());

    // A version 1 file without a twin is a missing pair; a version 2 file without its version 1
    // file, as with c below, is a missing companion. When c is added, b still has no twin, yet the
    // companion message is the one returned.
    writeFile(platform::joinPath(d1, "flight-ticks-b.jsonl"), v1Journal(ticks));
    EXPECT_EQ(flight::checkFlightV2Pairs(scratch.path).error().text(), "missing journal pair");
    writeFile(platform::joinPath(d2, "flight-ticks-c.jsonl"), v2Journal(ticks));
    EXPECT_EQ(flight::checkFlightV2Pairs(scratch.path).error().text(), "missing journal companion");
    // c has to go first, or its message would hide the comparison of b.
    ASSERT_TRUE(platform::removeFile(platform::joinPath(d2, "flight-ticks-c.jsonl")).ok());
    // Both files named b now exist, but the generation is 6 here and 5 in version 1.
    writeFile(platform::joinPath(d2, "flight-ticks-b.jsonl"), v2Journal({observed(at(0), 6)}));
    EXPECT_EQ(flight::checkFlightV2Pairs(scratch.path).error().text(), "journal pair mismatch");
    // Together with a and b this makes 35 version 1 files. The new ones have no twins and b still
    // does not match, yet the count is what gets reported, so it is checked ahead of those.
    for (int i = 0; i < 33; ++i) {
        writeFile(platform::joinPath(d1, "flight-ticks-m" + std::to_string(100 + i) + ".jsonl"), "");
    }
    EXPECT_EQ(flight::checkFlightV2Pairs(scratch.path).error().text(), "too many journal pairs");
}

}  // namespace
}  // namespace cv::rolltest::flight_read_test
