// Linking tracked battles to recorded flights, every held status produced from replays and
// journals on disk, and the statistics of a linked flight.
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/rolling_read.h"
#include "testkit/links.h"
#include "tests/flight/link_fixture.h"

namespace cv::linktest::flight_association_test {
namespace {

const Nanos kWritten = kStart + seconds(600);
const std::string kSession = "0123456789abcdef";

struct heldCase {
    const char* name;
    std::function<void(linkRig&)> setup;
    std::string_view status;
};

// The battle of every case: started at kStart, replay written ten minutes later.
void usualBattle(linkRig& rig) { rig.addBattle(battleAt(kStart), kWritten, "2024.05.01 12.00.00.wrpl"); }

const heldCase kCases[] = {
    {"usual flight",
     [](linkRig& r) {
         usualBattle(r);
         r.journal("a", usualFlight());
     },
     flight::kLinkCandidate},
    {"first tick 30 s after the start",
     [](linkRig& r) {
         usualBattle(r);
         r.journal("a", usualFlight(kStart + seconds(30)));
     },
     flight::kLinkCandidate},
    {"first tick 31 s after the start",
     [](linkRig& r) {
         usualBattle(r);
         r.journal("a", usualFlight(kStart + seconds(31)));
     },
     flight::kLinkUnmatched},
    {"no journal at all", [](linkRig& r) { usualBattle(r); }, flight::kLinkUnmatched},
    {"another replay of the same session",
     [](linkRig& r) {
         usualBattle(r);
         testfix::Battle other = battleAt(kStart);
         other.kills = 7;  // other results, so the tracked replay is still found
         r.addBattle(other, kWritten, "copy.wrpl", false);
         r.journal("a", usualFlight());
     },
     flight::kLinkReplayConflict},
    {"another replay started 45 s before",
     [](linkRig& r) {
         usualBattle(r);
         r.addBattle(battleAt(kStart - seconds(45), 0x1111111111111111ULL), kStart - seconds(5), "early.wrpl", false);
         r.journal("a", usualFlight());
     },
     flight::kLinkAmbiguousReplay},
    {"another replay started 61 s before",
     [](linkRig& r) {
         usualBattle(r);
         r.addBattle(battleAt(kStart - seconds(61), 0x1111111111111111ULL), kStart - seconds(5), "early.wrpl", false);
         r.journal("a", usualFlight());
     },
     flight::kLinkCandidate},
    {"another replay at the same second",
     [](linkRig& r) {
         usualBattle(r);
         r.addBattle(battleAt(kStart, 0x1111111111111111ULL), kWritten, "twin.wrpl", false);
         r.journal("a", usualFlight());
     },
     flight::kLinkAmbiguousReplay},
    {"two maps start in the window",
     [](linkRig& r) {
         usualBattle(r);
         std::vector<flightTick> ticks{inactive(kStart + seconds(1))};
         for (flightTick& t : flying(kStart + seconds(2), 5, 5)) ticks.push_back(t);
         for (flightTick& t : flying(kStart + seconds(12), 5, 6)) ticks.push_back(t);
         ticks.push_back(observedAt(kStart + seconds(660), 8));
         r.journal("a", ticks);
     },
     flight::kLinkAmbiguousMap},
    {"another journal overlaps the flight",
     [](linkRig& r) {
         usualBattle(r);
         r.journal("a", usualFlight());
         std::vector<flightTick> other{inactive(kStart - seconds(6))};
         for (flightTick& t : flying(kStart - seconds(5), 8, 9)) other.push_back(t);
         r.journal("b", other);
     },
     flight::kLinkOverlappingJournals},
    {"flight starts the journal",
     [](linkRig& r) {
         usualBattle(r);
         std::vector<flightTick> ticks = usualFlight();
         ticks.erase(ticks.begin());
         r.journal("a", ticks);
     },
     flight::kLinkMissingBoundary},
    {"flight lasts past the replay",
     [](linkRig& r) {
         r.addBattle(battleAt(kStart), kStart + seconds(20), "2024.05.01 12.00.00.wrpl");
         r.journal("a", usualFlight());
     },
     flight::kLinkCrossesReplayBound},
    {"a later battle starts before the flight ends",
     [](linkRig& r) {
         usualBattle(r);
         // The next battle's start at +31 s bounds this one, and the flight's last tick is at +31 s.
         r.addBattle(battleAt(kStart + seconds(31), 0x2222222222222222ULL), kWritten + seconds(60), "next.wrpl", false);
         r.journal("a", usualFlight());
     },
     flight::kLinkCrossesReplayBound},
    {"a tick in an aircraft outside the lineup",
     [](linkRig& r) {
         usualBattle(r);
         std::vector<flightTick> ticks = usualFlight();
         ticks[7].Unit = "bf_109f_4";
         r.journal("a", ticks);
     },
     flight::kLinkLineupMismatch},
    {"a single observed tick",
     [](linkRig& r) {
         usualBattle(r);
         std::vector<flightTick> ticks = usualFlight();
         for (std::size_t i = 2; i <= 20; ++i) ticks[i] = missing(ticks[i].At, "invalid_air_state", 5);
         r.journal("a", ticks);
     },
     flight::kLinkInsufficientSamples},
    {"the replay was replaced by other results",
     [](linkRig& r) {
         usualBattle(r);
         testfix::Battle changed = battleAt(kStart);
         changed.kills = 9;
         ASSERT_TRUE(changed.replay().writeTo(r.replayPath("2024.05.01 12.00.00.wrpl"), kWritten).ok());
         r.journal("a", usualFlight());
     },
     flight::kLinkMissingOrChangedReplay},
    {"the replay now decodes to another record",
     [](linkRig& r) {
         usualBattle(r);
         // Same results, other header start: the record's start time differs.
         testfix::Battle moved = battleAt(kStart + seconds(1));
         ASSERT_TRUE(moved.replay().writeTo(r.replayPath("2024.05.01 12.00.00.wrpl"), kWritten).ok());
         r.journal("a", usualFlight());
     },
     flight::kLinkIdentityMismatch},
};

TEST(FlightLinks, EveryHeldStatusFromReplaysAndJournals) {
    for (const heldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        linkRig rig;
        c.setup(rig);
        const flightCandidateLink link = rig.linkOf(kSession);
        EXPECT_EQ(link.Status, c.status);
        EXPECT_EQ(link.Session, kSession);
        if (link.Status != flight::kLinkCandidate) {
            // Held links carry nothing but their identity.
            EXPECT_EQ(link.Valid, 0);
            EXPECT_EQ(link.Ticks, 0);
            EXPECT_TRUE(link.Units.empty());
            EXPECT_FALSE(link.HUD.has_value());
            EXPECT_TRUE(link.CaptureHash.empty());
        }
    }
}

TEST(FlightLinks, LinkedFlightStatistics) {
    linkRig rig;
    const replay::Candidate battle = rig.addBattle(battleAt(kStart), kWritten, "b.wrpl");
    std::vector<flightTick> ticks{inactive(kStart + seconds(1))};
    // 4 ticks 1.5 s apart (4.5 s), a tick without aircraft state (breaks the chain), 3 more
    // (3 s), then an aircraft change (not counted) and 2 in the other aircraft (1.5 s).
    Nanos at = kStart + seconds(2);
    for (int i = 0; i < 4; ++i, at += kStep) ticks.push_back(observedAt(at, 5));
    ticks.push_back(missing(at, "invalid_air_state", 5));
    at += kStep;
    for (int i = 0; i < 3; ++i, at += kStep) ticks.push_back(observedAt(at, 5));
    for (int i = 0; i < 2; ++i, at += kStep) {
        flightTick t = observedAt(at, 5, "yak_3");
        t.TAS = 600 + i;
        t.Alt = 3000;
        t.Mach = 0.5;
        ticks.push_back(t);
    }
    ticks.push_back(observedAt(kStart + seconds(660), 8));
    rig.journal("a", ticks);

    const flightCandidateLink link = rig.linkOf(kSession);
    ASSERT_EQ(link.Status, flight::kLinkCandidate);
    EXPECT_EQ(link.BaseHash, battle.Payload.SHA);
    EXPECT_EQ(link.Valid, 9);
    EXPECT_EQ(link.Ticks, 10);
    EXPECT_DOUBLE_EQ(link.Covered, 4.5 + 3 + 1.5);
    EXPECT_EQ(link.Generation, 5);
    EXPECT_EQ(link.Start, kStart + seconds(2));
    EXPECT_EQ(link.End, at - kStep);
    EXPECT_TRUE(link.closed);
    ASSERT_EQ(link.Units.size(), 2u);
    EXPECT_EQ(link.Units[0].Unit, "p_51d");
    EXPECT_EQ(link.Units[0].Samples, 7);
    EXPECT_EQ(link.Units[1].Unit, "yak_3");
    EXPECT_DOUBLE_EQ(link.Units[1].MaxTAS, 601);
    EXPECT_EQ(link.CaptureHash.size(), 64u);
    EXPECT_TRUE(link.v2.empty()) << "version 1 journals carry no version 2 statistics";

    // The version 2 link of the same flight.
    const flightCandidateLink v2 = rig.linkOf(kSession, true);
    ASSERT_EQ(v2.Status, flight::kLinkCandidate);
    EXPECT_NE(v2.CaptureHash, link.CaptureHash);
    ASSERT_EQ(v2.v2.size(), 2u);
    EXPECT_EQ(v2.v2[0].Identified, 7);
    ASSERT_EQ(v2.v2[0].Metrics.size(), 6u);
    EXPECT_DOUBLE_EQ(v2.v2[0].Metrics.at("indicated_airspeed_kmh").Covered, 4.5 + 3);
    EXPECT_EQ(v2.player, "Pilot");
    EXPECT_EQ(v2.mode, battle.Payload.Mode);

    // The serialised link: members in their order, optional ones left out when empty.
    const std::string json = *flight::flightLinkJson(link);
    EXPECT_EQ(json.find(R"({"session_id":"0123456789abcdef","base_results_sha256":")"), 0u) << json;
    EXPECT_NE(json.find(R"("first_sample_utc":"2024-05-01T12:00:02Z")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("covered_sample_seconds":9,"aircraft":[)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("official_verified":false,"ranking_eligible":false})"), std::string::npos) << json;
}

// The tick's scan keeps no bytes of a replay already decoded: the flight scan reads that replay
// again and links it exactly as from a full read, unless the file is no longer the one the scan saw.
TEST(FlightLinks, AReplayScannedWithoutItsBytesIsReadAgain) {
    linkRig rig;
    rig.addBattle(battleAt(kStart), kWritten, "b.wrpl");
    std::vector<flightTick> ticks{inactive(kStart + seconds(1))};
    Nanos at = kStart + seconds(2);
    for (int i = 0; i < 6; ++i, at += kStep) ticks.push_back(observedAt(at, 5));
    ticks.push_back(observedAt(kStart + seconds(660), 8));
    rig.journal("a", ticks);

    replay::replayMemo memo;
    (void)replay::scanDetailed(rig.replays, kCutoff, kNow, memo);
    memo.decoded(rig.replayPath("b.wrpl"), kNow);
    const replay::DetailedScan tick = replay::scanDetailed(rig.replays, kCutoff, kNow, memo);
    ASSERT_TRUE(tick.records.empty());
    ASSERT_EQ(tick.unchanged, std::vector<std::string>{"b.wrpl"});
    const replay::DetailedScan slim = replay::wholeScan(tick, rig.replays, memo);
    ASSERT_EQ(slim.records.size(), 1u);
    ASSERT_FALSE(replay::holdsBytes(slim.records[0]));
    for (bool v2 : {false, true}) {
        const Result<std::vector<flightCandidateLink>> full = rig.links(v2);
        const Result<std::vector<flightCandidateLink>> again =
            flight::collectFlightLinks(rig.scope, rig.replays, kNow, v2, {&slim});
        ASSERT_TRUE(full.ok() && again.ok());
        ASSERT_EQ(full->size(), 1u);
        ASSERT_EQ(again->size(), 1u);
        EXPECT_EQ((*full)[0].Status, flight::kLinkCandidate);
        EXPECT_EQ(*flight::flightLinkJson((*again)[0]), *flight::flightLinkJson((*full)[0])) << v2;
    }

    // Rewritten since the scan (another battle under the same name): not linked.
    testfix::Battle other = battleAt(kStart);
    other.kills = 7;
    ASSERT_TRUE(other.replay().writeTo(rig.replayPath("b.wrpl"), kWritten).ok());
    const Result<std::vector<flightCandidateLink>> changed =
        flight::collectFlightLinks(rig.scope, rig.replays, kNow, false, {&slim});
    ASSERT_TRUE(changed.ok());
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ((*changed)[0].Status, flight::kLinkMissingOrChangedReplay);
}

// A journal splits a flight at a pause longer than 3 s; a segment handed over whole still must
// not count the pause as covered time.
TEST(FlightLinks, APauseInsideASegmentIsNotCovered) {
    linkRig rig;
    rig.addBattle(battleAt(kStart), kWritten, "b.wrpl");
    Result<replay::Evidence> e = replay::readCandidate(rig.replayPath("b.wrpl"), kCutoff, kNow);
    ASSERT_TRUE(e.ok());
    flight::flightSegment s;
    s.digest = std::string(64, 'a');
    s.anchored = s.closed = true;
    s.ticks = flying(kStart + seconds(2), 3, 5);                                   // 3 s
    for (flightTick& t : flying(kStart + seconds(9), 2, 5)) s.ticks.push_back(t);  // 4 s pause, then 1.5 s
    const std::vector<replay::Evidence> all{*e};
    const std::vector<flight::flightSegment> segments{s};
    // The evidence is a copy of the scan's own record: still the same replay, no conflict.
    const flightCandidateLink link = flight::linkFlightCandidateFor(&*e, all, segments, "Pilot");
    ASSERT_EQ(link.Status, flight::kLinkCandidate);
    EXPECT_DOUBLE_EQ(link.Covered, 4.5);
    EXPECT_EQ(link.Valid, 5);
}

// Ticks read from a journal may carry any instant: two of them at the ends of the clock's range
// are far apart, not a chained pair, for the link's covered time and for the version 2 metrics.
TEST(FlightLinks, TicksAtTheEndsOfTheClockAreNotChained) {
    linkRig rig;
    rig.addBattle(battleAt(kStart), kWritten, "b.wrpl");
    Result<replay::Evidence> e = replay::readCandidate(rig.replayPath("b.wrpl"), kCutoff, kNow);
    ASSERT_TRUE(e.ok());
    flight::flightSegment s;
    s.digest = std::string(64, 'a');
    s.anchored = s.closed = true;
    s.ticks = flying(kStart + seconds(2), 3, 5);  // 3 s
    for (Nanos at : {std::numeric_limits<Nanos>::min(), std::numeric_limits<Nanos>::min() + 1,
                     std::numeric_limits<Nanos>::max() - 1, std::numeric_limits<Nanos>::max()}) {
        s.ticks.push_back(observedAt(at, 5));
    }
    s.ticks.push_back(observedAt(kStart + seconds(10), 5));
    const std::vector<replay::Evidence> all{*e};
    const std::vector<flight::flightSegment> segments{s};
    const flightCandidateLink link = flight::linkFlightCandidateFor(&*e, all, segments, "Pilot");
    ASSERT_EQ(link.Status, flight::kLinkCandidate);
    // Only the first three ticks are chained; each end of the clock pairs with its neighbour
    // there (1 ns apart), which counts.
    EXPECT_DOUBLE_EQ(link.Covered, 3 + 2e-9);
    EXPECT_EQ(link.Valid, 8);

    const std::vector<flight::flightV2Unit> v2 = flight::summarizeFlightV2(s.ticks);
    ASSERT_EQ(v2.size(), 1u);
    for (const auto& [name, metric] : v2[0].Metrics) {
        if (metric.Valid == 0) continue;
        EXPECT_DOUBLE_EQ(metric.Covered, 3 + 2e-9) << name;
    }
}

TEST(FlightLinks, MemberHUDWithoutKillsOrLossesIsUnavailable) {
    linkRig rig;
    rig.addBattle(battleAt(kStart), kWritten, "b.wrpl");
    std::vector<flightTick> ticks = usualFlight();
    ticks[1].HUD = hud::hudTick{"baseline", false, {}, std::nullopt};
    for (std::size_t i = 2; i <= 20; ++i) ticks[i].HUD = hud::hudTick{"observed", false, {}, std::nullopt};
    rig.journal("a", ticks);
    const flightCandidateLink link = rig.linkOf(kSession);
    ASSERT_EQ(link.Status, flight::kLinkCandidate);
    ASSERT_TRUE(link.HUD.has_value());
    EXPECT_EQ(link.HUD->Status, "unavailable");
    EXPECT_EQ(link.HUD->Missing, link.Ticks);
    EXPECT_EQ(link.HUD->ReplayKills, 3);
    EXPECT_EQ(link.HUD->ReplayLosses, 1);
    EXPECT_FALSE(link.HUD->Kills.has_value());
}

TEST(FlightLinks, CollectionWideFaults) {
    {
        linkRig rig;
        usualBattle(rig);
        for (int i = 0; i < 33; ++i) rig.journal("n" + std::to_string(100 + i), usualFlight());
        Result<std::vector<flightCandidateLink>> links = rig.links();
        ASSERT_FALSE(links.ok());
        EXPECT_EQ(links.error().text(), "too many flight journals");
    }
    {
        linkRig rig;
        usualBattle(rig);
        rig.journal("a", usualFlight());
        // A torn journal is an error of the collector's own files.
        rolltest::writeFile(platform::joinPath(rig.queue.ledger.dir, "flight-ticks-v1", "flight-ticks-b.jsonl"),
                            R"({"at_utc":"2024-05-01T12:00:00Z")");
        EXPECT_FALSE(rig.links().ok());
    }
    {
        linkRig rig;
        usualBattle(rig);
        std::vector<flightTick> ticks = usualFlight();
        rig.journal("a", ticks);
        // The version 2 twin no longer matches its version 1 journal.
        ticks[3].TAS = 999;
        rolltest::writeFile(platform::joinPath(rig.queue.ledger.dir, "flight-ticks-v2", "flight-ticks-a.jsonl"),
                            rolltest::v2Journal(ticks));
        EXPECT_TRUE(rig.links(false).ok());
        EXPECT_FALSE(rig.links(true).ok());
    }
    {
        // A link in place of the journal folder is refused (links cannot be made under Wine).
        linkRig rig;
        usualBattle(rig);
        testfix::ScratchDir elsewhere;
        if (testkit::makeDirLink(elsewhere.path, platform::joinPath(rig.queue.ledger.dir, "flight-ticks-v1")).ok()) {
            Result<std::vector<flightCandidateLink>> links = rig.links();
            ASSERT_FALSE(links.ok());
            EXPECT_EQ(links.error().text(), "invalid flight journal directory");
        }
    }
    {
        // No journal folders and no seals: every battle is simply unmatched.
        linkRig rig;
        usualBattle(rig);
        Result<std::vector<flightCandidateLink>> links = rig.links(true);
        ASSERT_TRUE(links.ok()) << links.error().text();
        ASSERT_EQ(links->size(), 1u);
        EXPECT_EQ((*links)[0].Status, flight::kLinkUnmatched);
    }
}

// The rolling store's chunks: recorded by the real chunk loop on the simulated clock.
struct rollingRig : linkRig {
    SimulatedClock clock{kStart - seconds(3)};
    StopSignal stop;
    int calls = 0;
    void record(rolltest::script s, int ticks) {
        const std::function<bool()> guard = [this, ticks] { return calls < ticks; };
        ASSERT_TRUE(flight::recordMemberRolling(clock, stop, queue.ledger.dir, guard,
                                                rolltest::play(std::move(s), &calls), kStep, 2000,
                                                flight::kRollingMaxBytes, flight::kRollingMaxFiles)
                        .ok());
    }
};

TEST(FlightLinks, RollingChunks) {
    // Inactive, a flight of 12 ticks, inactive until the chunk is cut by idling.
    auto flightThenIdle = [](int i, Nanos at) { return (i >= 2 && i < 14) ? observedAt(at, 7) : inactive(at); };
    {
        rollingRig rig;
        rig.record(flightThenIdle, 30);
        usualBattle(rig);
        const flightCandidateLink link = rig.linkOf(kSession);
        EXPECT_EQ(link.Status, flight::kLinkCandidate);
        EXPECT_TRUE(link.closed);
        EXPECT_EQ(link.Valid, 12);
        const flightCandidateLink v2 = rig.linkOf(kSession, true);
        EXPECT_EQ(v2.Status, flight::kLinkCandidate);
        EXPECT_FALSE(v2.v2.empty());
    }
    {
        // The same map comes back after the idle cut, before the battle's end.
        rollingRig rig;
        // Its second stretch starts more than 30 s after the battle, so only the first one matches.
        rig.record(
            [](int i, Nanos at) { return (i >= 2 && i < 14) || (i >= 26 && i < 31) ? observedAt(at, 7) : inactive(at); },
            45);
        usualBattle(rig);
        EXPECT_EQ(rig.linkOf(kSession).Status, flight::kLinkResumedMap);
    }
    {
        // A sealed chunk changed after its seal.
        rollingRig rig;
        rig.record(flightThenIdle, 30);
        usualBattle(rig);
        Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(rig.queue.ledger.dir);
        ASSERT_TRUE(seals.ok() && !seals->empty());
        const std::string chunk = platform::joinPath(flight::rollingDirs(rig.queue.ledger.dir).v1, seals->front().Name);
        std::string bytes = rolltest::readAll(chunk);
        bytes[bytes.find("\"observed\"") + 1] = 'O';
        ASSERT_TRUE(platform::removeFile(chunk).ok());
        rolltest::writeFile(chunk, bytes);
        EXPECT_EQ(rig.linkOf(kSession).Status, flight::kLinkRollingEvidence);
    }
}

TEST(FlightLinks, NoEvidenceGivesTheEmptyDefault) {
    const flightCandidateLink link = flight::linkFlightCandidateFor(nullptr, {}, {}, "Pilot");
    EXPECT_EQ(link.Status, flight::kLinkUnmatched);
    EXPECT_TRUE(link.Session.empty());
    EXPECT_TRUE(link.BaseHash.empty());
}

}  // namespace
}  // namespace cv::linktest::flight_association_test
