// One worker tick at a long member history: every battle tracked and delivered (record, pending
// record and receipt, lineup and receipt, flight, version 2 and expanded HUD bodies with their
// receipts), a Replays folder of 5,000 stale replays and 20 fresh ones. Compared with a bare loop
// that lists the same folders and takes one look at each file, reading none. Also retention's
// own cost at sealed chunks whose chains are complete, and while nothing is due.
//
// A tick is the worker's steps in its order, without the network (nothing is left to send):
// the tracking scan, the pending battles, the companion sender (lineups every tick, the flight
// scan once a minute). "TickWithFlightScan" is the tick on which the flight scan is due.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/desktop/member_parts.h"
#include "collector/flight/flight_evidence.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/member_retention.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/member/companion_scope.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/member/member_evidence.h"
#include "collector/member/track_scanner.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"

namespace cv {
namespace {

const std::string kKey = "cvwtmk.42." + std::string(64, 'e');
const Nanos kCutoff = testfix::instant("2024-01-01T00:00:00Z");
constexpr Nanos kSpacing = seconds(1800);
constexpr int kFresh = 20;
constexpr int kStale = 5000;

Attempt accepted(const std::string& session) { return Attempt{session, 200, "stored", "accepted_private", ""}; }

void writePlain(const std::string& path, std::string_view bytes) {
    platform::File f = platform::createExclusive(path).value();
    (void)f.writeAll(bytes);
    (void)f.close();
}

// Publishes a companion body and its receipt; gives the body's digest.
std::string bodyWithReceipt(const std::string& dir, const std::string& stem, const std::string& body,
                            const std::string& session, bool receipt = true) {
    writePlain(platform::joinPath(dir, stem + ".json"), body);
    const std::string digest = sha256Hex(body);
    if (receipt) {
        writePlain(platform::joinPath(dir, stem + ".receipt.json"),
                   member::lineupReceiptJson(member::lineupReceipt{digest, accepted(session)}));
    }
    return digest;
}

std::vector<flight::flightTick> chunkTicks(Nanos start, std::int64_t generation) {
    std::vector<flight::flightTick> ticks;
    auto tick = [&](Nanos at, bool observed) {
        flight::flightTick t;
        t.At = at;
        t.Status = observed ? "observed" : "map_inactive";
        if (observed) {
            t.Generation = generation;
            t.Unit = "p_51d";
            t.TAS = 420.5;
            t.Alt = 1500;
            t.Mach = 0.38;
        }
        ticks.push_back(t);
    };
    tick(start + seconds(1), false);
    for (int i = 0; i < 20; ++i) tick(start + milliseconds(2500) + i * milliseconds(1500), true);
    const Nanos last = ticks.back().At;
    for (int i = 1; i <= 3; ++i) tick(last + i * milliseconds(1500), false);
    return ticks;
}

// A member scope with `battles` delivered battles; with `chunks`, each battle also keeps its
// sealed rolling chunk, bound to its bodies.
// The evidence table whose chain retention checks.
const member::evidenceTable& retentionKinds() {
    static flight::memberFlightEvidence flights;
    static const member::evidenceTable kinds = desktop::memberEvidenceTable(flights);
    return kinds;
}

struct history {
    testfix::ScratchDir scratch;
    std::string replays = scratch / "Replays";
    Nanos now = 0;
    member::memberQueue queue;
    member::companionScope scope;
    std::vector<std::string> chunkNames;

    history(int battles, bool chunks) {
        (void)platform::createDirs(replays);
        now = kCutoff + battles * kSpacing + seconds(8 * 86400);
        queue = *member::openMemberQueueBuild(scratch / "state", kKey, "Pilot", now,
                                              member::Settings{replays, scratch / "Game"}, "2.63.0.13", kCutoff,
                                              member::closingKinds(retentionKinds()));
        scope = member::companions(queue);
        const std::string dir = queue.ledger.dir;
        const std::string lineups = platform::joinPath(dir, replay::kLineupFolder);
        (void)platform::createDirs(lineups);
        const flight::rollingDirPair rolling = flight::rollingDirs(dir);
        if (chunks) (void)platform::createDirs(rolling.v1), (void)platform::createDirs(rolling.v2);

        for (int i = 0; i < battles; ++i) {
            const Nanos start = kCutoff + i * kSpacing;
            replay::Candidate c;
            replay::lineupEvidence lineup;
            if (i >= battles - kFresh) {
                // The newest battles still have their replay in the folder.
                testfix::Battle b;
                b.session = 0x2000000000000000ULL + static_cast<std::uint64_t>(i);
                b.startTime = static_cast<std::uint32_t>(start / kNanosPerSecond);
                const std::string path = platform::joinPath(replays, "fresh-" + std::to_string(i) + ".wrpl");
                (void)b.replay().writeTo(path, start + seconds(600));
                replay::Evidence e = *replay::readCandidate(path, kCutoff, now);
                c = *replay::decodeCandidateFor(e, "Pilot");
                lineup = *replay::selectedLineupFor(e, "Pilot");
            } else {
                char session[17];
                std::snprintf(session, sizeof session, "%016llx",
                              0x1000000000000000ULL + static_cast<unsigned long long>(i));
                c.Payload = replay::Payload{session,
                                            "Pilot",
                                            formatRfc3339(start),
                                            "gamedata/missions/cta/planes/arcade/m.blk",
                                            "air_arcade",
                                            "matchmaking_candidate",
                                            "win",
                                            3,
                                            1,
                                            2,
                                            450,
                                            std::nullopt,
                                            sha256Hex(std::string(session))};
                lineup = replay::lineupEvidence{
                    session, "Pilot", c.Payload.SHA, "country_usa", {{0, "p_51d"}, {1, "yak_3"}}};
            }
            const std::string& session = c.Payload.Session;
            const member::trackBytes record = *member::trackBytesFor("Pilot", c);
            writePlain(platform::joinPath(dir, record.name), record.bytes);
            const member::deliveryEntry entry = *queue.journal.entry(c);
            writePlain(queue.journal.pendingPath(session), member::deliveryEntryJson(entry));
            writePlain(queue.journal.receiptPath(session), member::deliveryReceiptJson(member::deliveryReceipt{
                                                               queue.journal.owner, queue.journal.scope, entry.Digest,
                                                               accepted(session), formatRfc3339(start + seconds(700))}));
            writePlain(platform::joinPath(lineups, replay::lineupFileName(lineup)), replay::lineupJson(lineup));
            writePlain(platform::joinPath(lineups, session + "-" + c.Payload.SHA + ".receipt.json"),
                       member::lineupReceiptJson(
                           member::lineupReceipt{sha256Hex(*member::lineupBody(lineup)), accepted(session)}));

            // The flight bodies, bound to the battle's chunk.
            const std::vector<flight::flightTick> ticks = chunkTicks(start, 5 + i);
            std::string v1Journal, v2Journal;
            for (const flight::flightTick& t : ticks) {
                v1Journal += *flight::flightTickLine(t) + "\n";
                v2Journal += *flight::flightV2Line(t, nullptr) + "\n";
            }
            flight::rollingSeal seal;
            seal.Name = testfixChunkName(ticks.front().At);
            seal.First = {ticks.front().At, std::nullopt};
            seal.Last = {ticks.back().At, std::nullopt};
            seal.V1 = sha256Hex(v1Journal);
            seal.V2 = sha256Hex(v2Journal);
            if (chunks) {
                writePlain(platform::joinPath(rolling.v1, seal.Name), v1Journal);
                writePlain(platform::joinPath(rolling.v2, seal.Name), v2Journal);
                writePlain(platform::joinPath(rolling.v1, seal.Name + ".seal"), *flight::rollingSealJson(seal));
                chunkNames.push_back(seal.Name);
            }
            flight::flightWire v1;
            v1.Link.Session = session;
            v1.Link.BaseHash = c.Payload.SHA;
            v1.Link.Status = std::string(flight::kLinkCandidate);
            v1.Link.CaptureHash = seal.V1;
            v1.Link.Generation = 5 + i;
            v1.Link.Start = ticks[1].At;
            v1.Link.End = ticks[20].At;
            v1.Link.Valid = 20;
            v1.Link.Ticks = 20;
            v1.Link.Covered = 28.5;
            v1.Link.Units = {flight::flightLinkUnit{"p_51d", 20, 420.5, 1500, 0.38}};
            v1.Player = "Pilot";
            const std::string stem = session + "-" + c.Payload.SHA;
            const std::string v1Digest = bodyWithReceipt(dir, std::string(flight::kFlightUploadPrefix) + stem,
                                                         *flight::flightWireJson(v1), session);
            flight::flightV2Wire v2{session, "Pilot", c.Payload.SHA, v1Digest, seal.V2, 2, {}, false, false};
            const std::string v2Digest = bodyWithReceipt(dir, std::string(flight::kFlightV2UploadPrefix) + stem,
                                                         *flight::flightV2WireJson(v2), session);
            hud::expandedHUDWire expanded{
                session, "Pilot", c.Payload.SHA, v2Digest, seal.V2, 1, hud::expandedHUDLinkStatus(hud::kHUDPartial),
                false,   false};
            bodyWithReceipt(dir, std::string(hud::kExpandedHUDUploadPrefix) + stem, *hud::expandedHUDWireJson(expanded),
                            session);
        }

        // Replays from before tracking began: looked at, never read.
        testfix::Battle old;
        old.startTime = static_cast<std::uint32_t>((kCutoff - seconds(86400)) / kNanosPerSecond);
        const testkit::ReplayBuilder staleReplay = old.replay();
        for (int i = 0; i < kStale; ++i) {
            const std::string path = platform::joinPath(replays, "stale-" + std::to_string(i) + ".wrpl");
            (void)staleReplay.writeTo(path, kCutoff - seconds(3600) - i * seconds(60));
        }
    }

    // The queue as a new start opens it: fresh memos, the closed index read from disk.
    static void reopen(history& h) {
        h.queue = *member::openMemberQueueBuild(h.scratch / "state", kKey, "Pilot", h.now,
                                                member::Settings{h.replays, h.scratch / "Game"}, "2.63.0.13", kCutoff,
                                                member::closingKinds(retentionKinds()));
        h.scope = member::companions(h.queue);
    }

    static std::string testfixChunkName(Nanos at) {
        const std::time_t secs = static_cast<std::time_t>(at / kNanosPerSecond);
        std::tm tm{};
        gmtime_r(&secs, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "flight-ticks-%04d%02d%02d-%02d%02d%02d.%09lld.jsonl", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<long long>(at % kNanosPerSecond));
        return buf;
    }
};

history& historyOf(int battles, bool chunks = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<history>> made;
    std::unique_ptr<history>& h = made[{battles, chunks}];
    if (!h) h = std::make_unique<history>(battles, chunks);
    return *h;
}

// The worker's tick steps with nothing left to send.
struct ticker {
    history& h;
    member::trackScanner scanner;
    member::memberCompanionSender sender;
    flight::memberFlightEvidence flights;
    member::evidenceTable kinds = desktop::memberEvidenceTable(flights);

    explicit ticker(history& hist) : h(hist) { sender.kinds = &kinds; }
    void tick(Nanos now) {
        {
            member::ledgerTick shared(h.queue.ledger);
            steps(now);
        }
        if (!member::saveClosedBattles(h.queue).ok()) std::abort();
    }
    void steps(Nanos now) {
        Result<std::vector<std::string>> lines = scanner.tick(h.queue.ledger, h.replays, now, member::kReplaySettle);
        if (!lines.ok()) std::abort();
        Result<std::vector<member::deliveryEntry>> pending = h.queue.pending();
        if (!pending.ok() || !pending->empty()) std::abort();
        member::senderTick sent = sender.tick(
            h.scope, h.replays, now, [] { return true; },
            [](std::string_view, std::string_view) -> Attempt { std::abort(); });
        if (sent.error || sent.sent) std::abort();
    }
};

// The worker ticks every five seconds: by the next tick a folder written by the last one has
// been still for longer than the tick trusts a folder's look after a change.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

void BM_WorkerTick(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)));
    ticker t(h);
    t.tick(h.now);  // the first tick settles the fresh replays and runs the flight scan
    t.tick(h.now + seconds(20));
    settle();
    for (auto _ : state) t.tick(h.now + seconds(25));  // the flight scan is not due again yet
}
BENCHMARK(BM_WorkerTick)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_WorkerTickWithFlightScan(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)));
    ticker t(h);
    t.tick(h.now);
    t.tick(h.now + seconds(20));
    settle();
    Nanos at = h.now + seconds(20);
    for (auto _ : state) {
        at += seconds(61);
        t.tick(at);
    }
}
BENCHMARK(BM_WorkerTickWithFlightScan)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The first tick after a start: the queue opened again (its closed index read and checked
// against the folders), every memo empty, the flight scan due.
void BM_FirstTickAfterStart(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)));
    {
        ticker warm(h);  // the runs before this start closed the history's battles
        warm.tick(h.now);
    }
    for (auto _ : state) {
        history::reopen(h);
        ticker t(h);
        t.tick(h.now + seconds(30));
    }
}
BENCHMARK(BM_FirstTickAfterStart)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same without the index (deleted, or the first start of this version): every battle's
// files are checked and the index is written again.
void BM_FirstTickWithoutIndex(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)));
    const std::string index = platform::joinPath(h.queue.ledger.dir, member::kClosedBattlesFile);
    for (auto _ : state) {
        (void)platform::removeFile(index);
        history::reopen(h);
        ticker t(h);
        t.tick(h.now + seconds(30));
    }
}
BENCHMARK(BM_FirstTickWithoutIndex)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The worker's cost over one minute at 5-second ticks: 11 plain ticks, 1 with the flight scan,
// and a tenth of a retention run (it runs every ten minutes), as a share of one core.
void BM_WorkerMinute(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)));
    ticker t(h);
    t.tick(h.now);
    settle();
    Nanos at = h.now;
    int minutes = 0;
    const std::clock_t began = std::clock();
    for (auto _ : state) {
        for (int i = 0; i < 12; ++i) {
            at += seconds(5) + (i == 0 ? seconds(1) : 0);
            t.tick(at);
        }
        if (minutes++ % 10 == 0 && !flight::retireMemberRolling(h.scope, retentionKinds(), at).ok()) std::abort();
    }
    const double cpu = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
    state.counters["core_pct"] = 100.0 * cpu / (60.0 * static_cast<double>(minutes));
}
BENCHMARK(BM_WorkerMinute)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The honest floor: lists the folders the tick lists and takes one look at each file in them,
// reading nothing.
void BM_BareLoop(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)));
    const std::string lineups = platform::joinPath(h.queue.ledger.dir, replay::kLineupFolder);
    for (auto _ : state) {
        std::size_t looked = 0;
        for (const std::string& dir : {h.queue.ledger.dir, h.queue.journal.dir, lineups, h.replays}) {
            const std::vector<std::string> names = *platform::listDir(dir);
            for (const std::string& name : names) looked += platform::examine(platform::joinPath(dir, name)).ok();
        }
        benchmark::DoNotOptimize(looked);
    }
}
BENCHMARK(BM_BareLoop)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One retention call at 2,000 sealed chunks whose chains are complete: it checks every chunk
// and retires 16. The 16 are put back between iterations (not timed).
void BM_RetentionRetire16(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)), true);
    const flight::rollingDirPair dirs = flight::rollingDirs(h.queue.ledger.dir);
    std::map<std::string, std::array<std::string, 3>> saved;
    for (const std::string& name : h.chunkNames) {
        saved[name] = {*platform::readFile(platform::joinPath(dirs.v1, name + ".seal"), 65536),
                       *platform::readFile(platform::joinPath(dirs.v1, name), 1 << 21),
                       *platform::readFile(platform::joinPath(dirs.v2, name), 1 << 21)};
    }
    const std::string retired = platform::joinPath(h.queue.ledger.dir, flight::kRetiredFolder);
    for (auto _ : state) {
        Result<int> n = flight::retireMemberRolling(h.scope, retentionKinds(), h.now);
        if (!n.ok() || *n != 16) std::abort();
        state.PauseTiming();
        const std::vector<std::string> markers = *platform::listDir(retired);
        for (const std::string& marker : markers) {
            const std::string name = marker.substr(0, marker.size() - 5);
            (void)platform::removeFile(platform::joinPath(retired, marker));
            writePlain(platform::joinPath(dirs.v1, name), saved[name][1]);
            writePlain(platform::joinPath(dirs.v2, name), saved[name][2]);
            writePlain(platform::joinPath(dirs.v1, name + ".seal"), saved[name][0]);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RetentionRetire16)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 2,000 chunks while their chains wait for the expanded HUD receipt: every chunk's chain
// is read to its last step and nothing is retired.
void BM_RetentionNothingDue(benchmark::State& state) {
    history& h = historyOf(static_cast<int>(state.range(0)), true);
    std::vector<std::string> moved;
    const std::vector<std::string> names = *platform::listDir(h.queue.ledger.dir);
    for (const std::string& name : names) {
        if (name.starts_with(hud::kExpandedHUDUploadPrefix) && name.ends_with(".receipt.json")) {
            const std::string path = platform::joinPath(h.queue.ledger.dir, name);
            (void)platform::renameOver(path, path + ".away");
            moved.push_back(path);
        }
    }
    for (auto _ : state) {
        Result<int> n = flight::retireMemberRolling(h.scope, retentionKinds(), h.now);
        if (!n.ok() || *n != 0) std::abort();
    }
    for (const std::string& path : moved) (void)platform::renameOver(path + ".away", path);
}
BENCHMARK(BM_RetentionNothingDue)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace cv

BENCHMARK_MAIN();
