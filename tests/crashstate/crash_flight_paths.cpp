// The flight paths: companion bodies with their receipts, the rolling store's journals and seals,
// and a retirement.
#include <algorithm>

#include "base/sha256.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"
#include "collector/flight/rolling_read.h"
#include "tests/product_kinds.h"
#include "tests/crashstate/crash_driver.h"
#include "tests/flight/retire_fixture.h"

namespace cv::crashstate {
namespace {

using linktest::kCutoff;
using linktest::kKey;
using linktest::kNow;
using retiretest::kWeekLater;

// --- companion bodies (lineup, flight v1, v2, expanded HUD) and their receipts -----------------

using pendingFn =
    std::function<Result<std::vector<member::flightDelivery>>(const member::companionScope&, const std::string& replays)>;
// One function per kind, all with the same signature, so that driver and check go through the same
// kinds in the same order. The links are collected when a function is called, not when the list is
// built, and so reflect the disk at that moment.
std::vector<pendingFn> companionKinds() {
    using links = Result<std::vector<flight::flightCandidateLink>>;
    return {
        [](const member::companionScope& s, const std::string& replays) -> Result<std::vector<member::flightDelivery>> {
            // The last argument chooses the version: false for version 1, true for version 2. The
            // other two kinds need both sets and fail if either cannot be collected.
            links v1 = flight::collectFlightLinks(s, replays, kNow, false);
            if (!v1.ok()) return v1.error();
            return flight::flightPending(s, *v1, kNow);
        },
        [](const member::companionScope& s, const std::string& replays) -> Result<std::vector<member::flightDelivery>> {
            links v1 = flight::collectFlightLinks(s, replays, kNow, false);
            links v2 = flight::collectFlightLinks(s, replays, kNow, true);
            if (!v1.ok()) return v1.error();
            if (!v2.ok()) return v2.error();
            return flight::flightV2Pending(s, *v1, *v2, kNow);
        },
        [](const member::companionScope& s, const std::string& replays) -> Result<std::vector<member::flightDelivery>> {
            links v1 = flight::collectFlightLinks(s, replays, kNow, false);
            links v2 = flight::collectFlightLinks(s, replays, kNow, true);
            if (!v1.ok()) return v1.error();
            if (!v2.ok()) return v2.error();
            return flight::expandedHUDPending(s, *v1, *v2, kNow);
        },
    };
}

// Two delivered battles are the set-up. After "begin" come their lineups and then the bodies of
// each kind, each marked as soon as its delivery succeeded, so a cut between two deliveries finds
// marks for the finished ones alone.
void driveCompanion(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    retiretest::retireRig& rig = *new retiretest::retireRig;
    for (int i = 0; i < 2; ++i) rig.battle(i);
    for (const replay::Candidate& c : rig.battles) {
        Result<member::deliveryEntry> reserved = rig.queue.journal.reserve(c);
        need(!(!reserved.ok() || rig.queue.journal.deliver(*reserved, retiretest::acceptAll, kNow).error),
             "reserved ok rig queue journal deliver reserved retiretest::a");
    }
    // The rig chooses its own scratch folder, which must lie under root, since relative() just
    // cuts off root's length.
    markScratch(root, rig.scratch.path);
    mark("begin");
    Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(rig.scope, kNow);
    need(!(!lineups.ok()), "lineups ok");
    for (const member::lineupDelivery& d : *lineups) {
        need(!(member::deliverLineup(retiretest::acceptAll, d).error),
             "member::deliverLineup retiretest::acceptAll d error");
        markSaved(root, d.Path);
        // The check labels its sends with the same relative path. The two texts have to agree, or
        // a second send would go unnoticed.
        mark("uploaded " + relative(root, d.Path));
    }
    for (const pendingFn& pending : companionKinds()) {
        // Asked for kind by kind, after the kinds before it were delivered.
        Result<std::vector<member::flightDelivery>> due = pending(rig.scope, rig.replays);
        need(!(!due.ok()), "due ok");
        for (const member::flightDelivery& d : *due) {
            need(!(member::deliverFlightBound(d, retiretest::acceptAll, 32768).error),
                 "member::deliverFlightBound d retiretest::acceptAll error");
            markSaved(root, d.Receipt);
            mark("uploaded " + relative(root, d.Receipt));
        }
    }
}

// Matches receipts with bodies first, then sends what is still due and compares that with the
// marks. Sending writes new receipts, so it must not come before the first step.
std::vector<std::string> checkCompanion(const checkInput& in) {
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    std::vector<std::string> broken;
    const std::string replays = platform::joinPath(in.scratch(), "Replays");
    // No receipt without the frozen body it names.
    Result<std::vector<std::string>> names = platform::listDir(r->queue.ledger.dir);
    for (const std::string& name : names.ok() ? *names : std::vector<std::string>{}) {
        // Other receipts are passed over: the body's name is derived below for names with
        // "-upload-" in them.
        if (!name.ends_with(".receipt.json") || name.find("-upload-") == std::string::npos) continue;
        const std::string receipt = platform::joinPath(r->queue.ledger.dir, name);
        // Cuts the 13 characters of ".receipt.json": x-upload-y.receipt.json gives
        // x-upload-y.json.
        const std::string body = receipt.substr(0, receipt.size() - 13) + ".json";
        member::lineupReceipt stored;
        Result<std::string> bytes = readRecordBytes(body);
        if (!readRecord(receipt, stored, member::decodeLineupReceipt).ok()) {
            broken.push_back("unreadable receipt: " + name);
        } else if (!bytes.ok() || sha256Hex(*bytes) != stored.Digest) {
            // Covers a body that is absent, unreadable or different from what was sent. A body
            // without a receipt is allowed: it is still due.
            broken.push_back("receipt without its body: " + name);
        }
    }
    countingSite site;
    Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(r->scope, kNow);
    if (!lineups.ok()) return {"lineups after restart: " + lineups.error().text()};
    for (const member::lineupDelivery& d : *lineups) {
        // The label is the path as the driver marked it, so that the comparison at the end can
        // find it.
        if (auto e = member::deliverLineup(site.send(relative(in.root, d.Path)), d).error) {
            broken.push_back("lineup after restart: " + e->text());
        }
    }
    for (const pendingFn& pending : companionKinds()) {
        Result<std::vector<member::flightDelivery>> due = pending(r->scope, replays);
        if (!due.ok()) {
            broken.push_back("pending after restart: " + due.error().text());
            // One kind that fails does not keep the others from being tried.
            continue;
        }
        for (const member::flightDelivery& d : *due) {
            if (auto e = member::deliverFlightBound(d, site.send(relative(in.root, d.Receipt)), 32768).error) {
                broken.push_back("flight body after restart: " + e->text());
            }
        }
    }
    for (const std::string& receipt : site.posted) {
        // A body without a mark may be sent again, since the cut can fall between the send and its
        // receipt. After the mark, the receipt must have lasted.
        if (in.marked("uploaded " + receipt)) broken.push_back("sent twice: " + receipt);
    }
    return broken;
}

// --- flight journals, seals and the rolling store ---------------------------------------------

flight::flightCapture battlesScript() {
    // Every twelve steps make a block: two inactive samples, then ten observed ones with the
    // block's own number. So i = 0 and 1 are inactive, 2 to 11 give 100, 12 and 13 are inactive,
    // and 14 starts 101.
    return rolltest::play([](int i, Nanos at) {
        const int k = i / 12;
        if (i % 12 < 2) return rolltest::inactive(at);
        return rolltest::observed(at, 100 + k);
    });
}

// Compares each seal under root with the files it names, then reads the store through its segments
// in both versions. Returns one message per fault, so an empty list means the store held. Unsealed
// files are not hashed here.
std::vector<std::string> sealedChunkFaults(const std::string& root) {
    std::vector<std::string> broken;
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(root);
    if (!seals.ok()) return {"seals: " + seals.error().text()};
    const flight::rollingDirPair dirs = flight::rollingDirs(root);
    for (const flight::rollingSeal& s : *seals) {
        Result<std::string> v1 = flight::rollingHash(platform::joinPath(dirs.v1, s.Name), flight::kFlightV1FileLimit);
        // An absent file, a failed read and a wrong hash all get this one message.
        if (!v1.ok() || *v1 != s.V1) broken.push_back("sealed chunk unreadable: " + s.Name);
        // An empty V2 in the seal means there is no twin to hash.
        if (!s.V2.empty()) {
            Result<std::string> v2 =
                flight::rollingHash(platform::joinPath(dirs.v2, s.Name), flight::kFlightV2FileLimit);
            if (!v2.ok() || *v2 != s.V2) broken.push_back("sealed twin unreadable: " + s.Name);
        }
    }
    // A chunk whose twin was abandoned has no version 2 segments, by design: that reading says so.
    const bool abandonedTwin =
        std::any_of(seals->begin(), seals->end(), [](const flight::rollingSeal& s) { return s.V2.empty(); });
    for (bool v2 : {false, true}) {
        // The window runs from 60 seconds before the start of the recorded run to 3600 seconds
        // after it.
        Result<std::vector<flight::flightSegment>> segments =
            flight::rollingSegments(root, *seals, rolltest::kStart - seconds(60), rolltest::kStart + seconds(3600), v2);
        // The error is excused only for version 2, with an abandoned twin among the seals and this
        // exact text. A change to the wording of that error would turn it into a fault here.
        if (!segments.ok() && !(v2 && abandonedTwin && segments.error().text() == "rolling companion missing")) {
            broken.push_back("segments: " + segments.error().text());
        }
    }
    return broken;
}

// Runs a capture under root/scope and marks the seals it left. Nothing is marked while it runs, so
// a cut in the middle is judged by what the surviving seals say.
void driveRolling(const std::string& root) {
    const std::string scope = platform::joinPath(root, "scope");
    (void)platform::createDir(scope);
    // The folder lies directly under root, so its relative name can be written out. The check gets
    // it back from scratch().
    mark("scratch scope");
    mark("begin");
    SimulatedClock clock{rolltest::kStart};
    StopSignal stop;
    int calls = 0;
    const flight::flightCapture capture = battlesScript();
    // Wraps the script to count its calls. The condition passed below reads the same counter and
    // turns false once 20 samples were asked for.
    const flight::flightCapture counted = [&](const flight::captureContext& ctx, Nanos at) {
        ++calls;
        return capture(ctx, at);
    };
    const Status captured = flight::recordMemberRolling(
        clock, stop, scope, [&] { return calls < 20; }, counted, flight::kRollingInterval, 2000,
        flight::kRollingMaxBytes, flight::kRollingMaxFiles);
    // A capture that ended with an error promised nothing about the seals it left.
    need(captured.ok(), "rolling capture");
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(scope);
    // Seals that cannot be listed get no marks, and so nothing is promised about them.
    for (const flight::rollingSeal& s : seals.ok() ? *seals : std::vector<flight::rollingSeal>{}) {
        markSaved(root, platform::joinPath(flight::rollingDirs(scope).v1, s.Name + ".seal"));
    }
}

std::vector<std::string> checkRolling(const checkInput& in) {
    // Has to run before the restarted capture, which writes to the same folder.
    std::vector<std::string> broken = sealedChunkFaults(in.scratch());
    // A restarted capture carries on beside what the cut left.
    SimulatedClock clock{rolltest::kStart + seconds(3600)};
    StopSignal stop;
    int calls = 0;
    const flight::flightCapture capture = battlesScript();
    const flight::flightCapture counted = [&](const flight::captureContext& ctx, Nanos at) {
        ++calls;
        return capture(ctx, at);
    };
    // Interval and limits are those of the driver, so the restart continues under the same
    // settings, but for 4 samples instead of 20.
    Status again = flight::recordMemberRolling(
        clock, stop, in.scratch(), [&] { return calls < 4; }, counted, flight::kRollingInterval, 2000,
        flight::kRollingMaxBytes, flight::kRollingMaxFiles);
    if (!again.ok()) broken.push_back("restarted capture: " + again.error().text());
    // Checked a second time, because the restart must not damage older chunks and its own seals
    // have to hold as well. The prefix tells the two passes apart.
    for (const std::string& b : sealedChunkFaults(in.scratch())) broken.push_back("after restart: " + b);
    return broken;
}

// --- retirement ------------------------------------------------------------------------------

void driveRetire(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    retiretest::retireRig& rig = *new retiretest::retireRig;
    // The battle and its deliveries are set-up; the retirement alone comes after "begin".
    rig.battle(0);
    rig.deliverAll();
    markScratch(root, rig.scratch.path);
    mark("begin");
    Result<int> retired = rig.retire();
    // Also guards the read of *retired below.
    need(!(!retired.ok()), "retired ok");
    // A chunk that could not be checked (a read failed) is held for the next pass, not retired.
    if (*retired != static_cast<int>(rig.chunks.size())) return;
    // The markers are marked as saved, not the chunks: those are meant to be gone, as checkRetire
    // demands.
    for (const std::string& name : rig.chunks) markSaved(root, rig.markerPath(name));
    mark("retired");
}

// A cut retirement may leave a chunk in place or gone, but a second pass must finish the work: no
// seal and no chunk file may remain.
std::vector<std::string> checkRetire(const checkInput& in) {
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    // Runs before the second pass. A cut that left a seal but took the chunk's file shows up here
    // as an unreadable chunk.
    std::vector<std::string> broken = sealedChunkFaults(r->queue.ledger.dir);
    // The time passed is kWeekLater, although reopen opened the queue at kNow.
    Result<int> again = flight::retireMemberRolling(r->scope, testfix::productTable(), kWeekLater);
    if (!again.ok()) return {"retire after restart: " + again.error().text()};
    const flight::rollingDirPair dirs = flight::rollingDirs(r->queue.ledger.dir);
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(r->queue.ledger.dir);
    if (!seals.ok()) broken.push_back("seals after restart: " + seals.error().text());
    else if (!seals->empty()) broken.push_back("a chunk left unretired after restart: " + seals->front().Name);
    // A folder that cannot be listed counts as holding no chunk files.
    Result<std::vector<std::string>> v1 = platform::listDir(dirs.v1);
    for (const std::string& name : v1.ok() ? *v1 : std::vector<std::string>{}) {
        // Finds files whose seal is already gone, which the list of seals above cannot show.
        if (name.starts_with("flight-ticks-")) broken.push_back("chunk file left after restart: " + name);
    }
    return broken;
}

}  // namespace

// The first field is the name used on the command line and in case files, then come a description,
// the driver and its check. A driver and its check must agree on folders, settings and the wording
// of marks.
std::vector<writePath> flightWritePaths() {
    return {
        {"companion", "lineup, flight v1/v2 and HUD bodies with receipts", driveCompanion, checkCompanion},
        {"rolling", "flight journals, seals and the rolling store", driveRolling, checkRolling},
        {"retire", "retirement of delivered chunks", driveRetire, checkRetire},
    };
}

}  // namespace cv::crashstate
