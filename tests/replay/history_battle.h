// A delivered battle of a long member history, as the history writers of the tests and benchmarks
// seed it: the same mission, results and lineup for every battle, only its session and start vary.
#pragma once

#include <string>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"

namespace cv::testfix {

// The battle's tracking candidate; its results digest is the SHA-256 of the session.
inline replay::Candidate historyCandidate(const std::string& session, Nanos started) {
    replay::Candidate c;
    c.Payload = replay::Payload{session,
                                "Pilot",
                                formatRfc3339(started),
                                "gamedata/missions/cta/planes/arcade/m.blk",
                                "air_arcade",
                                "matchmaking_candidate",
                                "win",
                                3,
                                1,
                                2,
                                450,
                                std::nullopt,
                                sha256Hex(session)};
    return c;
}

// Its selected lineup: a P-51D and a Yak-3.
inline replay::lineupEvidence historyLineup(const replay::Candidate& c) {
    return replay::lineupEvidence{
        c.Payload.Session, "Pilot", c.Payload.SHA, "country_usa", {{0, "p_51d"}, {1, "yak_3"}}};
}

}  // namespace cv::testfix
