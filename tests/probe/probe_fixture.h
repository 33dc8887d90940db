// Replays for whole-probe tests: a results block, a packet stream and the probe run on them in
// memory, with the hash maps of the unit entities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creditscan/main/probe.h"
#include "creditscan/wrpl/replay_file.h"
#include "testkit/battle.h"
#include "testkit/blk_writer.h"
#include "testkit/ecs_writer.h"
#include "testkit/packet_writer.h"
#include "testkit/probe_messages.h"
#include "testkit/replay_builder.h"

namespace probe_test {

using Bytes = std::vector<std::uint8_t>;

// A byte source over a string it owns. Reads go forward from pos_, with no way back, and may
// return fewer bytes than asked for; the end is reported as an EOF error, not as a count of 0.
class BytesSource : public cs::ByteSource {
public:
    explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        if (pos_ >= bytes_.size()) return cs::eofError();
        // The check above keeps pos_ below the size, so the subtraction cannot wrap. With 4 bytes
        // left and room for 16 this returns 4, and the next call gives EOF.
        const std::size_t n = std::min(dst.size(), bytes_.size() - pos_);
        std::copy_n(bytes_.data() + pos_, n, dst.data());
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// A results block with the owner and one player block per (userId, kills, deaths).
struct ResultPlayer {
    // Counts are text because resultsBlk() writes them as text values; {"1"} alone means user 1
    // with no kills and no deaths.
    std::string userId;
    std::string kills = "0";
    std::string deaths = "0";
};

inline Bytes resultsBlk(const std::string& author, const std::vector<ResultPlayer>& players) {
    cv::testkit::BlkWriter w;
    w.text(cv::testkit::BlkWriter::root, "authorUserId", author);
    for (const ResultPlayer& p : players) {
        const std::size_t b = w.addBlock(cv::testkit::BlkWriter::root, "player");
        w.text(b, "userId", p.userId).text(b, "kills", p.kills).text(b, "deaths", p.deaths);
    }
    return w.encodeFat();
}

// An empty results argument leaves the results block out of the replay. With compress false the
// packet stream is stored as given, without zstd.
inline Bytes replayBytes(const Bytes& stream, const Bytes& results, std::int32_t version = 101431, bool compress = true) {
    cv::testkit::ReplayBuilder b;
    b.set("Version", static_cast<std::uint32_t>(version));
    b.packets(compress ? cv::testkit::zstdCompress(stream) : stream);
    if (!results.empty()) b.results(results);
    return b.bytes();
}

// fatal is set when the run gave up as a whole. errors holds the lines handed to errorLine, in
// order, and can have entries in a run that is not fatal.
struct ProbeRun {
    std::optional<std::string> fatal;
    std::string trace;
    std::vector<std::string> errors;
};

inline ProbeRun runProbe(const Bytes& replay, std::string hashMaps = cv::testkit::unitHashMapsJson(),
                         cs::probe::ProbeSettings settings = {}) {
    cs::wrpl::MemoryReplayFile file(replay);
    ProbeRun run;
    cs::probe::ProbeEnvironment env;
    // The callbacks capture locals by reference, which holds because RunProbe() is called before
    // this function returns. Each opening copies hashMaps into a new source, so it reads from the
    // start.
    env.openHashMaps = [&]() -> cv::Result<std::unique_ptr<cs::ByteSource>> {
        // An empty hashMaps plays the part of a file that cannot be opened.
        if (hashMaps.empty()) return cv::Error("open data/ecshashes.json: No such file or directory");
        return std::unique_ptr<cs::ByteSource>(std::make_unique<BytesSource>(hashMaps));
    };
    env.errorLine = [&](std::string_view line) { run.errors.emplace_back(line); };
    env.settings = std::move(settings);
    cs::probe::ProbeOutcome out = cs::probe::RunProbe(file, env);
    if (out.fatal) run.fatal = out.fatal->text();
    run.trace = std::move(out.trace);
    return run;
}

}  // namespace probe_test

namespace probe_test {

// A battle built packet by packet: slot updates, unit constructions and destructions, kills,
// severe damage and any other packet, each with its own time stamp unless told otherwise.
struct BattleBuilder {
    // The account that replay() writes as author of the results; for the battle to have an owner's
    // slot, a player() call must use the same account.
    std::uint64_t owner = 300;
    cv::testkit::UnitWriter units;
    cv::testkit::PacketStreamWriter stream;
    std::uint32_t time = 1000;
    // Equals the number the next packet gets, as numbering starts at 0.
    std::uint64_t packets = 0;

    // A packet with a time stamp 10 after the previous one, or (stamped false) with none.
    BattleBuilder& packet(std::uint8_t type, Bytes payload, bool stamped = true) {
        // time moves before it is used, so the first stamped packet gets 1010; an unstamped one
        // leaves it alone.
        if (stamped) time += 10;
        stream.packet(type, stamped ? std::optional<std::uint32_t>(time) : std::nullopt, std::move(payload));
        ++packets;
        return *this;
    }
    BattleBuilder& player(std::uint16_t slot, std::uint64_t account, std::vector<cv::testkit::IdField> extra = {}) {
        cv::testkit::SlotPlayerPlan p;
        p.accountId = account;
        p.name = "p" + std::to_string(slot);
        p.extra = std::move(extra);
        const std::vector<cv::testkit::SlotObjectMessage> msgs = {
            cv::testkit::slotMessage(slot, cv::testkit::slotRecord(p))};
        return packet(4, cv::testkit::slotPayload(msgs));
    }
    BattleBuilder& construct(std::vector<cv::testkit::UnitPlan> plans) {
        std::vector<Bytes> msgs;
        for (const auto& u : plans) msgs.push_back(units.constructMessage(u));
        return packet(6, cv::testkit::ecsBatchPayload(msgs));
    }
    // Takes the index given to unit(), not the uid: in the golden battle 1001, for the unit with
    // uid 11.
    BattleBuilder& destroy(std::uint32_t index, std::uint32_t generation = 0) {
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> ids = {{index, generation}};
        return packet(6, cv::testkit::ecsDestructionPayload(ids));
    }
    BattleBuilder& kill(const cv::testkit::KillPlan& k, bool stamped = true) {
        return packet(4, cv::testkit::killPayload(k), stamped);
    }
    BattleBuilder& severe(const cv::testkit::SeverePlan& s) { return packet(4, cv::testkit::severePayload(s)); }

    // Can be called on a battle still being built. The results are fixed at 1 kill and 0 deaths
    // for the owner and zeros for user 1, whatever kills were added; goldenResultsBytes() relies
    // on this.
    Bytes replay(std::int32_t version = 101431) const {
        return replayBytes(stream.bytes(),
                           resultsBlk(std::to_string(owner), {{std::to_string(owner), "1", "0"}, {"1"}}), version);
    }
};

inline cv::testkit::UnitPlan unit(std::uint32_t index, std::int32_t uid, std::optional<std::int32_t> playerId,
                                  std::optional<std::string> className, std::string templateName = "aircraft") {
    cv::testkit::UnitPlan u;
    u.index = index;
    u.uid = uid;
    u.playerId = playerId;
    u.className = std::move(className);
    u.templateName = std::move(templateName);
    return u;
}

}  // namespace probe_test
