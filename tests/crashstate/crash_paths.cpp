/*
 * Pairs each kind of write the collector makes to disk with a driver that performs it and a
 * checker that restarts over what a crash left. A driver works in a scratch folder and logs marks
 * through mark(), putting a "saved" or "uploaded" mark down after the call it vouches for has
 * returned. A checker receives marks as checkInput, finds the scratch folder from them, repeats
 * the work as a restarted process would and returns a list of faults, empty when nothing broke.
 * Both sides must build mark texts the same way, since repeated sends are found by comparing them.
 * writePaths() ties the pairs to names.
 */
#include "tests/crashstate/crash_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/sha256.h"
#include "collector/desktop/member_credentials.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"
#include "collector/member/settings.h"
#include "collector/credit/credit_sender.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/credit/probe_fixture.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/retire/retire_fixture.h"

namespace cv::crashstate {

// Matches the whole text, not a prefix. Entries are compared without the leading "mark " that
// mark() puts in front of each log line, so callers pass for example "uploaded " plus a session.
bool checkInput::marked(const std::string& text) const {
    return std::find(marks.begin(), marks.end(), text) != marks.end();
}

// Turns the first "scratch " mark back into a full path under this input's root. The prefix is 8
// characters long, so "scratch state" with root /r gives /r/state. The mark holds a relative path,
// so the crash state may lie under another root than the recorded run did.
std::string checkInput::scratch() const {
    for (const std::string& m : marks) {
        if (m.starts_with("scratch ")) return platform::joinPath(root, m.substr(8));
    }
    // Empty means the input holds no scratch mark. checkTracking tests for this before it reopens
    // anything.
    return "";
}

// Appends one line to the log named by CV_CRASH_LOG and does nothing when the variable is unset,
// so drivers also run without a log. Failures are silent: a mark that cannot be written does not
// stop the driver.
void mark(const std::string& text) {
    const std::optional<std::string> log = platform::getEnv("CV_CRASH_LOG");
    if (!log) return;
    // There is no O_CREAT, so the log must exist before the driver starts; otherwise the open
    // fails and the mark is dropped. O_APPEND puts every line at the current end, which keeps the
    // marks in the order they were made even though the file is reopened for each one.
    const int fd = ::open(log->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    // The line is built whole first so that it goes out in a single write together with its
    // newline.
    const std::string line = "mark " + text + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

namespace {

using linktest::kCutoff;
using linktest::kKey;
using linktest::kNow;
using retiretest::kWeekLater;

// A driver that cannot run its write path says so, and the recording counts for nothing.
void need(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "write path failed: %s\n", what.c_str());
    std::fflush(stderr);
    // _exit skips destructors and exit handlers, so a failed driver does no clean-up either. It
    // does not flush stdio, which is why stderr is flushed by hand just before. Exit status 3 is
    // how the caller can tell this case.
    _exit(3);
}

// Strips the root and the one separator after it: root /r and path /r/state/a.json give
// state/a.json. The path must lie below root and root must not end in a slash, because neither is
// checked and the cut is made by length alone.
std::string relative(const std::string& root, const std::string& path) { return path.substr(root.size() + 1); }

// Call this after the save has returned success. Placed earlier, the mark would claim a file that
// a crash at that point may not have kept.
void markSaved(const std::string& root, const std::string& path) { mark("saved " + relative(root, path)); }

void markScratch(const std::string& root, const std::string& scratch) { mark("scratch " + relative(root, scratch)); }

// The rig's queue and scope, opened again on a crash state as a restarted worker opens them.
struct reopened {
    // The scope is derived from this same queue in reopen(), so the ledger and journal checks and
    // the companion checks look at one state folder.
    member::memberQueue queue;
    member::companionScope scope;
};
// Opens scratch/state with the same key, member name, time and cutoff on every call, so a
// difference between two restarts comes from the files and not from the arguments. Failure to open
// is handed back as an error, which the checkers report as a "restart:" fault.
Result<reopened> reopen(const std::string& scratch) {
    Result<member::memberQueue> queue = member::openMemberQueueBuild(
        platform::joinPath(scratch, "state"), kKey, "Pilot", kNow,
        member::Settings{platform::joinPath(scratch, "Replays"), platform::joinPath(scratch, "Game")}, "2.63.0.13",
        kCutoff);
    if (!queue.ok()) return queue.error();
    return reopened{*queue, member::companions(*queue)};
}

// The site's side of a restart: accepts everything and remembers what was posted.
struct countingSite {
    std::vector<std::string> posted;
    // The returned function keeps a pointer to this object, so the site must outlive every sender
    // made from it. The label is copied, which lets callers pass a temporary string.
    member::sendFunction send(const std::string& label) {
        return [this, label](std::string_view body) {
            // Recorded before the body is answered, so posted counts attempts to send, and one
            // label appears once per attempt.
            posted.push_back(label);
            return retiretest::acceptAll(body);
        };
    }
};

// The battles of a scope's replays, read again from the Replays folder.
std::vector<replay::Candidate> battlesOf(const std::string& scratch) {
    // Gives back whatever could be read and decoded for "Pilot". A folder that cannot be listed
    // yields an empty list rather than a fault, as do files without the .wrpl ending.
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
    // Marked before the rig exists, so building the rig and its first files falls after "begin"
    // here. A crash state can therefore lack the scratch mark altogether, which checkTracking
    // allows for.
    mark("begin");
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    linktest::linkRig& rig = *new linktest::linkRig;
    markScratch(root, rig.scratch.path);
    markSaved(root, platform::joinPath(rig.queue.ledger.dir, "scope.json"));
    for (int i = 0; i < 2; ++i) {
        // The two battles start at kStart and kStart + 1800 s, and the second argument of battleAt
        // differs by one between them, so the second round adds a new battle beside the first.
        const Nanos start = linktest::kStart + i * seconds(1800);
        const replay::Candidate c = rig.addBattle(linktest::battleAt(start, 0x0123456789ab0000ULL + i),
                                                  start + seconds(600), "b" + std::to_string(i) + ".wrpl");
        // The tracking record's name carries the SHA-256 of the candidate's JSON, so the name is
        // rebuilt here from the candidate that addBattle returned. The lineup below uses the
        // candidate's own SHA instead and sits in its own folder.
        markSaved(root, platform::joinPath(rig.queue.ledger.dir, c.Payload.Session + "-" +
                                                                     sha256Hex(replay::candidateJson(c)) + ".json"));
        markSaved(root, platform::joinPath(rig.queue.ledger.dir, replay::kLineupFolder,
                                           c.Payload.Session + "-" + c.Payload.SHA + ".json"));
    }
}

// Serves both the "tracking" and the "republish" path. It reads the ledger, observes the surviving
// replays again, then reads the ledger a second time, so faults left by the crash and faults
// brought in by the restart are reported under different texts.
std::vector<std::string> checkTracking(const checkInput& in) {
    std::vector<std::string> broken;
    // No scratch mark means the crash came before the rig's folder was announced, so there is
    // nothing to reopen and no fault to report.
    if (in.scratch().empty()) return broken;
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    Result<std::vector<member::trackRow>> rows = r->queue.ledger.readback();
    if (!rows.ok()) return {"readback: " + rows.error().text()};
    // The scanner of a restarted worker observes every replay again and saves its lineup.
    for (const replay::Candidate& c : battlesOf(in.scratch())) {
        // Only an error counts. The boolean is ignored because both answers are fine here: the
        // record may have survived the crash or may have to be written anew.
        if (Result<bool> seen = r->queue.ledger.observe(c); !seen.ok()) broken.push_back("observe: " + seen.error().text());
    }
    Result<std::vector<member::trackRow>> after = r->queue.ledger.readback();
    if (!after.ok()) broken.push_back("readback after restart: " + after.error().text());
    // When the second readback failed, the loop runs over an empty list, since the error was
    // already noted and there is no value to read. No battle was delivered on these paths, so any
    // state other than awaiting_results is a fault.
    for (const member::trackRow& row : after.ok() ? *after : std::vector<member::trackRow>{}) {
        if (row.State != "awaiting_results") broken.push_back("held row after restart: " + row.Candidate.Payload.Session);
    }
    return broken;
}

// --- a restart over what a killed run left unflushed -------------------------------------------

// What a run killed between its link and its folder flush leaves: the name, not yet durable.
void killedPublish(const std::string& folder, const std::string& name, const std::string& bytes) {
    // The temporary name is fixed, and the function removes it at the end, so it can be used again
    // in the same folder.
    const std::string temp = platform::joinPath(folder, ".pending-00000000000000000001");
    Result<platform::File> f = platform::createExclusive(temp);
    // The bytes are synced before the link is made. What stays undecided in a crash is then the
    // folder entry alone, not the content behind it.
    need(f.ok() && f->writeAll(bytes).ok() && f->sync().ok() && f->close().ok(), "killed run's record");
    // The hard link gives the finished file its final name in one step, and removing the temporary
    // name leaves that file in place. The folder itself is not synced here, and that is the state
    // driveRepublish needs.
    need(platform::hardLink(temp, platform::joinPath(folder, name)).ok(), "killed run's link");
    need(platform::removeFile(temp).ok(), "killed run's temporary file");
}

// Recreates what a killed run leaves and then lets the normal code meet it. The "saved" marks come
// only after observe and saveLineup return, so from then on the names must survive a crash
// although another run created them.
void driveRepublish(const std::string& root) {
    // Left undestroyed as in driveTracking, so that no removal of its folder is recorded.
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
    // The record's name and bytes come from the library rather than being made up here, so the
    // later observe meets exactly the file it would have written itself.
    need(tracked.ok(), "tracking bytes");
    killedPublish(rig.queue.ledger.dir, tracked->name, tracked->bytes);
    const std::string lineups = platform::joinPath(rig.queue.ledger.dir, replay::kLineupFolder);
    // mkdir fails if the folder is already there, so this also proves that no lineup folder
    // existed before. Otherwise the step would not leave a fresh, unflushed folder name behind.
    need(::mkdir(lineups.c_str(), 0700) == 0, "killed run's lineup folder");
    // The restarted run finds both and takes them as saved.
    Result<bool> seen = rig.queue.ledger.observe(c);
    // The run counts only if observe succeeds and answers false, its answer here for a record that
    // is already in place. A true would mean the planted record was not recognised, and the path
    // under test would not have run.
    need(seen.ok() && !*seen, "observe again");
    markSaved(root, platform::joinPath(rig.queue.ledger.dir, tracked->name));
    need(replay::saveLineup(rig.queue.ledger.dir, *lineup).ok(), "lineup saved");
    markSaved(root, platform::joinPath(lineups, c.Payload.Session + "-" + c.Payload.SHA + ".json"));
}

// --- battle records: delivery journal, member queue, receipts ---------------------------------

void driveDelivery(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    linktest::linkRig& rig = *new linktest::linkRig;
    // Both battles are added before "begin", so what follows that mark is the reserving and
    // delivering alone.
    std::vector<replay::Candidate> battles;
    for (int i = 0; i < 2; ++i) {
        const Nanos start = linktest::kStart + i * seconds(1800);
        battles.push_back(rig.addBattle(linktest::battleAt(start, 0x0123456789ab0000ULL + i), start + seconds(600),
                                        "b" + std::to_string(i) + ".wrpl"));
    }
    markScratch(root, rig.scratch.path);
    mark("begin");
    // Each battle goes through reserve, then deliver, and is marked after each step. "uploaded"
    // comes last, once deliver has returned without error; a crash before it leaves the send open,
    // and a restart may then post that battle again without fault.
    for (const replay::Candidate& c : battles) {
        Result<member::deliveryEntry> reserved = rig.queue.journal.reserve(c);
        need(!(!reserved.ok()), "reserved ok");
        markSaved(root, rig.queue.journal.pendingPath(c.Payload.Session));
        need(!(rig.queue.journal.deliver(*reserved, retiretest::acceptAll, kNow).error), "rig queue journal deliver reserved retiretest::acceptAll kNo");
        markSaved(root, rig.queue.journal.receiptPath(c.Payload.Session));
        mark("uploaded " + c.Payload.Session);
    }
}

// Repeats the whole delivery for every tracked battle against a counting site. The journal has to
// recognise by itself what was already delivered, since reserve and deliver are called for all
// rows alike.
std::vector<std::string> checkDelivery(const checkInput& in) {
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    std::vector<std::string> broken;
    Result<std::vector<member::trackRow>> rows = r->queue.ledger.readback();
    if (!rows.ok()) return {"readback: " + rows.error().text()};
    countingSite site;
    for (const member::trackRow& row : *rows) {
        // A reference into the row, valid because rows outlives the loop. It is also the label
        // given to the site, so posted holds plain session names that can be compared with the
        // marks.
        const std::string& session = row.Candidate.Payload.Session;
        // No receipt without the record it closes.
        if (platform::examine(r->queue.journal.receiptPath(session)).ok() &&
            !r->queue.journal.load(session).ok()) {
            broken.push_back("receipt without its pending record: " + session);
        }
        Result<member::deliveryEntry> reserved = r->queue.journal.reserve(row.Candidate);
        if (!reserved.ok()) {
            broken.push_back("reserve after restart: " + reserved.error().text());
            // Without a reserved entry there is nothing to deliver, so the check moves on and
            // still covers the remaining battles.
            continue;
        }
        member::deliveryJournal::delivered d = r->queue.journal.deliver(*reserved, site.send(session), kNow);
        if (d.error) broken.push_back("deliver after restart: " + d.error->text());
    }
    // A post is a fault only for a session whose "uploaded" mark was reached. If battle 0 was
    // marked and battle 1 was not, a post for battle 1 is expected and one for battle 0 is
    // reported.
    for (const std::string& session : site.posted) {
        if (in.marked("uploaded " + session)) broken.push_back("sent twice: " + session);
    }
    return broken;
}

// --- companion bodies (lineup, flight v1, v2, expanded HUD) and their receipts -----------------

using pendingFn = std::function<Result<std::vector<member::flightDelivery>>(const member::companionScope&,
                                                                            const std::string& replays)>;
// Gives the flight v1, flight v2 and HUD lookups one signature, so driveCompanion and
// checkCompanion walk them in the same order with the same loop. Lineups have their own delivery
// type and are handled apart.
std::vector<pendingFn> companionKinds() {
    using links = Result<std::vector<flight::flightCandidateLink>>;
    // Links are collected afresh inside each call instead of being shared, so a lookup works on
    // the files as they are when its turn comes. The last two kinds need both link sets, and an
    // error in either one ends that kind.
    return {
        [](const member::companionScope& s, const std::string& replays) -> Result<std::vector<member::flightDelivery>> {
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

void driveCompanion(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    retiretest::retireRig& rig = *new retiretest::retireRig;
    for (int i = 0; i < 2; ++i) rig.battle(i);
    // The battle records are delivered before "begin", so the recorded part of this path holds
    // companion bodies and their receipts only.
    for (const replay::Candidate& c : rig.battles) {
        Result<member::deliveryEntry> reserved = rig.queue.journal.reserve(c);
        need(!(!reserved.ok() || rig.queue.journal.deliver(*reserved, retiretest::acceptAll, kNow).error), "reserved ok rig queue journal deliver reserved retiretest::a");
    }
    markScratch(root, rig.scratch.path);
    mark("begin");
    Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(rig.scope, kNow);
    need(!(!lineups.ok()), "lineups ok");
    for (const member::lineupDelivery& d : *lineups) {
        need(!(member::deliverLineup(retiretest::acceptAll, d).error), "member::deliverLineup retiretest::acceptAll d error");
        markSaved(root, d.Path);
        // Lineups are marked by d.Path, while the flight bodies below are marked by d.Receipt.
        // checkCompanion labels its posts by the same two fields; changing one side alone would
        // make repeated sends go unseen.
        mark("uploaded " + relative(root, d.Path));
    }
    // Each lookup runs after the deliveries of the kind before it, not all of them up front, so it
    // sees the folder with those receipts in place.
    for (const pendingFn& pending : companionKinds()) {
        Result<std::vector<member::flightDelivery>> due = pending(rig.scope, rig.replays);
        need(!(!due.ok()), "due ok");
        for (const member::flightDelivery& d : *due) {
            need(!(member::deliverFlightBound(d, retiretest::acceptAll, 32768).error), "member::deliverFlightBound d retiretest::acceptAll error");
            markSaved(root, d.Receipt);
            mark("uploaded " + relative(root, d.Receipt));
        }
    }
}

std::vector<std::string> checkCompanion(const checkInput& in) {
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    std::vector<std::string> broken;
    const std::string replays = platform::joinPath(in.scratch(), "Replays");
    // No receipt without the frozen body it names.
    Result<std::vector<std::string>> names = platform::listDir(r->queue.ledger.dir);
    for (const std::string& name : names.ok() ? *names : std::vector<std::string>{}) {
        // Only receipts with "-upload-" in the name are companion receipts for this check; others
        // in the same folder are passed over.
        if (!name.ends_with(".receipt.json") || name.find("-upload-") == std::string::npos) continue;
        const std::string receipt = platform::joinPath(r->queue.ledger.dir, name);
        // 13 is the length of ".receipt.json", so a-upload-b.receipt.json leads to the body
        // a-upload-b.json beside it.
        const std::string body = receipt.substr(0, receipt.size() - 13) + ".json";
        member::lineupReceipt stored;
        Result<std::string> bytes = readTrackBytes(body);
        if (!readTrack(receipt, stored, member::decodeLineupReceipt).ok()) {
            broken.push_back("unreadable receipt: " + name);
        } else if (!bytes.ok() || sha256Hex(*bytes) != stored.Digest) {
            broken.push_back("receipt without its body: " + name);
        }
    }
    countingSite site;
    Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(r->scope, kNow);
    if (!lineups.ok()) return {"lineups after restart: " + lineups.error().text()};
    for (const member::lineupDelivery& d : *lineups) {
        // The label is relative to this input's root, as the driver's was to its own, so the two
        // texts match even when the folders differ.
        if (auto e = member::deliverLineup(site.send(relative(in.root, d.Path)), d).error) {
            broken.push_back("lineup after restart: " + e->text());
        }
    }
    for (const pendingFn& pending : companionKinds()) {
        Result<std::vector<member::flightDelivery>> due = pending(r->scope, replays);
        if (!due.ok()) {
            broken.push_back("pending after restart: " + due.error().text());
            continue;
        }
        for (const member::flightDelivery& d : *due) {
            if (auto e = member::deliverFlightBound(d, site.send(relative(in.root, d.Receipt)), 32768).error) {
                broken.push_back("flight body after restart: " + e->text());
            }
        }
    }
    // By now the restarted run has been offered every pending lineup and flight body. Posting one
    // whose upload was marked means its receipt was lost or not honoured.
    for (const std::string& receipt : site.posted) {
        if (in.marked("uploaded " + receipt)) broken.push_back("sent twice: " + receipt);
    }
    return broken;
}

// --- flight journals, seals and the rolling store ---------------------------------------------

flight::flightCapture battlesScript() {
    // Cuts the samples into groups of 12, the first two inactive and the other ten observed. For i
    // = 0 to 19 that gives 0 and 1 inactive, 2 to 11 observed with 100, 12 and 13 inactive, 14 to
    // 19 observed with 101.
    return rolltest::play([](int i, Nanos at) {
        const int k = i / 12;
        if (i % 12 < 2) return rolltest::inactive(at);
        return rolltest::observed(at, 100 + k);
    });
}

// Starts from the seals and checks that every file a seal names is still there with the hash the
// seal recorded. checkRolling calls it before and after its restart, and checkRetire before
// retiring.
std::vector<std::string> sealedChunkFaults(const std::string& root) {
    std::vector<std::string> broken;
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(root);
    if (!seals.ok()) return {"seals: " + seals.error().text()};
    const flight::rollingDirPair dirs = flight::rollingDirs(root);
    for (const flight::rollingSeal& s : *seals) {
        Result<std::string> v1 = flight::rollingHash(platform::joinPath(dirs.v1, s.Name), flight::kFlightV1FileLimit);
        if (!v1.ok() || *v1 != s.V1) broken.push_back("sealed chunk unreadable: " + s.Name);
        // An empty V2 means the seal names no twin, so a missing v2 file is not a fault in that
        // case.
        if (!s.V2.empty()) {
            Result<std::string> v2 = flight::rollingHash(platform::joinPath(dirs.v2, s.Name), flight::kFlightV2FileLimit);
            if (!v2.ok() || *v2 != s.V2) broken.push_back("sealed twin unreadable: " + s.Name);
        }
    }
    // Beyond matching hashes, the sealed chunks must also parse as segments, once as v1 and once
    // as v2. Only errors are reported; how many segments come back is not judged.
    for (bool v2 : {false, true}) {
        Result<std::vector<flight::flightSegment>> segments =
            flight::rollingSegments(root, *seals, rolltest::kStart - seconds(60), rolltest::kStart + seconds(3600), v2);
        if (!segments.ok()) broken.push_back("segments: " + segments.error().text());
    }
    return broken;
}

void driveRolling(const std::string& root) {
    const std::string scope = platform::joinPath(root, "scope");
    (void)platform::createDir(scope);
    // Written directly because the scope folder sits right below root, so its relative path is
    // just "scope".
    mark("scratch scope");
    mark("begin");
    SimulatedClock clock{rolltest::kStart};
    StopSignal stop;
    int calls = 0;
    const flight::flightCapture capture = battlesScript();
    const flight::flightCapture counted = [&](const flight::captureContext& ctx, Nanos at) {
        // Counting happens in a wrapper around the script, and the condition passed to the
        // recorder reads the same variable. The run thus ends by number of captures, 20 here, and
        // not by real time.
        ++calls;
        return capture(ctx, at);
    };
    (void)flight::recordMemberRolling(clock, stop, scope, [&] { return calls < 20; }, counted,
                                      flight::kRollingInterval, 2000, flight::kRollingMaxBytes,
                                      flight::kRollingMaxFiles);
    // The seals are made inside the recorder, so they are marked after it returns, by listing what
    // it left. A crash during the recording therefore has no "saved" mark for them to answer to.
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(scope);
    for (const flight::rollingSeal& s : seals.ok() ? *seals : std::vector<flight::rollingSeal>{}) {
        markSaved(root, platform::joinPath(flight::rollingDirs(scope).v1, s.Name + ".seal"));
    }
}

// Uses the scratch folder itself as the scope, as driveRolling does, so no member queue is opened.
// The simulated clock starts an hour after the first run's start, which puts the new captures
// behind the old ones.
std::vector<std::string> checkRolling(const checkInput& in) {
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
    // Four captures are enough to make the recorder open a folder that the cut left half written;
    // an error from it is a fault in its own right.
    Status again = flight::recordMemberRolling(clock, stop, in.scratch(), [&] { return calls < 4; }, counted,
                                               flight::kRollingInterval, 2000, flight::kRollingMaxBytes,
                                               flight::kRollingMaxFiles);
    if (!again.ok()) broken.push_back("restarted capture: " + again.error().text());
    // The prefix separates the two causes. A fault listed both with and without it was left by the
    // crash, and one listed only with it appeared during the restart.
    for (const std::string& b : sealedChunkFaults(in.scratch())) broken.push_back("after restart: " + b);
    return broken;
}

// --- retirement ------------------------------------------------------------------------------

void driveRetire(const std::string& root) {
    // Never destroyed: its scratch folder stays as the run left it, with no clean-up recorded.
    retiretest::retireRig& rig = *new retiretest::retireRig;
    rig.battle(0);
    // Delivery is finished before "begin", so the recorded part is the retirement alone.
    rig.deliverAll();
    markScratch(root, rig.scratch.path);
    mark("begin");
    Result<int> retired = rig.retire();
    need(!(!retired.ok()), "retired ok");
    for (const std::string& name : rig.chunks) markSaved(root, rig.markerPath(name));
    mark("retired");
}

std::vector<std::string> checkRetire(const checkInput& in) {
    Result<reopened> r = reopen(in.scratch());
    if (!r.ok()) return {"restart: " + r.error().text()};
    // Checked before anything is retired again: a crash halfway through retirement must not leave
    // a seal whose chunk is already gone.
    std::vector<std::string> broken = sealedChunkFaults(r->queue.ledger.dir);
    // Retiring again has to finish whatever was interrupted. The returned count is not compared
    // with anything, because it depends on how far the first run got.
    Result<int> again = flight::retireMemberRolling(r->scope, kWeekLater);
    if (!again.ok()) return {"retire after restart: " + again.error().text()};
    const flight::rollingDirPair dirs = flight::rollingDirs(r->queue.ledger.dir);
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(r->queue.ledger.dir);
    if (!seals.ok()) broken.push_back("seals after restart: " + seals.error().text());
    else if (!seals->empty()) broken.push_back("a chunk left unretired after restart: " + seals->front().Name);
    Result<std::vector<std::string>> v1 = platform::listDir(dirs.v1);
    for (const std::string& name : v1.ok() ? *v1 : std::vector<std::string>{}) {
        // Only names starting with "flight-ticks-" are chunk files here; anything else that stays
        // in the folder after retirement is no fault.
        if (name.starts_with("flight-ticks-")) broken.push_back("chunk file left after restart: " + name);
    }
    return broken;
}

// --- the settings and the protected connection ------------------------------------------------

void driveSettings(const std::string& root) {
    const std::string state = platform::joinPath(root, "state");
    // Marked before the folder is created, so a crash state can name a state folder that is not
    // there. checkSettings returns without faults in that case.
    mark("scratch state");
    mark("begin");
    need(!(!platform::createDirs(state).ok()), "platform::createDirs state ok");
    const std::string settings = platform::joinPath(state, "settings.json");
    const std::string connection = platform::joinPath(state, "member-connection-v1.dpapi");
    // The second round saves over the files of the first with different content: Replays0 becomes
    // Replays1, and the filler in the connection changes from 'a' to 'b'. This way the recording
    // covers replacing a file as well as creating it.
    for (int round = 0; round < 2; ++round) {
        const std::string n = std::to_string(round);
        need(!(!member::saveSettings(state, member::Settings{"/games/Replays" + n, "/games/WarThunder" + n}).ok()), "member::saveSettings state member::Settings games Replays n ");
        markSaved(root, settings);
        const desktop::memberConnection c{"Pilot" + n, "cvwtmk.42." + std::string(64, static_cast<char>('a' + round)), "-TAG-"};
        need(!(!desktop::saveMemberConnection(state, c, desktop::test::fakeProtect).ok()), "desktop::saveMemberConnection state c desktop::test::fakePro");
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

// --- the replay-credit record and its receipt -------------------------------------------------

struct creditGround {
    std::string scratch, replays;
    member::companionScope scope;
};

Result<creditGround> openCredit(const std::string& scratch) {
    // The scope starts empty and is filled once the queue has opened, so a caller never gets a
    // ground with an unset scope: the error is returned instead.
    creditGround g{scratch, platform::joinPath(scratch, "Replays"), {}};
    Result<member::memberQueue> q = member::openMemberQueueBuild(
        platform::joinPath(scratch, "state"), kKey, "Pilot", credittest::kBattleNow,
        member::Settings{g.replays, platform::joinPath(scratch, "Game")}, "2.63.0.13", credittest::kBattleCutoff);
    if (!q.ok()) return q.error();
    g.scope = member::companions(*q);
    return g;
}

// Record names join session and SHA, and the receipt lies beside the record with .receipt.json in
// place of .json.
std::string creditRecordPath(const creditGround& g, const replay::Candidate& c) {
    return platform::joinPath(g.scope.dir, credit::kReplayCreditFolder, c.Payload.Session + "-" + c.Payload.SHA + ".json");
}

Result<credit::creditProbe> creditProbeIn(const std::string& scratch) {
    const std::string program = platform::joinPath(scratch, "probe-home", credit::kProbeFolder, credit::kProbeProgram);
    // The digest is computed from the program found in this scratch folder at the time of the
    // call. Since the sender gets this function as a callback, a restarted sender uses the copy
    // inside its own crash state.
    Result<std::string> digest = credit::creditFileHash(program, 64 << 20);
    if (!digest.ok()) return digest.error();
    return credit::creditProbe{program, *digest};
}

void driveCredit(const std::string& root) {
    // The switch lives in the process environment, so checkCredit sets it again for itself rather
    // than relying on this driver having run.
    need(::setenv(std::string(credit::kReplayCreditSwitch).c_str(), "1", 1) == 0, "switch");
    const std::string scratch = platform::joinPath(root, "credit");
    need(platform::createDirs(platform::joinPath(scratch, "Replays")).ok(), "replays folder");
    const std::string replayPath = platform::joinPath(scratch, "Replays", "#2026.03.01 11.30.00.wrpl");
    need(credittest::creditBattle().replay().writeTo(replayPath, credittest::kReplayWritten).ok(), "replay");
    const credittest::trackedBattle tracked = credittest::trackedFrom(replayPath);
    // Kept alive for the rest of the process like the rigs, so its files under probe-home are not
    // cleared away.
    credittest::fakeProbe& probe = *new credittest::fakeProbe(platform::joinPath(scratch, "probe-home"));
    probe.trace(credittest::traceText(credittest::creditBattleTrace()));
    need(probe.pinnedData(), "the stand-in probe carries the pinned data");
    Result<creditGround> g = openCredit(scratch);
    need(g.ok(), "scope");
    // The battle and its lineup tracked and accepted: what the credit waits for.
    need(g->scope.ledger.observe(tracked.candidate).ok(), "tracked");
    need(replay::saveLineup(g->scope.ledger.dir, tracked.lineup).ok(), "lineup");
    Result<member::deliveryEntry> reserved = g->scope.journal.reserve(tracked.candidate);
    need(reserved.ok() && !g->scope.journal.deliver(*reserved, retiretest::acceptAll, credittest::kBattleNow).error,
         "battle delivered");
    Result<std::vector<member::lineupDelivery>> lineups = member::lineupPending(g->scope, credittest::kBattleNow);
    // One battle was tracked, so exactly one lineup must be waiting. Any other number means the
    // setup is off, and front() would be invalid on an empty list.
    need(lineups.ok() && lineups->size() == 1 && !member::deliverLineup(retiretest::acceptAll, lineups->front()).error,
         "lineup delivered");
    markScratch(root, scratch);
    mark("begin");
    credit::replayCreditSender sender;
    const member::senderTick t = sender.tickWithProbe(
        g->scope, g->replays, credittest::kBattleNow, [] { return true; }, retiretest::acceptAll,
        [&] { return creditProbeIn(scratch); });
    // A tick that finishes without error but sends nothing is not enough, because no record or
    // receipt could then be expected at the paths marked below.
    need(t.sent && !t.error, "replay credit sent");
    const std::string record = creditRecordPath(*g, tracked.candidate);
    markSaved(root, record);
    // Drops the 5 characters of ".json" before adding the receipt's ending.
    markSaved(root, record.substr(0, record.size() - 5) + ".receipt.json");
    mark("uploaded " + relative(root, record));
}

std::vector<std::string> checkCredit(const checkInput& in) {
    need(::setenv(std::string(credit::kReplayCreditSwitch).c_str(), "1", 1) == 0, "switch");
    Result<creditGround> g = openCredit(in.scratch());
    if (!g.ok()) return {"restart: " + g.error().text()};
    std::vector<std::string> broken;
    const std::string folder = platform::joinPath(g->scope.dir, credit::kReplayCreditFolder);
    Result<std::vector<std::string>> names = platform::listDir(folder);
    for (const std::string& name : names.ok() ? *names : std::vector<std::string>{}) {
        if (!name.ends_with(".receipt.json")) continue;
        const std::string receipt = platform::joinPath(folder, name);
        member::lineupReceipt stored;
        // The same pairing as in checkCompanion: 13 characters come off the receipt's name and the
        // digest must match the body found there.
        Result<std::string> body = readTrackBytes(receipt.substr(0, receipt.size() - 13) + ".json");
        if (!readTrack(receipt, stored, member::decodeLineupReceipt).ok()) {
            broken.push_back("unreadable receipt: " + name);
        } else if (!body.ok() || sha256Hex(*body) != stored.Digest) {
            broken.push_back("receipt without its record: " + name);
        }
    }
    // A restarted sender carries on: it sends what has no receipt, and nothing that has one.
    countingSite site;
    credit::replayCreditSender sender;
    // Every post gets the fixed label "record". With a single battle on this path it is enough to
    // know whether anything was posted at all.
    const member::senderTick t = sender.tickWithProbe(
        g->scope, g->replays, credittest::kBattleNow, [] { return true; }, site.send("record"),
        [&] { return creditProbeIn(in.scratch()); });
    if (t.error) broken.push_back("restarted sender: " + t.error->text());
    for (const std::string& m : in.marks) {
        // With an "uploaded " mark present, any post is a repeat. Without one, the loop finds
        // nothing and a post is the expected way to finish the work. The 9 characters cut off are
        // the mark's prefix.
        if (m.starts_with("uploaded ") && !site.posted.empty()) broken.push_back("sent twice: " + m.substr(9));
    }
    return broken;
}

}  // namespace

// The table is a function-local static, built on the first call and kept until the program ends,
// so references and pointers into it stay valid. The "republish" entry shares checkTracking, since
// both drivers leave the same kinds of files.
const std::vector<writePath>& writePaths() {
    static const std::vector<writePath> paths{
        {"tracking", "scope, tracking records and lineups", driveTracking, checkTracking},
        {"republish", "records a killed run left unflushed, saved again", driveRepublish, checkTracking},
        {"delivery", "delivery journal, member queue and receipts", driveDelivery, checkDelivery},
        {"companion", "lineup, flight v1/v2 and HUD bodies with receipts", driveCompanion, checkCompanion},
        {"rolling", "flight journals, seals and the rolling store", driveRolling, checkRolling},
        {"retire", "retirement of delivered chunks", driveRetire, checkRetire},
        {"settings", "settings and the protected connection", driveSettings, checkSettings},
        {"credit", "replay-credit record and its receipt", driveCredit, checkCredit},
    };
    return paths;
}

// Returns a pointer into that table, not to be freed, or null for an unknown name. Names should
// stay unique, as the first match wins.
const writePath* findPath(const std::string& name) {
    for (const writePath& p : writePaths()) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

}  // namespace cv::crashstate
