// A member scope with tracked battles, their lineups and, on request, their battle receipts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/member/companion_scope.h"
#include "collector/member/member.h"
#include "collector/replay/aircraft_detail.h"
#include "tests/platform/temp_dir.h"
#include "tests/product_kinds.h"

namespace cv::member::testing {

// The tail is 64 characters long, the same length that the site delivery test gives its own key.
inline const std::string kMemberKey = "cvwtmk.42." + std::string(64, 'e');
// The cutoff lies one day before kScopeNow, so the default battle at 10:00 falls inside the
// window: ten hours after the cutoff and fourteen before now.
inline const Nanos kScopeCutoff = *parseRfc3339("2024-05-01T00:00:00Z");
inline const Nanos kScopeNow = *parseRfc3339("2024-05-02T00:00:00Z");

// The default player must equal the name the fixture opens its queue with. The digest is derived
// from the session, so the same session always gives the same SHA and different sessions give
// different ones.
inline replay::Candidate battle(std::string session, std::string player = "Pi&lot",
                                std::string started = "2024-05-01T10:00:00Z") {
    replay::Candidate c;
    c.Payload.Session = std::move(session);
    c.Payload.Player = std::move(player);
    c.Payload.Started = std::move(started);
    c.Payload.Mission = "gamedata/missions/cta/planes/arcade/map.blk";
    c.Payload.Mode = "air_arcade";
    c.Payload.Kind = "matchmaking_candidate";
    c.Payload.Result = "win";
    c.Payload.Kills = 2;
    c.Payload.SHA = sha256Hex(c.Payload.Session);
    return c;
}

// Session, player and SHA are copied from the candidate, which ties the lineup to that battle; a
// test that wants a mismatch changes one field afterwards.
inline replay::lineupEvidence lineupOf(const replay::Candidate& c) {
    return replay::lineupEvidence{
        c.Payload.Session, c.Payload.Player, c.Payload.SHA, "country_usa", {{0, "p-51d-5"}, {3, "f4u-1a"}}};
}

// Accepts every body for the session it names.
inline Attempt acceptAll(std::string_view body) {
    // Precondition: the body is JSON with a string session_id, because the answer echoes that
    // value.
    Result<Json> j = parseLenientJson(body);
    return Attempt{(*j)["session_id"].get<std::string>(), 200, "stored", "accepted_private", ""};
}

class CompanionTest : public platform::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Result<memberQueue> opened = openMemberQueueBuild(dir_, kMemberKey, "Pi&lot", kScopeNow,
                                                          Settings{path("Replays"), path("Game")}, "2.63.0.13",
                                                          kScopeCutoff, closingKinds(testfix::productTable()));
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        queue = *opened;
        // The scope is built from the queue member, so this must follow the assignment above.
        scope = companions(queue);
    }
    // Tracks a battle with its lineup; with `delivered`, the battle record also gets its receipt.
    void track(const replay::Candidate& c, bool delivered) {
        // The battle is observed, then its lineup saved, then its delivery reserved. A failed
        // ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(queue.ledger.observe(c).ok());
        ASSERT_TRUE(replay::saveLineup(queue.ledger.dir, lineupOf(c)).ok());
        Result<deliveryEntry> reserved = queue.journal.reserve(c);
        ASSERT_TRUE(reserved.ok()) << reserved.error().text();
        if (delivered) {
            // Delivery needs the reserved entry, and acceptAll answers 200 and stored, which is
            // what closes it with a receipt.
            ASSERT_FALSE(queue.journal.deliver(*reserved, acceptAll, kScopeNow).error);
        }
    }
    std::string lineupFolder() const { return platform::joinPath(queue.ledger.dir, "aircraft-lineups-v1"); }

    memberQueue queue;
    companionScope scope;
};

}  // namespace cv::member::testing
