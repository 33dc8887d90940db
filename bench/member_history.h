// A member's long history, as the worker's benchmarks and the console's memory run use it:
// every battle tracked and delivered (record, pending record and receipt, lineup and receipt,
// and in a complete history flight, version 2 and expanded HUD bodies with their receipts), a
// Replays folder of 5,000 stale replays and 20 fresh ones. A history without flights has the
// battle and lineup receipts only (no telemetry was recorded for its battles); a mixed one is
// complete but for every tenth battle, held for good the same way.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/flight/flight_evidence.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/member_retention.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/desktop/member_parts.h"
#include "collector/member/companion_scope.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/member/member_evidence.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"
#include "tests/replay/history_battle.h"

namespace cv::bench {

// The product's evidence table: retention's chain and the kinds that close a battle.
inline const member::evidenceTable& retentionKinds() {
    static flight::memberFlightEvidence flights;
    static const member::evidenceTable kinds = desktop::memberEvidenceTable(flights);
    return kinds;
}

inline const std::string kKey = "cvwtmk.42." + std::string(64, 'e');
inline const std::string kBuild = "2.63.0.13";
inline const Nanos kCutoff = testfix::instant("2024-01-01T00:00:00Z");
constexpr Nanos kSpacing = seconds(1800);
constexpr int kFresh = 20;
constexpr int kStale = 5000;

inline Attempt accepted(const std::string& session) { return Attempt{session, 200, "stored", "accepted_private", ""}; }

inline void writePlain(const std::string& path, std::string_view bytes) {
    platform::File f = platform::createExclusive(path).value();
    (void)f.writeAll(bytes);
    (void)f.close();
}

// Publishes a companion body and its receipt; gives the body's digest.
inline std::string bodyWithReceipt(const std::string& dir, const std::string& stem, const std::string& body,
                                   const std::string& session, bool receipt = true) {
    writePlain(platform::joinPath(dir, stem + ".json"), body);
    const std::string digest = sha256Hex(body);
    if (receipt) {
        writePlain(platform::joinPath(dir, stem + ".receipt.json"),
                   member::lineupReceiptJson(member::lineupReceipt{digest, accepted(session)}));
    }
    return digest;
}

inline std::vector<flight::flightTick> chunkTicks(Nanos start, std::int64_t generation) {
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

enum class historyKind { complete, noFlights, mixed };

inline const char* historyName(historyKind kind) {
    return kind == historyKind::complete ? "complete" : kind == historyKind::noFlights ? "no-flights" : "mixed";
}

// Whether battle `i` of such a history has its flight chain.
inline bool hasFlights(historyKind kind, int i) {
    return kind == historyKind::complete || (kind == historyKind::mixed && i % 10 != 0);
}

// Where a history lives: the member state folder, the Replays folder and the game folder.
struct historyFolders {
    std::string state;
    std::string replays;
    std::string game;
};

// A member scope with `battles` delivered battles; with `chunks`, each battle also keeps its
// sealed rolling chunk, bound to its bodies.
struct history {
    std::optional<testfix::ScratchDir> scratch;  // set when the history owns its folders
    historyFolders folders;
    std::string replays;
    Nanos now = 0;
    member::memberQueue queue;
    member::companionScope scope;
    std::vector<std::string> chunkNames;

    // In a scratch folder removed with the history.
    history(int battles, bool chunks, historyKind kind = historyKind::complete)
        : history(battles, chunks, std::nullopt, kind) {}

    // In the given folders, left in place afterwards.
    history(int battles, bool chunks, std::optional<historyFolders> at, historyKind kind = historyKind::complete) {
        if (!at) {
            scratch.emplace();
            at = historyFolders{*scratch / "state", *scratch / "Replays", *scratch / "Game"};
        }
        folders = *at;
        replays = folders.replays;
        (void)platform::createDirs(replays);
        now = kCutoff + battles * kSpacing + seconds(8 * 86400);
        queue = *member::openMemberQueueBuild(folders.state, kKey, "Pilot", now, member::Settings{replays, folders.game},
                                              kBuild, kCutoff, member::closingKinds(retentionKinds()));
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
                c = testfix::historyCandidate(session, start);
                lineup = testfix::historyLineup(c);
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

            if (!hasFlights(kind, i)) continue;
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
        h.queue = *member::openMemberQueueBuild(h.folders.state, kKey, "Pilot", h.now,
                                                member::Settings{h.replays, h.folders.game}, kBuild, kCutoff,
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

}  // namespace cv::bench
