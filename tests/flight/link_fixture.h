// A member's scope with real replays in its Replays folder, tracked battles with their lineups,
// and flight journals written as the recorder writes them: the ground the linker and the flight
// deliveries read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "collector/flight/flight_association.h"
#include "collector/member/companion_scope.h"
#include "collector/member/member.h"
#include "collector/platform/platform.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"
#include "tests/replay/battle_fixture.h"
#include "tests/flight/rolling_fixture.h"
#include "tests/product_kinds.h"

namespace cv::linktest {

using flight::flightCandidateLink;
using flight::flightTick;
using rolltest::inactive;
using rolltest::missing;

inline const std::string kKey = "cvwtmk.42." + std::string(64, 'e');
inline const Nanos kCutoff = testfix::instant("2024-05-01T00:00:00Z");
inline const Nanos kNow = testfix::instant("2024-05-02T00:00:00Z");
// The first battle starts here; its replay is written ten minutes later.
inline const Nanos kStart = testfix::instant("2024-05-01T12:00:00Z");
inline const Nanos kStep = milliseconds(1500);

inline testfix::Battle battleAt(Nanos start, std::uint64_t session = 0x0123456789abcdefULL) {
    testfix::Battle b;
    b.session = session;
    b.startTime = static_cast<std::uint32_t>(start / kNanosPerSecond);
    return b;
}

inline flightTick observedAt(Nanos at, std::int64_t generation, std::string unit = "p_51d") {
    flightTick t = rolltest::observed(at, generation, std::move(unit));
    return t;
}

// `count` observed ticks from `from`, one every 1.5 s.
inline std::vector<flightTick> flying(Nanos from, int count, std::int64_t generation, std::string unit = "p_51d") {
    std::vector<flightTick> out;
    for (int i = 0; i < count; ++i) out.push_back(observedAt(from + i * kStep, generation, unit));
    return out;
}

// An ordinary flight journal of the first battle: the hangar, 20 observed ticks from 2.5 s after
// the start, then the next map (which closes the flight) after the replay was written.
inline std::vector<flightTick> usualFlight(Nanos from = kStart + milliseconds(2500), std::int64_t generation = 5) {
    std::vector<flightTick> ticks{inactive(from - seconds(1))};
    for (flightTick& t : flying(from, 20, generation)) ticks.push_back(std::move(t));
    ticks.push_back(inactive(from + 20 * kStep));
    ticks.push_back(observedAt(from + seconds(657), generation + 2));
    return ticks;
}

struct linkRig {
    testfix::ScratchDir scratch;
    std::string replays = scratch / "Replays";
    member::memberQueue queue;
    member::companionScope scope;

    linkRig() {
        EXPECT_TRUE(platform::createDirs(replays).ok());
        Result<member::memberQueue> opened = member::openMemberQueueBuild(
            scratch / "state", kKey, "Pilot", kNow, member::Settings{replays, scratch / "Game"}, "2.63.0.13", kCutoff,
            member::closingKinds(testfix::productTable()));
        EXPECT_TRUE(opened.ok()) << opened.error().text();
        if (opened.ok()) queue = *opened;
        scope = member::companions(queue);
    }

    std::string replayPath(const std::string& file) const { return platform::joinPath(replays, file); }

    // Writes a replay modified at `modified`; with `track`, the scanner's work: the battle record
    // and its lineup in the ledger.
    replay::Candidate addBattle(const testfix::Battle& b, Nanos modified, const std::string& file, bool track = true) {
        EXPECT_TRUE(b.replay().writeTo(replayPath(file), modified).ok());
        Result<replay::Evidence> e = replay::readCandidate(replayPath(file), kCutoff, kNow);
        EXPECT_TRUE(e.ok()) << e.error().text();
        Result<replay::Candidate> c = replay::decodeCandidateFor(*e, "Pilot");
        EXPECT_TRUE(c.ok()) << c.error().text();
        if (track && c.ok()) {
            EXPECT_TRUE(queue.ledger.observe(*c).ok());
            Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*e, "Pilot");
            EXPECT_TRUE(lineup.ok());
            EXPECT_TRUE(replay::saveLineup(queue.ledger.dir, *lineup).ok());
        }
        return c.ok() ? *c : replay::Candidate{};
    }

    // A journal pair in the scope's own journal folders, named by `stamp`.
    void journal(const std::string& stamp, const std::vector<flightTick>& ticks) {
        for (bool v2 : {false, true}) {
            const std::string dir = platform::joinPath(queue.ledger.dir, v2 ? "flight-ticks-v2" : "flight-ticks-v1");
            EXPECT_TRUE(platform::createDirs(dir).ok());
            rolltest::writeFile(platform::joinPath(dir, "flight-ticks-" + stamp + ".jsonl"),
                                v2 ? rolltest::v2Journal(ticks) : rolltest::v1Journal(ticks));
        }
    }

    Result<std::vector<flightCandidateLink>> links(bool v2 = false) const {
        return flight::collectFlightLinks(scope, replays, kNow, v2);
    }
    // The link of the one tracked battle with this session.
    flightCandidateLink linkOf(const std::string& session, bool v2 = false) const {
        Result<std::vector<flightCandidateLink>> all = links(v2);
        EXPECT_TRUE(all.ok()) << all.error().text();
        if (all.ok()) {
            for (const flightCandidateLink& l : *all) {
                if (l.Session == session) return l;
            }
        }
        ADD_FAILURE() << "no link for " << session;
        return {};
    }
};

}  // namespace cv::linktest
