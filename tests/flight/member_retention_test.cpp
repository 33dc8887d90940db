// Retirement on the simulated calendar: a chunk goes only when its one battle's whole chain is
// accepted and a week old; everything doubtful keeps it; an interrupted retirement is finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/sha256.h"
#include "collector/flight/rolling_read.h"
#include "tests/flight/retire_fixture.h"

namespace cv::retiretest {
namespace {

// The rig gets one battle chunk and one hangar chunk, and the whole chain is accepted at kNow. The
// same chunk is then tried a second too early, exactly on time, and once more after it has gone,
// so age is the one thing that differs between the first two calls.
TEST(Retirement, AWeekOldAcceptedChainIsRetiredAndItsHistoryKept) {
    retireRig rig;
    const replay::Candidate battle = rig.battle(0);
    // Two idle ticks two hours after kStart make a sealed chunk with no flight in it. The call to
    // chunk() appends to rig.chunks but not to rig.battles, so deliverAll sends nothing for it and
    // chunks[0] remains the battle's chunk.
    const std::string hangar =
        rig.chunk({linktest::inactive(kStart + seconds(7200)), linktest::inactive(kStart + seconds(7201))});
    rig.deliverAll();
    const std::string name = rig.chunks[0];

    // A second short of the age: the chain is complete but kept.
    EXPECT_EQ(*rig.retire(kWeekLater - seconds(1)), 0);
    // The presence string is read by position: S for the seal, 1 and 2 for the two journals, and a
    // dash for a file that is gone.
    EXPECT_EQ(rig.presence(name), "S12");

    Result<int> first = rig.retire();
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(rig.presence(name), "---");
    EXPECT_EQ(rig.presence(hangar), "S12") << "hangar time has no battle and stays";

    flight::rollingRetirement marker;
    // The marker outlives the files it describes. It carries a copy of the seal and the battle's
    // session and hash, so the retired chunk can still be tied to its battle.
    ASSERT_TRUE(readRecord(rig.markerPath(name), marker, flight::decodeRollingRetirement).ok());
    EXPECT_EQ(marker.Seal.Name, name);
    EXPECT_EQ(marker.Session, battle.Payload.Session);
    EXPECT_EQ(marker.BaseHash, battle.Payload.SHA);

    // The battle's history stays: record, lineup, bodies and every receipt.
    for (const std::string& path :
         {rig.lineupFile(battle), rig.lineupFile(battle, ".receipt.json"), rig.file(battle, "flight-upload-"),
          rig.file(battle, "flight-upload-", ".receipt.json"), rig.file(battle, "flight-v2-upload-"),
          rig.file(battle, "flight-v2-upload-", ".receipt.json"), rig.file(battle, "hud-expanded-upload-"),
          rig.file(battle, "hud-expanded-upload-", ".receipt.json"),
          rig.queue.journal.receiptPath(battle.Payload.Session)}) {
        EXPECT_TRUE(rig.exists(path)) << path;
    }
    // The tracking ledger must still read back with its single row, since retirement takes the
    // chunk's files and not the battle's record.
    Result<std::vector<member::trackRow>> rows = rig.queue.ledger.readback();
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), 1u);

    // Nothing is sent again now that the flight is gone from the store.
    EXPECT_TRUE(flight::flightPending(rig.scope, *rig.links(false), kWeekLater)->empty());
    EXPECT_TRUE(flight::expandedHUDPending(rig.scope, *rig.links(false), *rig.links(true), kWeekLater)->empty());
    // The marker is still on disk at this point, so the count must come from work completed in the
    // call and not from the number of markers.
    EXPECT_EQ(*rig.retire(), 0) << "a finished retirement is not counted again";
}

// Each case completes the chain, then breaks one thing; the chunk must stay whole.
TEST(Retirement, AnythingDoubtfulKeepsTheChunk) {
    // Each row damages a chain that would otherwise retire. The time defaults to a full week, so
    // apart from the first row, which changes nothing but the time, age cannot be the reason the
    // chunk stays.
    struct keptCase {
        const char* name;
        std::function<void(retireRig&, const replay::Candidate&)> change;
        Nanos at = kWeekLater;
    };
    // Swaps the digest and keeps the other fields, so the receipt still decodes and the refusal
    // has to come from comparing digests. The flight and HUD receipts share the lineup receipt's
    // format, which is why one helper serves them all. An ASSERT here leaves the lambda, not the
    // test.
    auto rewriteReceipt = [](retireRig& rig, const std::string& path, const std::string& digest) {
        member::lineupReceipt receipt;
        ASSERT_TRUE(readRecord(path, receipt, member::decodeLineupReceipt).ok());
        receipt.Digest = digest;
        replaceRecord(path, member::lineupReceiptJson(receipt));
        (void)rig;
    };
    const keptCase cases[] = {
        {"base receipt six days old", [](retireRig&, const replay::Candidate&) {}, kNow + seconds(6 * 86400)},
        {"expanded HUD receipt of other bytes",
         [&](retireRig& rig, const replay::Candidate& c) {
             // Sixty-four letters have the length of a SHA-256 in hex, so the receipt is well
             // formed but stands for other bytes than the stored body.
             rewriteReceipt(rig, rig.file(c, "hud-expanded-upload-", ".receipt.json"), std::string(64, 'a'));
         }},
        {"lineup receipt of other bytes",
         [&](retireRig& rig, const replay::Candidate& c) {
             rewriteReceipt(rig, rig.lineupFile(c, ".receipt.json"), sha256Hex("other lineup"));
         }},
        {"version 2 receipt missing",
         [](retireRig& rig, const replay::Candidate& c) {
             // The version 2 body stays on disk; a body without its receipt does not count as
             // accepted.
             ASSERT_TRUE(platform::removeFile(rig.file(c, "flight-v2-upload-", ".receipt.json")).ok());
         }},
        {"version 1 body bound to another chunk",
         [&](retireRig& rig, const replay::Candidate& c) {
             const std::string path = rig.file(c, "flight-upload-");
             flight::flightWire wire;
             ASSERT_TRUE(readRecord(path, wire, flight::decodeFlightWire).ok());
             // The body now names a different capture. Its receipt is rewritten below to the
             // digest of the new bytes, so body and receipt agree with each other and the binding
             // to this chunk is the one broken link.
             wire.Link.CaptureHash = std::string(64, 'c');
             const std::string bytes = *flight::flightWireJson(wire);
             replaceRecord(path, bytes);
             rewriteReceipt(rig, rig.file(c, "flight-upload-", ".receipt.json"), sha256Hex(bytes));
         }},
        {"seal without a version 2 digest",
         [](retireRig& rig, const replay::Candidate&) {
             const std::string path = rig.sealPath(rig.chunks[0]);
             rollingSeal seal;
             ASSERT_TRUE(readRecord(path, seal, flight::decodeRollingSeal).ok());
             // The version 2 journal itself is untouched, so presence still shows S12; what is
             // lost is the seal's statement of its digest.
             seal.V2.clear();
             replaceRecord(path, *flight::rollingSealJson(seal));
         }},
        {"another battle started 59 s before the chunk",
         [](retireRig& rig, const replay::Candidate&) {
             // The chunk's first tick is at kStart + 1 s, so this battle starts at kStart - 58 s.
             // That is near enough for the chunk to possibly belong to it as well, and a chunk
             // with two possible battles is kept.
             rig.addBattle(linktest::battleAt(kStart + seconds(1) - seconds(59), 0x00000000000000f1ULL),
                           kStart + seconds(300), "other.wrpl");
         }},
        {"another battle started 29 s after the chunk",
         [](retireRig& rig, const replay::Candidate&) {
             // The end of the chunk is read from its seal, because it depends on the tick step and
             // is not a round offset from kStart.
             rollingSeal seal;
             ASSERT_TRUE(readRecord(rig.sealPath(rig.chunks[0]), seal, flight::decodeRollingSeal).ok());
             rig.addBattle(linktest::battleAt(seal.Last.At + seconds(29), 0x00000000000000f2ULL),
                           seal.Last.At + seconds(300), "other.wrpl");
         }},
        {"battle record no longer in the scope",
         [](retireRig& rig, const replay::Candidate&) {
             // Every candidate is now refused while all files stay as they were, so a complete
             // chain on disk is not enough without a battle that the scope still accepts.
             rig.scope.validate = [](const replay::Candidate&, Nanos) -> Status {
                 return Error("outside member tracking scope");
             };
         }},
    };
    for (const keptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps one case's damage out of the next.
        retireRig rig;
        const replay::Candidate battle = rig.battle(0);
        rig.deliverAll();
        // The change has to follow deliverAll, since most cases edit receipts or bodies that do
        // not exist before it.
        c.change(rig, battle);
        Result<int> retired = rig.retire(c.at);
        // Doubt is an ordinary result of zero, not an error, so one questionable chunk does not
        // make the call fail.
        ASSERT_TRUE(retired.ok()) << retired.error().text();
        EXPECT_EQ(*retired, 0);
        EXPECT_EQ(rig.presence(rig.chunks[0]), "S12");
        // A marker is a promise to finish the removal, so a kept chunk must not leave one for a
        // later run to act on.
        EXPECT_FALSE(rig.exists(rig.markerPath(rig.chunks[0])));
    }
}

// With no chunk due the ledger is still checked: a damaged tracking record holds retention.
TEST(Retirement, ADamagedRecordHoldsRetentionWithNothingDue) {
    retireRig rig;
    rig.battle(0);
    rig.chunk({linktest::inactive(kStart + seconds(7200)), linktest::inactive(kStart + seconds(7201))});
    // The undamaged ledger is tried first, so the failure at the end can be put down to the broken
    // record alone.
    Result<int> calm = rig.retire(kNow);
    ASSERT_TRUE(calm.ok()) << calm.error().text();
    EXPECT_EQ(*calm, 0);

    Result<std::vector<std::string>> names = platform::listDir(rig.queue.ledger.dir);
    ASSERT_TRUE(names.ok());
    const auto record = std::find_if(names->begin(), names->end(),
                                     [](const std::string& n) { return member::trackingFile().matches(n); });
    ASSERT_NE(record, names->end());
    // A lone opening brace is cut-off JSON and cannot decode. The call must then report an error,
    // because a result of zero would look the same as having nothing due.
    replaceRecord(platform::joinPath(rig.queue.ledger.dir, *record), "{");
    EXPECT_FALSE(rig.retire(kNow).ok());
}

// The counterpart of the 59 s case: this battle starts at kStart - 60 s, which is 61 s before the
// first tick and outside the window. Its own chain was not delivered, and that must not matter to
// a chunk it has no claim on.
TEST(Retirement, AnOtherBattleAMinuteBeforeTheChunkDoesNotHoldIt) {
    retireRig rig;
    rig.battle(0);
    rig.deliverAll();
    rig.addBattle(linktest::battleAt(kStart + seconds(1) - seconds(61), 0x00000000000000f1ULL), kStart + seconds(300),
                  "other.wrpl");
    EXPECT_EQ(*rig.retire(), 1);
}

// Seal instants are read from a file, and a command line may give any `now`: the windows around
// them hold at either end of the clock's range.
TEST(Retirement, InstantsAtTheEndsOfTheClock) {
    retireRig rig;
    rig.battle(0);
    rig.deliverAll();
    // The seals are read into memory and the edits below are made on copies. The retire calls in
    // between therefore still work on the true seal on disk.
    Result<std::vector<rollingSeal>> seals = flight::rollingSeals(rig.queue.ledger.dir);
    ASSERT_TRUE(seals.ok() && seals->size() == 1u);
    Result<std::vector<member::trackRow>> rows = rig.queue.ledger.readback();
    ASSERT_TRUE(rows.ok());
    rollingSeal early = seals->front();
    // Taking a margin off this instant with plain signed arithmetic would overflow; the widened
    // window has to stop at the end of the range and still contain the battle.
    early.First.At = std::numeric_limits<Nanos>::min() + 1;
    EXPECT_TRUE(flight::retirementRow(rig.scope, testfix::productTable(), *rows, early, kWeekLater).has_value())
        << "a chunk reaching back to the first instant still holds its battle";
    // Here it is the subtraction of a week from now that would pass the lowest value. A wrapped
    // result would be a huge instant and make every chunk look old.
    EXPECT_EQ(*rig.retire(std::numeric_limits<Nanos>::min()), 0) << "nothing is a week old at the first instant";
    EXPECT_EQ(rig.presence(rig.chunks[0]), "S12");

    rollingSeal late = seals->front();
    late.Last.At = std::numeric_limits<Nanos>::max();
    // The chunk ends at the very instant taken as now, so its age is zero, and adding a margin or
    // a week to its end must not wrap round to a small number.
    EXPECT_FALSE(flight::retirementRow(rig.scope, testfix::productTable(), *rows, late, std::numeric_limits<Nanos>::max())
                     .has_value())
        << "a chunk ending at the last instant is never a week old";
    EXPECT_EQ(*rig.retire(std::numeric_limits<Nanos>::max()), 1) << "at the last instant the chunk is a week old";
    EXPECT_EQ(rig.presence(rig.chunks[0]), "---");
}

TEST(Retirement, AChunkHoldingTwoFlightsIsKept) {
    // The battle's flight, then at once a second map that no tracked battle claims: the first
    // flight links and its chain completes, but the chunk holds two segments.
    retireRig rig;
    // The chunk starts with 24 ticks: one in the hangar, 20 observed and three idle.
    std::vector<flightTick> ticks = battleChunk(kStart, 5);
    // Dropping the three idle ticks leaves 21, so the last one is the final observed tick and the
    // second flight is timed from it.
    ticks.resize(ticks.size() - 3);
    const Nanos after = ticks.back().At;
    for (int i = 0; i < 5; ++i) ticks.push_back(linktest::observedAt(after + seconds(700) + i * kStep, 9));
    // The five observed ticks take steps 0 to 4, so the idle ones continue at steps 5 to 7 and
    // keep the times rising.
    for (int i = 1; i <= 3; ++i) ticks.push_back(linktest::inactive(after + seconds(700) + (4 + i) * kStep));
    const replay::Candidate battle = rig.battle(0, &ticks);
    rig.deliverAll();
    // Without this check the test could pass merely because a receipt was missing; a complete
    // chain leaves the second flight as the reason to keep the chunk.
    ASSERT_TRUE(rig.exists(rig.file(battle, "hud-expanded-upload-", ".receipt.json"))) << "the chain completed";
    EXPECT_EQ(*rig.retire(), 0);
    EXPECT_EQ(rig.presence(rig.chunks[0]), "S12");
}

TEST(Retirement, OnlyTheMemberScopeIsRetired) {
    retireRig rig;
    rig.battle(0);
    rig.deliverAll();
    member::companionScope other = rig.scope;
    // The chunk is a week old and its chain complete, so the changed scope name is what makes the
    // result zero.
    other.journal.scope = "another_scope";
    EXPECT_EQ(*flight::retireMemberRolling(other, testfix::productTable(), kWeekLater), 0);
    EXPECT_FALSE(rig.exists(rig.retiredDir())) << "nothing is created for another scope";
    EXPECT_EQ(rig.presence(rig.chunks[0]), "S12");
}

TEST(Retirement, SixteenPerCall) {
    retireRig rig;
    // The battles are half an hour apart, so no battle falls within the one-minute window of
    // another's chunk and all 20 are due together.
    for (int i = 0; i < 20; ++i) rig.battle(i);
    rig.deliverAll();
    // Of the 20 due chunks the first call takes 16 and leaves 4 for the second; the third finds
    // nothing.
    EXPECT_EQ(*rig.retire(), 16);
    EXPECT_EQ(*rig.retire(kWeekLater + seconds(600)), 4);
    EXPECT_EQ(*rig.retire(kWeekLater + seconds(1200)), 0);
    for (const std::string& name : rig.chunks) EXPECT_EQ(rig.presence(name), "---") << name;
}

// A marker as the first half of a retirement leaves it.
void publishMarker(retireRig& rig, std::size_t battle) {
    // The seal must still be on disk, because the marker takes its copy from there. The index is
    // used for both chunks and battles, so it fits rigs filled through battle() alone, where the
    // two lists run in step.
    rollingSeal seal;
    ASSERT_TRUE(readRecord(rig.sealPath(rig.chunks[battle]), seal, flight::decodeRollingSeal).ok());
    const flight::rollingRetirement marker{seal, rig.battles[battle].Payload.Session, rig.battles[battle].Payload.SHA};
    // The folder is made by a retirement, so a rig that has not retired anything may not have it
    // yet.
    ASSERT_TRUE(platform::createDirs(rig.retiredDir()).ok());
    ASSERT_TRUE(publishRecord(rig.retiredDir(), seal.Name + ".json", *flight::rollingRetirementJson(marker)).ok());
}

TEST(Retirement, InterruptedRetirementsAreFinished) {
    // Every point a crash can stop the removal at: after the marker, after the seal, after the
    // version 1 journal.
    for (int removed = 0; removed < 3; ++removed) {
        SCOPED_TRACE(removed);
        retireRig rig;
        rig.battle(0);
        rig.deliverAll();
        const std::string name = rig.chunks[0];
        publishMarker(rig, 0);
        // The removals add up: 0 leaves S12, 1 leaves -12 and 2 leaves --2. The seal goes first,
        // so a partly removed chunk is no longer offered to readers.
        if (removed >= 1) {
            ASSERT_TRUE(platform::removeFile(rig.sealPath(name)).ok());
        }
        if (removed >= 2) {
            ASSERT_TRUE(platform::removeFile(platform::joinPath(rig.v1Dir(), name)).ok());
        }
        if (removed >= 1) {
            // What a reader sees meanwhile: no sealed chunk, so no evidence of the flight at all.
            EXPECT_TRUE(flight::rollingSeals(rig.queue.ledger.dir)->empty());
        }
        Result<int> finished = rig.retire();
        ASSERT_TRUE(finished.ok()) << finished.error().text();
        // The run that completes a retirement counts it, even when an earlier one began it.
        EXPECT_EQ(*finished, 1);
        EXPECT_EQ(rig.presence(name), "---");
    }
}

TEST(Retirement, AMarkerIsReCheckedBeforeAnythingGoes) {
    // The error text is compared exactly, so each case shows that its own check stopped the
    // retirement and not some other failure.
    struct markerCase {
        const char* name;
        std::function<void(retireRig&)> change;
        const char* error;
    };
    const markerCase cases[] = {
        {"journal changed after the marker",
         [](retireRig& rig) {
             const std::string path = platform::joinPath(rig.v2Dir(), rig.chunks[0]);
             std::string bytes = rolltest::readAll(path);
             // One letter changes case and the length stays the same, so a size comparison would
             // miss it; the content has to be hashed again.
             bytes[bytes.find("observed")] = 'O';
             rolltest::writeFile(path, bytes);
         },
         "retirement raw changed"},
        {"seal changed after the marker",
         [](retireRig& rig) {
             rollingSeal seal;
             ASSERT_TRUE(readRecord(rig.sealPath(rig.chunks[0]), seal, flight::decodeRollingSeal).ok());
             // The edited seal is still a readable one for the same chunk, but it no longer equals
             // the copy held in the marker.
             seal.Before = flight::rollingBoundary{seal.First.At - seconds(1), std::nullopt};
             replaceRecord(rig.sealPath(rig.chunks[0]), *flight::rollingSealJson(seal));
         },
         "retirement seal changed"},
        {"marker of another chunk",
         [](retireRig& rig) {
             const std::string path = rig.markerPath(rig.chunks[0]);
             flight::rollingRetirement marker;
             ASSERT_TRUE(readRecord(path, marker, flight::decodeRollingRetirement).ok());
             // The file keeps the first chunk's name while its content names the second, which
             // exists and is sealed. Trusting the content alone would remove the wrong chunk's
             // files.
             marker.Seal.Name = rig.chunks[1];
             replaceRecord(path, *flight::rollingRetirementJson(marker));
         },
         "retirement marker mismatch"},
        {"chain no longer accepted",
         [](retireRig& rig) {
             ASSERT_TRUE(platform::removeFile(rig.file(rig.battles[0], "flight-upload-", ".receipt.json")).ok());
         },
         "retirement receipt chain held"},
    };
    for (const markerCase& c : cases) {
        SCOPED_TRACE(c.name);
        retireRig rig;
        rig.battle(0);
        // The second battle supplies the other chunk for the mismatch case and is itself due for
        // retirement.
        rig.battle(1);
        rig.deliverAll();
        publishMarker(rig, 0);
        c.change(rig);
        Result<int> retired = rig.retire();
        // Unlike a doubtful chunk without a marker, a marker that does not hold up is an error. It
        // ends the call before the second chunk, due as well, is retired.
        ASSERT_FALSE(retired.ok());
        EXPECT_EQ(retired.error().text(), c.error);
        EXPECT_EQ(rig.presence(rig.chunks[0]), "S12") << "nothing removed";
        EXPECT_EQ(rig.presence(rig.chunks[1]), "S12");
    }
}

TEST(Retirement, LostMarkers) {
    {
        // Lost before anything was removed: the chunk is simply retired anew.
        retireRig rig;
        rig.battle(0);
        rig.deliverAll();
        publishMarker(rig, 0);
        ASSERT_TRUE(platform::removeFile(rig.markerPath(rig.chunks[0])).ok());
        EXPECT_EQ(*rig.retire(), 1);
        EXPECT_EQ(rig.presence(rig.chunks[0]), "---");
        // The new retirement writes its own marker again before removing files.
        EXPECT_TRUE(rig.exists(rig.markerPath(rig.chunks[0])));
    }
    {
        // Lost after the seal went: the journals are an unsealed chunk, never read as evidence
        // and never removed without a marker; the battle's history is untouched.
        retireRig rig;
        const replay::Candidate battle = rig.battle(0);
        rig.deliverAll();
        const std::string name = rig.chunks[0];
        ASSERT_TRUE(platform::removeFile(rig.sealPath(name)).ok());
        // The journals left behind are neither an error nor work to finish.
        EXPECT_EQ(*rig.retire(), 0);
        EXPECT_EQ(rig.presence(name), "-12");
        EXPECT_TRUE(flight::rollingSeals(rig.queue.ledger.dir)->empty());
        // With no sealed chunk to read, the battle links to no flight, yet the receipts of what
        // was already delivered stay.
        EXPECT_EQ(rig.linkOf(battle.Payload.Session).Status, flight::kLinkUnmatched);
        EXPECT_TRUE(rig.exists(rig.file(battle, "hud-expanded-upload-", ".receipt.json")));
    }
}

}  // namespace
}  // namespace cv::retiretest

namespace cv::retiretest {
namespace {

// A kind that retires with the chunk is one row more: until its check accepts, the chunk of an
// otherwise complete chain stays; its check sees the parent's digest.
TEST(Retirement, AKindAddedToTheTableJoinsTheChain) {
    retireRig rig;
    const replay::Candidate battle = rig.battle(0);
    rig.deliverAll();
    const std::string name = rig.chunks[0];

    // The extra row goes into this test's own table, which is passed to retireMemberRolling
    // directly because rig.retire() takes no table.
    testfix::productKinds product;
    bool accepted = false;
    std::string parentSeen;
    member::evidenceKind extra;
    extra.kind = "test-kind";
    extra.label = "Test Kind";
    extra.route = member::companionRoute(extra.kind);
    extra.bodyLimit = 1024;
    // The parent sets the row's place in the chain and so whose digest its check is handed.
    extra.parent = "hud-expanded";
    extra.server = member::evidenceServer::flightScan;
    // Nothing is ever due for this kind, so it has no bodies or receipts and its retires check
    // alone decides.
    extra.pending = [](const member::companionScope&, const std::string&, Nanos) {
        return Result<std::vector<member::dueUpload>>(std::vector<member::dueUpload>{});
    };
    // An empty result holds the chunk and a digest accepts the step. The digest from the parent is
    // noted before the refusal, so it can be examined after the first call. The captured locals
    // are held by reference, so changing accepted later takes effect without rebuilding the table.
    extra.retires = [&](const member::chainStep& step) -> std::optional<std::string> {
        parentSeen = std::string(step.parentDigest);
        if (!accepted || step.battle.Session != battle.Payload.Session) return std::nullopt;
        return std::string(64, 'e');
    };
    product.table.push_back(extra);
    ASSERT_TRUE(member::checkEvidenceTable(product.table).ok());

    Result<int> kept = flight::retireMemberRolling(rig.scope, product.table, kWeekLater);
    ASSERT_TRUE(kept.ok()) << kept.error().text();
    EXPECT_EQ(*kept, 0);
    EXPECT_EQ(rig.presence(name), "S12");
    // The digest is worked out afresh from the stored body, so the comparison does not lean on
    // what the receipt says.
    Result<std::string> hudBody = platform::readFile(rig.file(battle, "hud-expanded-upload-"), 1 << 16);
    ASSERT_TRUE(hudBody.ok());
    EXPECT_EQ(parentSeen, sha256Hex(*hudBody)) << "the check is handed the expanded HUD body's digest";

    // Nothing else changes between the two calls, so the added kind's answer alone held the chunk.
    accepted = true;
    Result<int> retired = flight::retireMemberRolling(rig.scope, product.table, kWeekLater);
    ASSERT_TRUE(retired.ok()) << retired.error().text();
    EXPECT_EQ(*retired, 1);
    EXPECT_EQ(rig.presence(name), "---");
}

}  // namespace
}  // namespace cv::retiretest
