// Writes the member history with the collector's own code: the settings and connection store,
// the scanner's ledger and lineup steps, the delivery journal and every deliverer (with a site
// that accepts, or one that is never reached), the rolling store's sealer, the replay probe this
// build ships, retention and the closed-battle index.
#include "tests/upgrade/history_writer.h"

#include <functional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "collector/credit/credit_sender.h"
#include "collector/credit/replay_credit.h"
#include "collector/desktop/member_credentials.h"
#include "collector/flight/flight_association.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/hud_expanded_pending.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"
#include "collector/member/lineup_transport.h"
#include "collector/member/member.h"
#include "collector/member/member_evidence.h"
#include "collector/member/settings.h"
#include "collector/platform/record_file.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/flight/retire_fixture.h"
#include "tests/upgrade/history_plan.h"
#include "tests/product_kinds.h"

namespace cv::historytest {
namespace {

// Creates a complete member history on disk by driving the collector's own code through a fixed
// plan of seven battles, each stopped at a different stage. A run goes through setup, tracking,
// the deliveries, the rolling chunks, replay credit, one retirement and the closed-battle index,
// and each step works on the records the earlier ones left. The steps share one queue, its scope
// and the list of candidates. A site that accepts leaves receipts and one that is never reached
// leaves none, which is how a battle is held at its stage. Each step returns a Status, and the
// first failure ends the run with a message that names the step.
Status need(bool ok, const std::string& what) { return ok ? okStatus() : Status(Error("history: " + what)); }
// Keeps the underlying error text behind the step's name, for calls that return a Status and not a
// plain yes or no.
Status need(const Status& s, const std::string& what) {
    return s.ok() ? okStatus() : Status(Error("history: " + what + ": " + s.error().text()));
}

// The answer when the site was never reached: no receipt is written.
Attempt unreachable(std::string_view) { return Attempt{"", 0, "", "", "site unreachable"}; }
// The choice of sender decides whether a delivery ends with a receipt: accepting closes it, the
// unreachable one leaves the record waiting as if the network had been down.
member::sendFunction siteFor(bool accepts) {
    return accepts ? member::sendFunction(retiretest::acceptAll) : member::sendFunction(unreachable);
}

// Returns null for a session outside the plan, which callers treat as a failure. The pointer stays
// valid because the plan is a static vector that never changes.
const plannedBattle* planOf(const std::string& session) {
    for (const plannedBattle& p : plannedBattles()) {
        if (sessionText(p) == session) return &p;
    }
    return nullptr;
}

// Carries the state from step to step. battles[i] always belongs to plannedBattles()[i], and
// several steps index both with the same i, so track() has to add every battle in plan order.
// open() must run first, as it fills queue and scope.
struct writer {
    std::string state = rootPath("state");
    std::string replays = rootPath("Replays");
    member::memberQueue queue;
    member::companionScope scope;
    std::vector<replay::Candidate> battles;  // in the plan's order

    Status open() {
        // Starts from nothing: records left by an earlier run at this fixed path would mix with
        // the new ones and change what the finders return.
        CV_TRY(need(platform::removeTree(rootPath()), "old root"));
        CV_TRY(need(writeGameAndReplays(rootPath()), "game folder and replays"));
        CV_TRY(need(platform::createDirs(state), "state folder"));
        const member::Settings settings{replays, rootPath("Game")};
        CV_TRY(need(member::saveSettings(state, settings), "settings"));
        const desktop::memberConnection connection{std::string(kNickname), testKey(), std::string(kSquadron)};
        CV_TRY(need(desktop::saveMemberConnection(state, connection, desktop::test::fakeProtect), "connection"));
        // Both the instant and the cutoff are passed in, so the queue is opened as of the planned
        // writing time and not as of the real clock.
        Result<member::memberQueue> opened =
            member::openMemberQueueBuild(state, testKey(), kNickname, kWritten, settings, kBuild, kCutoff,
                                         member::closingKinds(testfix::productTable()));
        if (!opened.ok()) return need(Status(opened.error()), "member queue");
        queue = *opened;
        // The scope is derived from the queue, so it can be set only after the queue has been
        // opened.
        scope = member::companions(queue);
        return okStatus();
    }

    // The scanner's work: the battle record and its lineup.
    Status track() {
        // Every battle is tracked, even the one that goes no further, because "tracked" is the
        // least the plan asks for.
        for (const plannedBattle& p : plannedBattles()) {
            const std::string path = platform::joinPath(replays, replayName(p));
            Result<replay::Evidence> e = replay::readCandidate(path, kCutoff, kWritten);
            CV_TRY(need(e.ok(), "replay " + path));
            Result<replay::Candidate> c = replay::decodeCandidateFor(*e, kNickname);
            CV_TRY(need(c.ok(), "candidate " + path));
            CV_TRY(need(queue.ledger.observe(*c).ok(), "tracked " + path));
            Result<replay::lineupEvidence> lineup = replay::selectedLineupFor(*e, kNickname);
            CV_TRY(need(lineup.ok(), "lineup " + path));
            // The lineup is saved next to the ledger record now; deliverLineups() and credit()
            // later depend on finding it there.
            CV_TRY(need(replay::saveLineup(queue.ledger.dir, *lineup), "lineup saved"));
            // Added only after all checks passed. A failure returns at once, so the list never has
            // a gap that would shift the indices.
            battles.push_back(*c);
        }
        return okStatus();
    }

    Status deliverBattles() {
        for (std::size_t i = 0; i < battles.size(); ++i) {
            const plannedBattle& p = plannedBattles()[i];
            // Battle G stops here: it has a ledger record and a lineup but no reservation.
            if (p.state == reached::tracked) continue;
            Result<member::deliveryEntry> reserved = queue.journal.reserve(battles[i]);
            CV_TRY(need(reserved.ok(), "reserved"));
            // Battle F is reserved like the others but sent to the unreachable site, so its
            // pending record stays without a receipt. The attempt is dated one hour after the
            // battle's start.
            const member::deliveryJournal::delivered d =
                queue.journal.deliver(*reserved, siteFor(battleAccepted(p)), p.start + seconds(3600));
            // An error counts only where the plan wants acceptance; for battle F it is the
            // expected outcome.
            CV_TRY(need(!battleAccepted(p) || !d.error, "battle delivered"));
        }
        return okStatus();
    }

    Status deliverLineups() {
        // Asked after the battles were delivered, so that the finder sees their receipts.
        Result<std::vector<member::lineupDelivery>> due = member::lineupPending(scope, kWritten);
        CV_TRY(need(due.ok(), "lineups pending"));
        for (const member::lineupDelivery& d : *due) {
            const plannedBattle* p = planOf(d.Detail.Session);
            CV_TRY(need(p != nullptr, "lineup of the plan"));
            // Battle D is left out on purpose: its lineup stays on disk but is never sent.
            if (p->state == reached::lineupOpen) continue;
            CV_TRY(need(!member::deliverLineup(retiretest::acceptAll, d).error, "lineup delivered"));
        }
        return okStatus();
    }

    // The chunk the rolling store recorded over each battle, sealed by the store's sealer.
    Status chunks() {
        const flight::rollingDirPair dirs = flight::rollingDirs(queue.ledger.dir);
        CV_TRY(need(platform::createDirs(dirs.v1), "rolling v1"));
        CV_TRY(need(platform::createDirs(dirs.v2), "rolling v2"));
        // Each chunk gets a map generation of its own, counted up in plan order from 5: B has 5, A
        // 6, C 7, D 8 and E 9. F and G have no chunk and use up no number.
        std::int64_t generation = 5;
        for (const plannedBattle& p : plannedBattles()) {
            if (!hasChunk(p)) continue;
            const std::vector<flight::flightTick> ticks = retiretest::battleChunk(p.start, generation++);
            // Both journals are made from the same ticks and share one file name, taken from the
            // first tick's time, so the version 1 and version 2 files form a pair.
            const std::string name = retiretest::chunkName(ticks.front().At);
            rolltest::writeFile(platform::joinPath(dirs.v1, name), rolltest::v1Journal(ticks));
            rolltest::writeFile(platform::joinPath(dirs.v2, name), rolltest::v2Journal(ticks));
            flight::rollingSeal seal;
            // The seal records the time and generation of the first and last tick, so it must be
            // filled from the very ticks written above. Sealing comes after both files exist.
            seal.First = {ticks.front().At, ticks.front().Generation};
            seal.Last = {ticks.back().At, ticks.back().Generation};
            CV_TRY(need(flight::sealRollingChunk(queue.ledger.dir, platform::joinPath(dirs.v1, name), seal), "seal"));
        }
        return okStatus();
    }

    // The flight, version 2 and expanded HUD bodies, frozen by their finders and accepted as far
    // as the plan says.
    Status deliverFlights() {
        using due = Result<std::vector<member::flightDelivery>>;
        using links = Result<std::vector<flight::flightCandidateLink>>;
        // One kind of flight body: how to find the pending ones, and two limits on the battle's
        // state. Both limits are inclusive and rely on the order of the enum `reached`, from
        // furthest along to least.
        struct step {
            std::function<due(const links& v1, const links& v2)> pending;
            reached acceptedTo;  // battles up to this state get a receipt
            reached frozenTo;    // the later ones up to this state keep the body only
        };
        // For battle E (v2Open) this accepts the flight body, sends the version 2 body to the
        // unreachable site and skips the expanded HUD. B, A and C get all three accepted. Battle D
        // (lineupOpen) ranks before v2Open, so the limits alone would let it through; that it has
        // no flight bodies rests on the finders not returning it.
        const step steps[] = {
            {[&](const links& v1, const links&) { return flight::flightPending(scope, *v1, kWritten); },
             reached::v2Open, reached::v2Open},
            {[&](const links& v1, const links& v2) { return flight::flightV2Pending(scope, *v1, *v2, kWritten); },
             reached::recent, reached::v2Open},
            {[&](const links& v1, const links& v2) { return flight::expandedHUDPending(scope, *v1, *v2, kWritten); },
             reached::recent, reached::recent},
        };
        for (const step& s : steps) {
            // The links are collected again for each step, after the receipts of the step before
            // have been written, because a later body may depend on an earlier one being accepted.
            const links v1 = flight::collectFlightLinks(scope, replays, kWritten, false);
            const links v2 = flight::collectFlightLinks(scope, replays, kWritten, true);
            // Both results must be checked before s.pending, whose lambdas dereference them
            // without looking.
            if (!v1.ok()) return need(Status(v1.error()), "flight links");
            if (!v2.ok()) return need(Status(v2.error()), "flight links");
            due pending = s.pending(v1, v2);
            if (!pending.ok()) return need(Status(pending.error()), "flight bodies");
            for (const member::flightDelivery& d : *pending) {
                const plannedBattle* p = planOf(d.Session);
                CV_TRY(need(p != nullptr, "flight of the plan"));
                if (p->state > s.frozenTo) continue;
                const member::deliveryJournal::delivered sent =
                    member::deliverFlightBound(d, siteFor(p->state <= s.acceptedTo), 32768);
                // Past acceptedTo the delivery is meant to fail and leave the body without a
                // receipt, so the error is ignored there.
                CV_TRY(need(p->state > s.acceptedTo || !sent.error, "flight delivered"));
            }
        }
        return okStatus();
    }

    // Replay credit by the probe this build ships: kept for every credit battle, accepted for some.
    Status credit() {
#ifdef CV_BUILT_PROBE_DIR
        // The probe is named together with its pinned hash. A build without a probe cannot write
        // this history and fails in the other branch, since leaving the credit records out would
        // give a folder that does not match the plan.
        const credit::creditProbe probe{platform::joinPath(CV_BUILT_PROBE_DIR, credit::kProbeProgram),
                                        std::string(credit::pinnedProbeSha())};
#else
        return need(false, "this build has no replay probe");
#endif
        const std::string folder = platform::joinPath(scope.dir, credit::kReplayCreditFolder);
        CV_TRY(need(platform::createDirs(folder), "credit folder"));
        for (std::size_t i = 0; i < battles.size(); ++i) {
            const plannedBattle& p = plannedBattles()[i];
            if (!p.credit) continue;
            const replay::Candidate& c = battles[i];
            // Session and results hash together name the battle; the saved lineup, the credit
            // record and its receipt all use this stem, so each can be found from the candidate.
            const std::string stem = c.Payload.Session + "-" + c.Payload.SHA;
            replay::lineupEvidence lineup;
            CV_TRY(need(readRecord(platform::joinPath(queue.ledger.dir, replay::kLineupFolder, stem + ".json"), lineup,
                                   replay::decodeLineup),
                        "credit lineup"));
            // Credit is dated two hours after the start, an hour later than the battle's own
            // delivery.
            Result<credit::replayCreditWire> built = credit::buildReplayCredit(
                platform::joinPath(replays, replayName(p)), c, lineup, kCutoff, p.start + seconds(7200), probe);
            if (!built.ok()) return need(Status(built.error()), "credit");
            const std::string body = credit::replayCreditJson(*built);
            // The record is published before anything is sent, so battle A, whose credit goes to
            // the unreachable site, still keeps it. Battle B ends with the record and a receipt.
            CV_TRY(need(publishRecord(folder, stem + ".json", body), "credit record"));
            // The delivery carries the hash of exactly the bytes just published, and its receipt
            // goes beside the record under the same stem.
            const member::flightDelivery d{body, c.Payload.Session, sha256Hex(body),
                                           platform::joinPath(folder, stem + ".receipt.json")};
            const member::deliveryJournal::delivered sent =
                member::deliverFlightBound(d, siteFor(p.creditClosed), credit::kReplayCreditBodyLimit);
            CV_TRY(need(!p.creditClosed || !sent.error, "credit delivered"));
        }
        return okStatus();
    }

    Status retire() {
        Result<int> retired = flight::retireMemberRolling(scope, testfix::productTable(), kRetiredAt);
        if (!retired.ok()) return need(Status(retired.error()), "retirement");
        // At 2026-12-24T12:00 battle B is 7 days and 2 hours old and battle A only 6 days and 2
        // hours, so just B's chunk has passed a week. Any other count means the dates or the
        // receipts do not fit the plan, and the run stops.
        return need(*retired == 1, "one chunk retired");
    }

    // The index of closed battles, as a worker's tick leaves it once it has found their receipts.
    Status index() {
        {
            // The inner block ends the ledger tick before saveClosedBattles() is called on the
            // same queue.
            member::ledgerTick tick(queue.ledger);
            member::closedBattles& closed = queue.ledger.shared->closed;
            for (std::size_t i = 0; i < battles.size(); ++i) {
                // Only B, A and C are marked; the other four still have something open and must
                // not appear as closed.
                if (!chainClosed(plannedBattles()[i])) continue;
                const replay::Candidate& c = battles[i];
                // The ledger record is named by the hash of the candidate's JSON, unlike the
                // lineup and credit files, which use the hash of the results.
                const std::string record = c.Payload.Session + "-" + sha256Hex(replay::candidateJson(c)) + ".json";
                // A battle needs a mark for each closing kind, so all of them are set; the results
                // are ignored because only the saved index matters.
                for (const std::string& kind : closed.closingKinds()) (void)closed.mark(record, c.Payload.SHA, kind);
            }
        }
        return need(member::saveClosedBattles(queue), "closed index");
    }
};

}  // namespace

// The order is part of the method: lineups go out after their battles, flight bodies need the
// sealed chunks, credit reads the saved lineup, and retirement and the index come last because
// they look at what has been accepted. Returns the folder of the ledger, or the error of the first
// step that failed, with the partly written tree left in place.
Result<std::string> writeHistory() {
    writer w;
    CV_TRY(w.open());
    CV_TRY(w.track());
    CV_TRY(w.deliverBattles());
    CV_TRY(w.deliverLineups());
    CV_TRY(w.chunks());
    CV_TRY(w.deliverFlights());
    CV_TRY(w.credit());
    CV_TRY(w.retire());
    CV_TRY(w.index());
    return w.queue.ledger.dir;
}

}  // namespace cv::historytest
