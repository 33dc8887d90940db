// A member's ledger holding tracked battles with their lineups, none delivered yet, as an earlier
// run of the worker leaves them: the start of the suites that run the worker over such a history.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "collector/member/guard.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"
#include "tests/product_kinds.h"
#include "tests/replay/history_battle.h"

namespace cv::workertest {

struct trackedHistory {
    std::string ledger, journal, lineups;
    Nanos cutoff = 0;
    std::vector<replay::Candidate> battles;  // in the order tracked

    // Opens the queue in `state` as the worker of `build` opens it at `now`, with the product's
    // closing kinds, and makes its lineup folder.
    void open(const std::string& state, std::string_view key, const member::Settings& settings, std::string_view build,
              Nanos now) {
        cutoff = member::memberTrackingCutoff(build, now);
        Result<member::memberQueue> queue = member::openMemberQueueBuild(
            state, key, "Pilot", now, settings, build, cutoff, member::closingKinds(testfix::productTable()));
        ASSERT_TRUE(queue.ok()) << queue.error().text();
        ledger = queue->ledger.dir;
        journal = queue->journal.dir;
        lineups = platform::joinPath(ledger, replay::kLineupFolder);
        ASSERT_TRUE(platform::createDirs(lineups).ok());
    }

    // The battle `session` of "Pilot" that started at `started`: its record and its lineup.
    void track(const std::string& session, Nanos started) {
        const replay::Candidate c = testfix::historyCandidate(session, started);
        const member::trackBytes record = *member::trackBytesFor("Pilot", c);
        ASSERT_TRUE(publishRecord(ledger, record.name, record.bytes).ok()) << record.name;
        const replay::lineupEvidence lineup = testfix::historyLineup(c);
        ASSERT_TRUE(publishRecord(lineups, replay::lineupFileName(lineup), replay::lineupJson(lineup)).ok()) << session;
        battles.push_back(c);
    }
};

}  // namespace cv::workertest
