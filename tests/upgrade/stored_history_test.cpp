// A member's history written by an earlier collector (tests/upgrade/state, every kind of file the
// collector keeps) opened by this one: every file reads back through the collector's readers and
// writes back to the same bytes, today's writers still write exactly it, and the worker, on the
// simulated clock against the site simulator, sends only what has no receipt, the same stored
// bytes, and retires exactly the chunk that is due.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json_strict.h"
#include "base/sha256.h"
#include "base/text_match.h"
#include "collector/credit/credit_sender.h"
#include "collector/credit/replay_credit.h"
#include "collector/desktop/member_credentials.h"
#include "collector/desktop/member_parts.h"
#include "collector/desktop/member_worker.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"
#include "collector/flight/rolling_read.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/closed_battles.h"
#include "collector/member/delivery.h"
#include "collector/member/evidence_table.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/settings.h"
#include "collector/member/tracking.h"
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"
#include "tests/credit/battle_credit_fixture.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/worker_site_fixture.h"
#include "tests/flight/retire_fixture.h"
#include "tests/upgrade/history_plan.h"
#include "tests/upgrade/history_writer.h"

namespace cv::historytest::stored_history_test {
namespace {

using workertest::steppedClock;

// Every regular file under `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& root, const std::string& prefix = {}) {
    // Walks the tree depth first, with `prefix` as the path so far: a call for "a" that meets the
    // folder "b" calls itself with "a/b". Keys use "/" on every system, which the patterns in
    // fileKinds() rely on. Only files get an entry, so an empty folder leaves no trace in the map.
    std::map<std::string, std::string> out;
    Result<std::vector<std::string>> names = platform::listDir(platform::joinPath(root, prefix));
    EXPECT_TRUE(names.ok()) << root << "/" << prefix;
    for (const std::string& name : names.ok() ? *names : std::vector<std::string>{}) {
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        Result<platform::FileInfo> info = platform::examine(platform::joinPath(root, rel));
        if (!info.ok()) continue;
        if (info->type == platform::FileType::directory) {
            // merge() drops nothing here: every key from the subfolder starts with that folder's
            // own path, so none can equal a key already in the map.
            out.merge(filesUnder(root, rel));
        } else {
            // At most 64 << 20 = 67,108,864 bytes are read from one file.
            Result<std::string> bytes = platform::readFile(platform::joinPath(root, rel), 64 << 20);
            EXPECT_TRUE(bytes.ok()) << rel;
            // A file that cannot be read still gets its name in the map, with empty bytes, so
            // comparisons of names stay correct and only the expectation above reports the
            // failure.
            out[rel] = bytes.ok() ? *bytes : std::string();
        }
    }
    return out;
}

// Stops at the first step that fails and returns its status. The parent folders are made file by
// file because filesUnder() lists no folders, so empty folders under `from` are not copied.
Status copyTree(const std::string& from, const std::string& to) {
    CV_TRY(platform::createDirs(to));
    for (const auto& [rel, bytes] : filesUnder(from)) {
        const std::string path = platform::joinPath(to, rel);
        CV_TRY(platform::createDirs(platform::parentDir(path)));
        // The bytes are copied one for one, with no text conversion, because the tests compare the
        // copied files byte for byte.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        CV_TRY(testkit::writeFileBytes(path, data, kWritten));
    }
    return okStatus();
}

// The encoders passed to readsBack() and journalLines() return either a plain string or a Result;
// these two overloads let one comparison serve both. A failed encode becomes a "(not written:
// ...)" text, which differs from the stored bytes and so shows up as a mismatch.
std::string text(std::string s) { return s; }
std::string text(const Result<std::string>& s) { return s.ok() ? *s : "(not written: " + s.error().text() + ")"; }

// Reads a record with the collector's reader and writes it back with its writer: "" when both
// hold, else what failed.
template <typename T, typename Decode, typename Encode>
std::string readsBack(const std::string& path, const std::string& bytes, Decode decode, Encode encode,
                      const std::function<std::string(const T&)>& also = nullptr) {
    // The order matters: the write-back needs a decoded value, and `also` runs only once the bytes
    // have come back the same, so it may take the record as fully read. The first step that fails
    // gives the answer.
    T value{};
    Status read = readRecord(path, value, decode);
    if (!read.ok()) return "read: " + read.error().text();
    if (text(encode(value)) != bytes) return "written back differently";
    return also ? also(value) : std::string();
}

// The kinds of file a state folder holds: a name pattern (relative to the state folder) and the
// check of one such file.
struct fileKind {
    // Serves as the key of the count of files seen and as the name in failure messages, so it must
    // be unique in the table.
    std::string name;
    std::string pattern;
    // Gets the full path and the bytes already read from it; returns "" when the file holds, else
    // a short reason that the test prints.
    std::function<std::string(const std::string& path, const std::string& bytes)> check;
};

// The scope folder relative to the state folder: two path parts of any name, then "tracking-v1-"
// and 64 lowercase hex digits. As [^/]+ cannot cross a "/", a file one level deeper does not match
// by accident.
const std::string kScope = "member-v1/[^/]+/[^/]+/tracking-v1-[0-9a-f]{64}";
// 16 hex digits of session, a dash and 64 hex digits of digest, 81 characters in all. What the
// digest covers depends on the kind: a tracking record's is of its own bytes, while fileOf()
// builds names from the results digest.
const std::string kStem = "[0-9a-f]{16}-[0-9a-f]{64}";

// Shared by every receipt that lies beside its body. After the usual round trip it also ties the
// two together: the digest in the receipt must be that of the body it was given for.
std::string companionReceipt(const std::string& path, const std::string& bytes) {
    return readsBack<member::lineupReceipt>(
        path, bytes, member::decodeLineupReceipt, member::lineupReceiptJson,
        std::function<std::string(const member::lineupReceipt&)>([&](const member::lineupReceipt& r) {
            // Swaps the 13 characters of ".receipt.json" for ".json": "x.receipt.json" becomes
            // "x.json". The patterns of the rows that use this check guarantee the ending, so the
            // subtraction cannot go below zero.
            const std::string body = path.substr(0, path.size() - std::string_view(".receipt.json").size()) + ".json";
            Result<std::string> stored = readRecordBytes(body);
            if (!stored.ok()) return "no body: " + stored.error().text();
            // A lineup's receipt is of the body sent, built from the stored lineup.
            if (body.find(replay::kLineupFolder) != std::string::npos) {
                replay::lineupEvidence lineup;
                if (!decodeRecord(*stored, lineup, replay::decodeLineup).ok()) return std::string("lineup unreadable");
                Result<std::string> sent = member::lineupBody(lineup);
                // A body that cannot be built counts as a mismatch; the && keeps the failed result
                // from being dereferenced.
                return sent.ok() && sha256Hex(*sent) == r.Digest ? std::string() : std::string("not of its lineup");
            }
            // For the other kinds the stored file is itself the body that was sent, so its bytes
            // are hashed directly.
            return sha256Hex(*stored) == r.Digest ? std::string() : std::string("not of its body");
        }));
}

// Each line of a journal reads back through the journal's reader and writes back the same.
template <typename Line, typename Decode, typename Encode>
std::string journalLines(const std::string& bytes, Decode decode, Encode encode) {
    // Every line, the last included, must end in a newline. With "a\nb" the first line ends at 1,
    // `start` moves to 2, no further newline is found and the answer is "torn last line". A file
    // of no bytes never enters the loop and is reported as an empty journal.
    std::size_t start = 0;
    int lines = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) return "torn last line";
        const std::string line = bytes.substr(start, end - start);
        ++lines;
        Line value{};
        if (!decodeRecord(line, value, decode).ok()) return "line " + std::to_string(lines) + " unreadable";
        if (text(encode(value)) != line) return "line " + std::to_string(lines) + " written back differently";
        start = end + 1;
    }
    return lines > 0 ? std::string() : std::string("empty journal");
}

// One row for each kind of file, built once, so pointers into the table stay valid for the whole
// run. No two patterns may match the same path, since the test takes one row per file. A new kind
// of file needs a row here and at least one example in the stored history.
const std::vector<fileKind>& fileKinds() {
    static const std::vector<fileKind> kinds = {
        {"settings", "settings\\.json",
         [](const std::string& path, const std::string& bytes) {
             // loadSettings() takes the folder, not the file, hence parentDir(). The values are
             // compared with the plan's own folders, so the history must be opened under the same
             // root it was written for.
             Result<member::Settings> s = member::loadSettings(platform::parentDir(path));
             if (!s.ok()) return "read: " + s.error().text();
             if (!(*s == member::Settings{rootPath("Replays"), rootPath("Game")})) return std::string("other folders");
             return member::settingsBytes(*s) == bytes ? std::string() : std::string("written back differently");
         }},
        {"protected connection", "member-connection-v1\\.dpapi",
         [](const std::string& path, const std::string&) {
             Result<desktop::memberConnection> c =
                 desktop::loadMemberConnection(platform::parentDir(path), desktop::test::fakeUnprotect);
             if (!c.ok()) return "read: " + c.error().text();
             // Only the three decoded fields are compared; unlike the other records, this one is
             // not written back, and its bytes are left out of the signature.
             const bool same = c->Player == kNickname && c->Key == testKey() && c->HUDTag == kSquadron;
             return same ? std::string() : std::string("another connection");
         }},
        {"scope", kScope + "/scope\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<member::trackScope>(
                 path, bytes, member::decodeScope, member::scopeJson,
                 std::function<std::string(const member::trackScope&)>([&](const member::trackScope& s) {
                     // The folder's name is derived from the scope's content. If today's code
                     // derived another name from the same scope, it would not find the stored
                     // folder again.
                     const bool named = platform::baseName(platform::parentDir(path)) == member::scopeFolderName(s);
                     return named ? std::string() : std::string("scope folder named otherwise");
                 }));
         }},
        {"tracking record", kScope + "/" + kStem + "\\.json",
         [](const std::string& path, const std::string& bytes) {
             const std::string name = platform::baseName(path);
             // The name is 16 session digits, a dash, then the digest, so the digest starts at 17
             // and is 64 long. It must be the hash of the file's own bytes, which ties the name to
             // the exact form candidateJson() writes.
             if (name.substr(17, 64) != sha256Hex(bytes)) return std::string("named otherwise");
             return readsBack<replay::Candidate>(path, bytes, replay::decodeCandidate,
                                                 [](const replay::Candidate& c) { return replay::candidateJson(c); });
         }},
        {"pending battle record", kScope + "/delivery-v1/[0-9]+/member_private_upload/[0-9a-f]{16}\\.pending\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<member::deliveryEntry>(path, bytes, member::decodeDeliveryEntry,
                                                     member::deliveryEntryJson);
         }},
        {"battle receipt", kScope + "/delivery-v1/[0-9]+/member_private_upload/[0-9a-f]{16}\\.receipt\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<member::deliveryReceipt>(path, bytes, member::decodeDeliveryReceipt,
                                                       member::deliveryReceiptJson);
         }},
        {"lineup", kScope + "/aircraft-lineups-v1/" + kStem + "\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<replay::lineupEvidence>(
                 path, bytes, replay::decodeLineup,
                 [](const replay::lineupEvidence& l) { return replay::lineupJson(l); });
         }},
        {"lineup receipt", kScope + "/aircraft-lineups-v1/" + kStem + "\\.receipt\\.json", companionReceipt},
        {"flight body", kScope + "/flight-upload-" + kStem + "\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<flight::flightWire>(path, bytes, flight::decodeFlightWire, flight::flightWireJson);
         }},
        {"flight receipt", kScope + "/flight-upload-" + kStem + "\\.receipt\\.json", companionReceipt},
        {"flight v2 body", kScope + "/flight-v2-upload-" + kStem + "\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<flight::flightV2Wire>(path, bytes, flight::decodeFlightV2Wire, flight::flightV2WireJson);
         }},
        {"flight v2 receipt", kScope + "/flight-v2-upload-" + kStem + "\\.receipt\\.json", companionReceipt},
        {"expanded HUD body", kScope + "/hud-expanded-upload-" + kStem + "\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<hud::expandedHUDWire>(path, bytes, hud::decodeExpandedHUDWire, hud::expandedHUDWireJson);
         }},
        {"expanded HUD receipt", kScope + "/hud-expanded-upload-" + kStem + "\\.receipt\\.json", companionReceipt},
        {"flight journal", kScope + "/flight-rolling-v1/flight-ticks-[0-9]{8}-[0-9]{6}\\.[0-9]{9}\\.jsonl",
         [](const std::string&, const std::string& bytes) {
             return journalLines<flight::flightTick>(bytes, flight::decodeFlightTick, flight::flightTickLine);
         }},
        {"flight v2 journal", kScope + "/flight-rolling-v2/flight-ticks-[0-9]{8}-[0-9]{6}\\.[0-9]{9}\\.jsonl",
         [](const std::string&, const std::string& bytes) {
             return journalLines<flight::flightV2JournalTick>(bytes, flight::decodeFlightV2JournalTick,
                                                              flight::flightV2JournalTickJson);
         }},
        {"seal", kScope + "/flight-rolling-v1/flight-ticks-[0-9]{8}-[0-9]{6}\\.[0-9]{9}\\.jsonl\\.seal",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<flight::rollingSeal>(path, bytes, flight::decodeRollingSeal, flight::rollingSealJson);
         }},
        {"retirement marker", kScope + "/flight-retired-v1/flight-ticks-[0-9]{8}-[0-9]{6}\\.[0-9]{9}\\.jsonl\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<flight::rollingRetirement>(path, bytes, flight::decodeRollingRetirement,
                                                         flight::rollingRetirementJson);
         }},
        {"replay credit", kScope + "/replay-credit-v1/" + kStem + "\\.json",
         [](const std::string& path, const std::string& bytes) {
             return readsBack<credit::replayCreditWire>(path, bytes, credit::decodeReplayCredit,
                                                        credit::replayCreditJson);
         }},
        {"replay credit receipt", kScope + "/replay-credit-v1/" + kStem + "\\.receipt\\.json", companionReceipt},
        // Derived: read whole or found outdated, never an error; what it holds is checked by the
        // worker runs, which must come out the same without it.
        {"closed-battle index", kScope + "/closed-battles-v1\\.json",
         [](const std::string&, const std::string& bytes) {
             // The decoder is told the full size first, then takes the bytes in one piece;
             // finish() gives the battles or the reason why the index does not read.
             member::closedIndexDecoder decoder(bytes.size());
             decoder.feed(bytes);
             Result<std::vector<member::closedBattle>> battles = decoder.finish();
             if (!battles.ok()) return "read: " + battles.error().text();
             std::size_t closed = 0;
             // The expected number comes from the plan, not from a constant, so adding a battle to
             // the plan needs no change here.
             for (const plannedBattle& p : plannedBattles()) closed += chainClosed(p) ? 1 : 0;
             return battles->size() == closed ? std::string() : std::string("other battles");
         }},
    };
    return kinds;
}

// What the site simulator received: (kind, session) and the body.
struct upload {
    std::string kind;
    // Empty when the body is not a JSON object or has no "session_id".
    std::string session;
    std::string body;
};

// Each test starts from a fresh copy of the stored state folder. prepare() lays it out and
// remembers its bytes in fixture_, run() drives the real worker over it, and uploads() tells what
// reached the site simulator since logStart_. carriesOn() joins these into the full check, and
// needs prepare() before each use because a run changes the state.
class HistoryUpgrade : public workertest::WorkerSiteTest {
protected:
    void SetUp() override {
        WorkerSiteTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check prepare() would go on with a site that may not have started.
        if (HasFatalFailure()) return;
        // The history's folders are fixed paths: one run at a time on this machine.
        Result<platform::FileLock> lock = platform::lockExclusive(std::string(kRoot) + ".lock");
        ASSERT_TRUE(lock.ok()) << lock.error().text();
        // Kept in a member so that the lock outlives TearDown(), which still removes the tree. The
        // lock's path is kRoot with ".lock" added, beside the root and not in it, so removing the
        // tree leaves it alone.
        lock_ = std::move(*lock);
        prepare();
    }
    // The history as committed, with its game folder and replays, and a fresh site log.
    void prepare() {
        // Requests made before this point no longer count, which lets one test call prepare() a
        // second time and check the new run alone.
        logStart_ = site_->requests().size();
        // Files left by an earlier run, or by the first half of the same test, would otherwise be
        // read into fixture_ as if they were part of the stored history.
        ASSERT_TRUE(platform::removeTree(rootPath()).ok());
        Status made = writeGameAndReplays(rootPath());
        ASSERT_TRUE(made.ok()) << made.error().text();
        Status copied = copyTree(CV_HISTORY_FIXTURE, state());
        ASSERT_TRUE(copied.ok()) << copied.error().text();
        // Taken from the copy before any worker runs, so it holds the untouched bytes, and its
        // keys have the form that relative() gives.
        fixture_ = filesUnder(state());
        member::guardResult g = member::makeGuard(rootPath("Game"));
        ASSERT_FALSE(g.error) << g.error->text();
        guard = g.guard;
        // The same build is passed when the read-back test opens the queue, so both reach the
        // history as one build.
        guard.memberBuild = std::string(kBuild);
    }
    void TearDown() override {
        // Undoes the switch that run() sets; it would otherwise stay on for later tests in the
        // same process.
        credittest::setReplayCreditSwitch(nullptr);
        EXPECT_TRUE(platform::removeTree(rootPath()).ok());
    }

    static std::string state() { return rootPath("state"); }
    // Found by looking for scope.json in fixture_, not by computing the name, so it does not
    // depend on the code under test. It works only after prepare(), and still works when files on
    // disk have since been changed or removed.
    std::string scopeDir() const {
        for (const auto& [rel, bytes] : fixture_) {
            if (rel.ends_with("/scope.json")) return platform::parentDir(platform::joinPath(state(), rel));
        }
        ADD_FAILURE() << "no scope in the history";
        return {};
    }
    // Gives paths such as <scope>/replay-credit-v1/<session>-<results digest>.json. `prefix` may
    // be a folder with its slash or the first part of a file name, as it is simply put in front.
    std::string fileOf(const plannedBattle& p, std::string_view prefix, std::string_view suffix = ".json") const {
        return platform::joinPath(scopeDir(),
                                  std::string(prefix) + sessionText(p) + "-" + resultsOf(p) + std::string(suffix));
    }
    // The results digest of a planned battle, from its replay.
    static std::string resultsOf(const plannedBattle& p) {
        // Reads the replay under the plan's root again on each call, so the replays must still be
        // in place. If reading fails, the expectation reports it and the digest is empty.
        Result<replay::Evidence> e =
            replay::readCandidate(platform::joinPath(rootPath("Replays"), replayName(p)), kCutoff, kUpgradeStart);
        EXPECT_TRUE(e.ok());
        return e.ok() ? replay::decodeCandidateFor(*e, kNickname)->Payload.SHA : std::string();
    }

    // The worker as the window starts it, with the stored settings and connection, for `duration`
    // on the simulated clock from `start`. Replay credit is switched on: a kept credit record is
    // sent as it is, and a battle without one meets a probe that is not there (held, retried
    // later, never sent), which costs no process start.
    std::string run(Nanos start, Nanos duration) {
        Result<member::Settings> settings = member::loadSettings(state());
        Result<desktop::memberConnection> connection =
            desktop::loadMemberConnection(state(), desktop::test::fakeUnprotect);
        EXPECT_TRUE(settings.ok() && connection.ok());
        // EXPECT does not stop the function, so it must leave here before the failed results are
        // dereferenced. The empty text it returns fails the caller's comparison with the worker's
        // closing line.
        if (!settings.ok() || !connection.ok()) return {};
        credittest::setReplayCreditSwitch("1");
        steppedClock clock(start);
        StopSignal stop;
        // Set before the worker starts: the simulated clock raises the stop, and that is what ends
        // the run.
        clock.stopAfter(duration, stop);
        // Declared before `parts`, so it is destroyed after anything in `parts` that refers to it.
        flight::memberFlightEvidence flights;
        member::workerParts parts;
        parts.kinds = desktop::suppliedEvidenceKinds(flights);
        for (member::evidenceKind& row : parts.kinds) {
            // Only the sender of replay credit is replaced; the other kinds keep the senders that
            // suppliedEvidenceKinds() gave them.
            if (row.kind != credit::kReplayCreditKind) continue;
            row.newSender = credit::replayCreditSenders([]() -> Result<credit::creditProbe> {
                return credit::creditProbe{platform::joinPath(rootPath("no-probe"), credit::kProbeProgram),
                                           std::string(64, '0')};
            });
        }
        // Built after the loop, from the same rows the worker sends with, so retention and sending
        // go by one table of kinds.
        parts.retire = flight::memberRetention(member::evidenceTableOf(parts.kinds));
        desktop::memberView view(clock);
        desktop::workerContext context{clock, desktop::workerSite{site_->baseUrl(), caFileForClient(), seconds(15)},
                                       parts};
        member::reportFunction report = [&](std::string_view line) {
            lines.emplace_back(line);
            view.publish(line);
        };
        return desktop::runMemberWorker(state(), *settings, guard, *connection, stop, report, &view, context);
    }

    std::vector<upload> uploads() const {
        std::vector<upload> out;
        for (const Json& r : requests()) {
            // An upload the simulator refused fails the test here, even if a later retry of it
            // went through.
            EXPECT_EQ(r.value("status", 0), 200) << r.dump();
            const std::string body = r.value("body", std::string());
            Result<Json> parsed = parseLenientJson(body);
            const std::string session = parsed.ok() && parsed->is_object() ? parsed->value("session_id", std::string())
                                                                           : std::string();
            out.push_back({r.value("kind", std::string()), session, body});
        }
        return out;
    }

    // The worker's whole check over the history as the fixture holds it (or with its derived
    // index changed by `index`).
    void carriesOn() {
        EXPECT_EQ(run(kUpgradeStart, seconds(480)), "Stopped. Pending data retained.");

        // Sent: exactly what had no receipt, each once.
        using sent = std::pair<std::string, std::string>;
        std::vector<sent> got;
        for (const upload& u : uploads()) got.emplace_back(u.kind, u.session);
        // Eleven uploads. Session d1 needs its lineup, flight, flight v2 and HUD but not its
        // battle; e1 lacks only flight v2 and HUD; f1 and f2 have not had battle or lineup
        // accepted; a1 lacks just its replay credit. A change to the plan's battles must be
        // matched here.
        std::vector<sent> expected = {{"battles", "00000000000000f1"},      {"battles", "00000000000000f2"},
                                      {"lineup", "00000000000000d1"},       {"lineup", "00000000000000f1"},
                                      {"lineup", "00000000000000f2"},       {"flight", "00000000000000d1"},
                                      {"flight-v2", "00000000000000d1"},    {"flight-v2", "00000000000000e1"},
                                      {"hud-expanded", "00000000000000d1"}, {"hud-expanded", "00000000000000e1"},
                                      {"replay-credit", "00000000000000a1"}};
        // Sorted because the order of sending between kinds is not part of the check. They stay
        // vectors, not sets, so an item sent twice makes `got` longer and fails.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);

        // What was kept is sent as it was kept.
        const plannedBattle& a = plannedBattles()[1];
        // Battles are picked by their position in the plan, so putting another battle in front of
        // them changes what is checked below.
        const plannedBattle& e = plannedBattles()[4];
        for (const upload& u : uploads()) {
            if (u.kind == "replay-credit") {
                // at() throws if the history lacks the file, which fails the test instead of
                // comparing with an empty body.
                EXPECT_EQ(u.body, fixture_.at(relative(fileOf(a, "replay-credit-v1/"))));
            }
            if (u.kind == "flight-v2" && u.session == sessionText(e)) {
                EXPECT_EQ(u.body, fixture_.at(relative(fileOf(e, flight::kFlightV2UploadPrefix))));
            }
        }

        // Nothing stored was changed or removed but the chunk that was due (and the derived index).
        const std::map<std::string, std::string> after = filesUnder(state());
        const std::vector<std::string> dueChunk = chunkFiles(a);
        // Goes through the stored files only: new ones, such as the receipts of this run, are
        // allowed, but each stored one must be unchanged or belong to the due chunk.
        for (const auto& [rel, bytes] : fixture_) {
            if (rel.ends_with(member::kClosedBattlesFile)) continue;
            if (std::find(dueChunk.begin(), dueChunk.end(), rel) != dueChunk.end()) {
                EXPECT_EQ(after.count(rel), 0u) << "not retired: " << rel;
                continue;
            }
            auto now = after.find(rel);
            if (now == after.end()) {
                ADD_FAILURE() << "removed: " << rel;
            } else {
                EXPECT_EQ(now->second, bytes) << "rewritten: " << rel;
            }
        }
        // The due chunk left its marker; the others are whole.
        flight::rollingSeal seal;
        // The seal is decoded from the remembered bytes because the run has removed the file
        // itself. Index 0 is the seal by the order chunkFiles() returns.
        ASSERT_TRUE(decodeRecord(fixture_.at(dueChunk[0]), seal, flight::decodeRollingSeal).ok());
        // The marker's name is the journal's full name with ".json" added, so it ends in
        // ".jsonl.json", as the retirement marker's pattern expects.
        const std::string marker = platform::joinPath(scopeDir(), flight::kRetiredFolder, seal.Name + ".json");
        EXPECT_EQ(text(readRecordBytes(marker)),
                  text(flight::rollingRetirementJson(flight::rollingRetirement{seal, sessionText(a), resultsOf(a)})));
        Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(scopeDir());
        ASSERT_TRUE(seals.ok()) << seals.error().text();
        // The history starts with four sealed chunks, as the read-back test counts, and one of
        // them was due: 4 - 1 = 3.
        EXPECT_EQ(seals->size(), 3u);  // the recent battles' chunks
        for (bool v2 : {false, true}) {
            Result<std::vector<flight::flightSegment>> segments =
                flight::rollingSegments(scopeDir(), *seals, kCutoff, kUpgradeStart, v2);
            ASSERT_TRUE(segments.ok()) << segments.error().text();
            // Both journal versions must still give one segment for each remaining seal; a removed
            // or damaged journal of either version would lower the count.
            EXPECT_EQ(segments->size(), 3u);
        }
        // Every upload now has its receipt: a new start sends nothing and retires nothing more.
        logStart_ = site_->requests().size();
        // The first run ended 480 seconds after kUpgradeStart, so this start is 3600 - 480 = 3120
        // seconds later. Retries held back by the first run have had time to fall due, and still
        // nothing may be sent.
        EXPECT_EQ(run(kUpgradeStart + seconds(3600), seconds(180)), "Stopped. Pending data retained.");
        EXPECT_TRUE(uploads().empty());
        EXPECT_EQ(flight::rollingSeals(scopeDir())->size(), 3u);
    }

    // Relative to the state folder, with "/" between names as filesUnder() gives them.
    static std::string relative(const std::string& path) {
        // `path` must lie under state(); the + 1 skips the separator. With the state folder
        // "/r/state", "/r/state/member-v1/x" gives "member-v1/x". Backslashes are turned round so
        // the result can be looked up in fixture_.
        std::string rel = path.substr(state().size() + 1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return rel;
    }
    // The seal, version 1 and version 2 journal of a battle's chunk, relative to the state folder.
    std::vector<std::string> chunkFiles(const plannedBattle& p) const {
        // One name, derived from the time of the chunk's first tick, is shared by all three files.
        // Keep the seal first, since carriesOn() reads it as element 0.
        const std::string name = retiretest::chunkName(retiretest::battleChunk(p.start, 0).front().At);
        const std::string scope = relative(scopeDir());
        return {scope + "/flight-rolling-v1/" + name + ".seal", scope + "/flight-rolling-v1/" + name,
                scope + "/flight-rolling-v2/" + name};
    }

    std::map<std::string, std::string> fixture_;  // the history as committed
    platform::FileLock lock_;
    std::vector<std::string> lines;
};

// Checks both ways: each stored file must match a known kind, and each known kind must occur at
// least once. It then opens the same folder as the worker does, to see that the files also make
// sense together.
TEST_F(HistoryUpgrade, EveryFileReadsBackThroughTheCollectorsReaders) {
    std::vector<std::unique_ptr<WholeTextPattern>> patterns;
    // Compiled in the order of the table, so patterns[i] belongs to fileKinds()[i].
    for (const fileKind& k : fileKinds()) patterns.push_back(std::make_unique<WholeTextPattern>(k.pattern.c_str()));
    std::map<std::string, int> seen;
    for (const auto& [rel, bytes] : fixture_) {
        const fileKind* kind = nullptr;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (patterns[i]->matches(rel)) kind = &fileKinds()[i];
        }
        if (kind == nullptr) {
            ADD_FAILURE() << "a file of no known kind: " << rel;
            continue;
        }
        ++seen[kind->name];
        EXPECT_EQ(kind->check(platform::joinPath(state(), rel), bytes), "") << kind->name << ": " << rel;
    }
    // operator[] gives 0 for a kind that was never seen, so a row without an example fails by
    // name.
    for (const fileKind& k : fileKinds()) EXPECT_GT(seen[k.name], 0) << "the history holds no " << k.name;

    // The ledger, the journal and the rolling store as the worker opens them.
    Result<member::memberQueue> queue = member::openMemberQueueBuild(
        state(), testKey(), kNickname, kUpgradeStart, member::Settings{rootPath("Replays"), rootPath("Game")}, kBuild,
        kCutoff, member::closingKinds(testfix::productTable()));
    ASSERT_TRUE(queue.ok()) << queue.error().text();
    // Today's code must arrive at the stored scope folder from the same key, player, settings and
    // build. With any other folder the worker would not be working on this history.
    EXPECT_EQ(queue->ledger.dir, scopeDir());
    Result<std::vector<member::trackRow>> rows = queue->ledger.readback();
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(rows->size(), plannedBattles().size());
    // Delivery does not alter the tracking row: battles already accepted are in the same state as
    // those only tracked.
    for (const member::trackRow& row : *rows) EXPECT_EQ(row.State, member::kAwaitingResults);
    for (const plannedBattle& p : plannedBattles()) {
        Result<member::deliveryEntry> entry = queue->journal.load(sessionText(p));
        // A battle that was only tracked has no delivery entry, and the error must say just that:
        // an entry that exists but cannot be read fails the test too.
        if (p.state == reached::tracked) {
            EXPECT_TRUE(!entry.ok() && entry.error().notExist()) << p.tag;
            continue;
        }
        ASSERT_TRUE(entry.ok()) << p.tag << ": " << entry.error().text();
        Result<std::optional<member::deliveryReceipt>> receipt = queue->journal.receipt(*entry);
        ASSERT_TRUE(receipt.ok()) << receipt.error().text();
        // An absent receipt is an empty optional, not an error, so a receipt that cannot be read
        // is caught by the assertion before this.
        EXPECT_EQ(receipt->has_value(), battleAccepted(p)) << p.tag;
    }
    Result<std::vector<flight::rollingSeal>> seals = flight::rollingSeals(scopeDir());
    ASSERT_TRUE(seals.ok()) << seals.error().text();
    EXPECT_EQ(seals->size(), 4u);  // every chunk but the retired one
    for (bool v2 : {false, true}) {
        Result<std::vector<flight::flightSegment>> segments =
            flight::rollingSegments(scopeDir(), *seals, kCutoff, kUpgradeStart, v2);
        ASSERT_TRUE(segments.ok()) << segments.error().text();
        EXPECT_EQ(segments->size(), 4u);
    }
}

TEST_F(HistoryUpgrade, TodaysWritersWriteTheSameHistory) {
#ifndef CV_BUILT_PROBE_DIR
    GTEST_SKIP() << "this build has no replay probe to credit the battles with";
#endif
    // Writes over the same state folder that prepare() filled. The comparison still works because
    // fixture_ holds the stored bytes in memory.
    Result<std::string> written = writeHistory();
    ASSERT_TRUE(written.ok()) << written.error().text();
    const std::map<std::string, std::string> today = filesUnder(state());
    std::vector<std::string> names, fixtureNames;
    for (const auto& [rel, bytes] : today) names.push_back(rel);
    for (const auto& [rel, bytes] : fixture_) fixtureNames.push_back(rel);
    // Both lists come from ordered maps, so they are equal exactly when the same files exist. This
    // includes the index, whose bytes are skipped below; a missing name is reported here and need
    // not be reported again in the loop.
    EXPECT_EQ(names, fixtureNames);
    for (const auto& [rel, bytes] : fixture_) {
        // The derived index may take another form; the worker runs show it is not needed.
        if (rel.ends_with(member::kClosedBattlesFile)) continue;
        auto now = today.find(rel);
        if (now != today.end()) {
            EXPECT_EQ(now->second, bytes) << rel;
        }
    }
}

TEST_F(HistoryUpgrade, TheWorkerSendsWhatIsPendingAndRetiresWhatIsDue) { carriesOn(); }

// The index is a shortcut only: without it, or with one that names battles whose chain is not
// closed (as an index of another version might), the worker does exactly the same. The index is
// read and checked by the same code on every system and each worker run costs seconds under
// Wine, so the variants run natively; the Windows run above keeps the committed index.
#ifndef _WIN32
TEST_F(HistoryUpgrade, TheClosedBattleIndexIsOnlyAShortcut) {
    const std::string index = platform::joinPath(scopeDir(), member::kClosedBattlesFile);
    // fixture_ still lists the index after this, which does no harm as carriesOn() passes over it
    // when it compares files.
    ASSERT_TRUE(platform::removeFile(index).ok());
    {
        // The inner block ends this label before the second variant begins, so later failures are
        // not reported under it.
        SCOPED_TRACE("without the index");
        carriesOn();
    }

    // The first variant has added receipts and retired a chunk, so the second needs the history
    // laid out anew; otherwise there would be nothing left to send.
    prepare();
    // Assertions inside prepare() return only from prepare(), so the test has to stop itself.
    ASSERT_FALSE(HasFatalFailure());
    member::closedBattles outdated(member::closingKinds(testfix::productTable()));
    for (const plannedBattle& p : plannedBattles()) {
        // Takes every battle whose own upload was accepted, including those such as d1 that still
        // have other evidence to send. A worker that relied on the index alone would skip them,
        // and the list of uploads in carriesOn() would come out short.
        if (!battleAccepted(p)) continue;
        Result<replay::Evidence> e =
            replay::readCandidate(platform::joinPath(rootPath("Replays"), replayName(p)), kCutoff, kUpgradeStart);
        ASSERT_TRUE(e.ok());
        const replay::Candidate c = *replay::decodeCandidateFor(*e, kNickname);
        // The index names a battle by its tracking record's file, whose digest is of the record's
        // JSON; the results digest is passed to mark() separately. Mixing up the two would name a
        // record that does not exist.
        const std::string record = c.Payload.Session + "-" + sha256Hex(replay::candidateJson(c)) + ".json";
        // Marking all closing kinds makes the battle appear fully closed, which is the false claim
        // this variant needs.
        for (const std::string& kind : outdated.closingKinds()) (void)outdated.mark(record, c.Payload.SHA, kind);
    }
    ASSERT_TRUE(platform::removeFile(index).ok());
    ASSERT_TRUE(publishRecord(scopeDir(), std::string(member::kClosedBattlesFile), outdated.json()).ok());
    SCOPED_TRACE("with an index that names open battles");
    carriesOn();
}
#endif

}  // namespace
}  // namespace cv::historytest::stored_history_test
