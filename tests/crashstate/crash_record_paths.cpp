// The record paths: the tracking ledger and lineups, a restart over a killed run's records, the
// delivery journal with its receipts, and the settings with the protected connection.
#include <sys/stat.h>

#include "base/sha256.h"
#include "collector/desktop/member_credentials.h"
#include "collector/member/settings.h"
#include "tests/crashstate/crash_driver.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/flight/retire_fixture.h"

namespace cv::crashstate {
namespace {

using linktest::kCutoff;
using linktest::kKey;
using linktest::kNow;

// The battles of a scope's replays, read again from the Replays folder.
std::vector<replay::Candidate> battlesOf(const std::string& scratch) {
    std::vector<replay::Candidate> out;
    const std::string replays = platform::joinPath(scratch, "Replays");
    Result<std::vector<std::string>> names = platform::listDir(replays);
    if (!names.ok()) return out;
    for (const std::string& name : *names) {
        if (!name.ends_with(".wrpl")) continue;
        Result<replay::Evidence> e = replay::readCandidate(platform::joinPath(replays, name), kCutoff, kNow);
        if (!e.ok()) continue;  // a replay the power cut tore is the game's loss, not ours
        Result<replay::Candidate> c = replay::decodeCandidateFor(*e, "Pilot");
        if (c.ok()) out.push_back(*c);
    }
    return out;
}

// --- tracking records and lineups -------------------------------------------------------------

void driveTracking(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    const testfix::ScratchDir& scratch = *new testfix::ScratchDir;
    markScratch(root, scratch.path);
    // The game's replays, then the collector's steps, each of which says whether it failed: a
    // failed file call ends the run there.
    std::vector<std::string> replays;
    for (int i = 0; i < 2; ++i) {
        const Nanos start = linktest::kStart + i * seconds(1800);
        replays.push_back(platform::joinPath(scratch.path, "Replays", "b" + std::to_string(i) + ".wrpl"));
        need(platform::createDirs(platform::parentDir(replays.back())).ok() &&
                 linktest::battleAt(start, 0x0123456789ab0000ULL + i)
                     .replay()
                     .writeTo(replays.back(), start + seconds(600))
                     .ok(),
             "replay written");
    }
    mark("begin");
    Result<reopened> opened = reopen(scratch.path);
    need(opened.ok(), "queue opened");
    const member::trackLedger& ledger = opened->queue.ledger;
    markSaved(root, platform::joinPath(ledger.dir, "scope.json"));
    for (const std::string& replay : replays) {
        Result<replay::Evidence> e = replay::readCandidate(replay, kCutoff, kNow);
        need(e.ok(), "replay read");
        Result<replay::Candidate> c = replay::decodeCandidateFor(*e, "Pilot");
        need(c.ok(), "candidate");
        need(ledger.observe(*c).ok(), "battle tracked");
        markSaved(root, platform::joinPath(ledger.dir,
                                           c->Payload.Session + "-" + sha256Hex(replay::candidateJson(*c)) + ".json"));
        Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*e, "Pilot");
        need(lineup.ok() && replay::saveLineup(ledger.dir, *lineup).ok(), "lineup saved");
        markSaved(root, platform::joinPath(ledger.dir, replay::kLineupFolder,
                                           c->Payload.Session + "-" + c->Payload.SHA + ".json"));
    }
}

std::vector<std::string> checkTracking(const checkInput& in) {
    std::vector<std::string> broken;
    if (in.scratch().empty()) return broken;
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    Result<std::vector<member::trackRow>> rows = r->queue.ledger.readback();
    if (!rows.ok()) return {"readback: " + rows.error().text()};
    // The scanner of a restarted worker observes every replay again and saves its lineup.
    for (const replay::Candidate& c : battlesOf(in.scratch())) {
        if (Result<bool> seen = r->queue.ledger.observe(c); !seen.ok())
            broken.push_back("observe: " + seen.error().text());
    }
    Result<std::vector<member::trackRow>> after = r->queue.ledger.readback();
    if (!after.ok()) broken.push_back("readback after restart: " + after.error().text());
    for (const member::trackRow& row : after.ok() ? *after : std::vector<member::trackRow>{}) {
        if (row.State != "awaiting_results")
            broken.push_back("held row after restart: " + row.Candidate.Payload.Session);
    }
    return broken;
}

// --- a restart over what a killed run left unflushed -------------------------------------------

// What a run killed between its link and its folder flush leaves: the name, not yet durable.
void killedPublish(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string temp = platform::joinPath(folder, ".pending-00000000000000000001");
    Result<platform::File> f = platform::createExclusive(temp);
    need(f.ok() && f->writeAll(bytes).ok() && f->sync().ok() && f->close().ok(), "killed run's record");
    need(platform::hardLink(temp, platform::joinPath(folder, name)).ok(), "killed run's link");
    need(platform::removeFile(temp).ok(), "killed run's temporary file");
}

void driveRepublish(const std::string& root) {
    linktest::linkRig& rig = *new linktest::linkRig;
    const Nanos start = linktest::kStart;
    const replay::Candidate c = rig.addBattle(linktest::battleAt(start), start + seconds(600), "b0.wrpl", false);
    Result<replay::Evidence> e = replay::readCandidate(rig.replayPath("b0.wrpl"), kCutoff, kNow);
    need(e.ok(), "replay");
    Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*e, "Pilot");
    need(lineup.ok(), "lineup");
    markScratch(root, rig.scratch.path);
    mark("begin");
    // The killed run: its tracking record and its lineup folder, neither name flushed.
    Result<member::trackBytes> tracked = member::trackBytesFor("Pilot", c);
    need(tracked.ok(), "tracking bytes");
    killedPublish(rig.queue.ledger.dir, tracked->name, tracked->bytes);
    const std::string lineups = platform::joinPath(rig.queue.ledger.dir, replay::kLineupFolder);
    need(::mkdir(lineups.c_str(), 0700) == 0, "killed run's lineup folder");
    // The restarted run finds both and takes them as saved.
    Result<bool> seen = rig.queue.ledger.observe(c);
    need(seen.ok() && !*seen, "observe again");
    markSaved(root, platform::joinPath(rig.queue.ledger.dir, tracked->name));
    need(replay::saveLineup(rig.queue.ledger.dir, *lineup).ok(), "lineup saved");
    markSaved(root, platform::joinPath(lineups, c.Payload.Session + "-" + c.Payload.SHA + ".json"));
}

// --- battle records: delivery journal, member queue, receipts ---------------------------------

void driveDelivery(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    linktest::linkRig& rig = *new linktest::linkRig;
    std::vector<replay::Candidate> battles;
    for (int i = 0; i < 2; ++i) {
        const Nanos start = linktest::kStart + i * seconds(1800);
        battles.push_back(rig.addBattle(linktest::battleAt(start, 0x0123456789ab0000ULL + i), start + seconds(600),
                                        "b" + std::to_string(i) + ".wrpl"));
    }
    markScratch(root, rig.scratch.path);
    mark("begin");
    for (const replay::Candidate& c : battles) {
        Result<member::deliveryEntry> reserved = rig.queue.journal.reserve(c);
        need(!(!reserved.ok()), "reserved ok");
        markSaved(root, rig.queue.journal.pendingPath(c.Payload.Session));
        need(!(rig.queue.journal.deliver(*reserved, retiretest::acceptAll, kNow).error),
             "rig queue journal deliver reserved retiretest::acceptAll kNo");
        markSaved(root, rig.queue.journal.receiptPath(c.Payload.Session));
        mark("uploaded " + c.Payload.Session);
    }
}

std::vector<std::string> checkDelivery(const checkInput& in) {
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    std::vector<std::string> broken;
    Result<std::vector<member::trackRow>> rows = r->queue.ledger.readback();
    if (!rows.ok()) return {"readback: " + rows.error().text()};
    countingSite site;
    for (const member::trackRow& row : *rows) {
        const std::string& session = row.Candidate.Payload.Session;
        // No receipt without the record it closes.
        if (platform::examine(r->queue.journal.receiptPath(session)).ok() && !r->queue.journal.load(session).ok()) {
            broken.push_back("receipt without its pending record: " + session);
        }
        Result<member::deliveryEntry> reserved = r->queue.journal.reserve(row.Candidate);
        if (!reserved.ok()) {
            broken.push_back("reserve after restart: " + reserved.error().text());
            continue;
        }
        member::deliveryJournal::delivered d = r->queue.journal.deliver(*reserved, site.send(session), kNow);
        if (d.error) broken.push_back("deliver after restart: " + d.error->text());
    }
    for (const std::string& session : site.posted) {
        if (in.marked("uploaded " + session)) broken.push_back("sent twice: " + session);
    }
    return broken;
}

// --- the settings and the protected connection ------------------------------------------------

void driveSettings(const std::string& root) {
    const std::string state = platform::joinPath(root, "state");
    mark("scratch state");
    mark("begin");
    need(!(!platform::createDirs(state).ok()), "platform::createDirs state ok");
    const std::string settings = platform::joinPath(state, "settings.json");
    const std::string connection = platform::joinPath(state, "member-connection-v1.dpapi");
    for (int round = 0; round < 2; ++round) {
        const std::string n = std::to_string(round);
        need(!(!member::saveSettings(state, member::Settings{"/games/Replays" + n, "/games/WarThunder" + n}).ok()),
             "member::saveSettings state member::Settings games Replays n ");
        markSaved(root, settings);
        const desktop::memberConnection c{"Pilot" + n, "cvwtmk.42." + std::string(64, static_cast<char>('a' + round)),
                                          "-TAG-"};
        need(!(!desktop::saveMemberConnection(state, c, desktop::test::fakeProtect).ok()),
             "desktop::saveMemberConnection state c desktop::test::fakePro");
        markSaved(root, connection);
    }
}

std::vector<std::string> checkSettings(const checkInput& in) {
    std::vector<std::string> broken;
    const std::string state = in.scratch();
    if (!platform::examine(state).ok()) return broken;
    // Whatever name is there reads whole: the old settings or the new ones, never a torn file.
    if (platform::examine(platform::joinPath(state, "settings.json")).ok()) {
        Result<member::Settings> s = member::loadSettings(state);
        if (!s.ok()) broken.push_back("settings: " + s.error().text());
    }
    if (platform::examine(platform::joinPath(state, "member-connection-v1.dpapi")).ok()) {
        Result<desktop::memberConnection> c = desktop::loadMemberConnection(state, desktop::test::fakeUnprotect);
        if (!c.ok()) broken.push_back("connection: " + c.error().text());
    }
    // Saving again replaces them without help.
    if (!member::saveSettings(state, member::Settings{"/games/Replays", "/games/WarThunder"}).ok()) {
        broken.push_back("settings not saved after restart");
    }
    return broken;
}

}  // namespace

std::vector<writePath> recordWritePaths() {
    return {
        {"tracking", "scope, tracking records and lineups", driveTracking, checkTracking},
        {"republish", "records a killed run left unflushed, saved again", driveRepublish, checkTracking},
        {"delivery", "delivery journal, member queue and receipts", driveDelivery, checkDelivery},
        {"settings", "settings and the protected connection", driveSettings, checkSettings},
    };
}

}  // namespace cv::crashstate
