// The replay-credit path: the record built by the stand-in probe, sent, and its receipt.
#include <cstdlib>

#include "base/sha256.h"
#include "collector/credit/credit_sender.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/credit/probe_fixture.h"
#include "tests/crashstate/crash_driver.h"
#include "tests/flight/retire_fixture.h"
#include "tests/product_kinds.h"

namespace cv::crashstate {
namespace {

using linktest::kKey;

// --- the replay-credit record and its receipt -------------------------------------------------

struct creditGround {
    // The scope is filled in last, since it is derived from the opened queue.
    std::string scratch, replays;
    member::companionScope scope;
};

// Driver and check both open the queue here, with the same key, times and folders under scratch,
// so the check looks at the very files the driver left. The driver ends its run on an error; the
// check reports it as a failed restart.
Result<creditGround> openCredit(const std::string& scratch) {
    creditGround g{scratch, platform::joinPath(scratch, "Replays"), {}};
    Result<member::memberQueue> q =
        member::openMemberQueueBuild(platform::joinPath(scratch, "state"), kKey, "Pilot", credittest::kBattleNow,
                                     member::Settings{g.replays, platform::joinPath(scratch, "Game")}, "2.63.0.13",
                                     credittest::kBattleCutoff, member::closingKinds(testfix::productTable()));
    if (!q.ok()) return q.error();
    g.scope = member::companions(*q);
    return g;
}

// Session "ab" and hash "cd" give ab-cd.json. The driver marks this path as saved, so it has to
// match the name the sender stores under.
std::string creditRecordPath(const creditGround& g, const replay::Candidate& c) {
    return platform::joinPath(g.scope.dir, credit::kReplayCreditFolder,
                              c.Payload.Session + "-" + c.Payload.SHA + ".json");
}

// Hashes the program as it is on disk at the time of the call. A failed hash is returned as the
// error, so the sender gets no probe without a digest.
Result<credit::creditProbe> creditProbeIn(const std::string& scratch) {
    const std::string program = platform::joinPath(scratch, "probe-home", credit::kProbeFolder, credit::kProbeProgram);
    Result<std::string> digest = credit::creditFileHash(program, 64 << 20);
    if (!digest.ok()) return digest.error();
    return credit::creditProbe{program, *digest};
}

// Everything up to the "begin" mark is set-up: a tracked battle and its lineup, both delivered.
// The tick after it is the write path under test, and its files are marked once it has returned.
void driveCredit(const std::string& root) {
    need(::setenv(std::string(credit::kReplayCreditSwitch).c_str(), "1", 1) == 0, "switch");
    const std::string scratch = platform::joinPath(root, "credit");
    need(platform::createDirs(platform::joinPath(scratch, "Replays")).ok(), "replays folder");
    const std::string replayPath = platform::joinPath(scratch, "Replays", "#2026.03.01 11.30.00.wrpl");
    need(credittest::creditBattle().replay().writeTo(replayPath, credittest::kReplayWritten).ok(), "replay");
    const credittest::trackedBattle tracked = credittest::trackedFrom(replayPath);
    // Never destroyed: the check hashes the program under probe-home again when it restarts the
    // sender.
    credittest::fakeProbe& probe = *new credittest::fakeProbe(platform::joinPath(scratch, "probe-home"));
    probe.trace(credittest::traceText(credittest::creditBattleTrace()));
    need(probe.pinnedData(), "the stand-in probe carries the pinned data");
    Result<creditGround> g = openCredit(scratch);
    need(g.ok(), "scope");
    // The battle and its lineup tracked and accepted: what the credit waits for.
    need(g->scope.ledger.observe(tracked.candidate).ok(), "tracked");
    need(replay::saveLineup(g->scope.ledger.dir, tracked.lineup).ok(), "lineup");
    Result<member::deliveryEntry> reserved = g->scope.journal.reserve(tracked.candidate);
    // The entry is read only when reserve succeeded; the order of the two conditions matters.
    need(reserved.ok() && !g->scope.journal.deliver(*reserved, retiretest::acceptAll, credittest::kBattleNow).error,
         "battle delivered");
    Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(g->scope, credittest::kBattleNow);
    need(lineups.ok() && lineups->size() == 1 && !member::deliverLineup(retiretest::acceptAll, lineups->front()).error,
         "lineup delivered");
    markScratch(root, scratch);
    mark("begin");
    credit::replayCreditSender sender;
    const member::senderTick t = sender.tickWithProbe(
        g->scope, g->replays, credittest::kBattleNow, [] { return true; }, retiretest::acceptAll,
        [&] { return creditProbeIn(scratch); });
    // A tick that had nothing to send would report no error either, so sent is required too.
    // Otherwise the marks below would promise files that were not written.
    need(t.sent && !t.error, "replay credit sent");
    const std::string record = creditRecordPath(*g, tracked.candidate);
    markSaved(root, record);
    // Five characters, ".json", are cut off: ab-cd.json becomes ab-cd.receipt.json.
    markSaved(root, record.substr(0, record.size() - 5) + ".receipt.json");
    mark("uploaded " + relative(root, record));
}

// Reads the receipts first and restarts the sender afterwards. The order matters because the
// sender may add records and receipts of its own, which would hide what the cut left.
std::vector<std::string> checkCredit(const checkInput& in) {
    // The driver set the switch in the recorded child's environment, so this process has to set it
    // for itself.
    need(::setenv(std::string(credit::kReplayCreditSwitch).c_str(), "1", 1) == 0, "switch");
    Result<creditGround> g = openCredit(in.scratch());
    if (!g.ok()) return {"restart: " + g.error().text()};
    std::vector<std::string> broken;
    const std::string folder = platform::joinPath(g->scope.dir, credit::kReplayCreditFolder);
    Result<std::vector<std::string>> names = platform::listDir(folder);
    // A folder that cannot be listed counts as empty: a cut may come before it was made.
    for (const std::string& name : names.ok() ? *names : std::vector<std::string>{}) {
        if (!name.ends_with(".receipt.json")) continue;
        const std::string receipt = platform::joinPath(folder, name);
        member::lineupReceipt stored;
        // ".receipt.json" is 13 characters long, so ab-cd.receipt.json leads back to ab-cd.json.
        Result<std::string> body = readRecordBytes(receipt.substr(0, receipt.size() - 13) + ".json");
        if (!readRecord(receipt, stored, member::decodeLineupReceipt).ok()) {
            broken.push_back("unreadable receipt: " + name);
        } else if (!body.ok() || sha256Hex(*body) != stored.Digest) {
            broken.push_back("receipt without its record: " + name);
        }
    }
    // A restarted sender carries on: it sends what has no receipt, and nothing that has one.
    countingSite site;
    credit::replayCreditSender sender;
    const member::senderTick t = sender.tickWithProbe(
        g->scope, g->replays, credittest::kBattleNow, [] { return true; }, site.send("record"),
        [&] { return creditProbeIn(in.scratch()); });
    if (t.error) broken.push_back("restarted sender: " + t.error->text());
    for (const std::string& m : in.marks) {
        // The driver delivers a single battle, so once its upload was reported, whatever is posted
        // here is a repeat. The 9 skips "uploaded ".
        if (m.starts_with("uploaded ") && !site.posted.empty()) broken.push_back("sent twice: " + m.substr(9));
    }
    return broken;
}

}  // namespace

std::vector<writePath> creditWritePaths() {
    return {{"credit", "replay-credit record and its receipt", driveCredit, checkCredit}};
}

}  // namespace cv::crashstate
