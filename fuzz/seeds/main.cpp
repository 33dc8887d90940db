// fuzz-seeds OUT: writes a few small valid inputs per fuzz target into OUT/<target>/, built with
// testkit's builders and the system's own record writers. Seeds are made at build or run time;
// none is kept in the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/desktop/connection_json.h"
#include "collector/member/attempt.h"
#include "collector/desktop/member_credentials.h"
#include "collector/member/delivery.h"
#include "collector/member/transport.h"
#include "collector/member/settings.h"
#include "collector/member/tracking.h"
#include "collector/replay/aircraft_detail.h"
#include "collector/replay/candidate.h"
#include "collector/replay/fat.h"
#include "creditscan/wrpl/blk.h"
#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/replay_file.h"
#include "creditscan/wrpl/wrplRead.h"
#include "testkit/battle.h"
#include "testkit/bit_writer.h"
#include "testkit/blk_writer.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"
#include "collector/flight/flight_capture.h"
#include "collector/flight/flight_transport.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/rolling_read.h"
#include "collector/flight/member_retention.h"
#include "collector/hud/hud_expanded_transport.h"
#include "collector/credit/credit_policy.h"
#include "collector/credit/credit_trace.h"
#include "collector/credit/replay_credit.h"
#include "creditscan/main/probe.h"
#include "tests/credit/trace_fixture.h"
#include "tests/replay/battle_fixture.h"
#include "tests/flight/rolling_fixture.h"
#include "tests/replay/history_battle.h"
#include "collector/desktop/member_history_options.h"
#include "collector/history/member_history.h"
#include "collector/member/lineup_transport.h"
#include "fuzz/targets/history_folder.h"

namespace fs = std::filesystem;
using namespace cv;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes each seed to root/target/name and remembers whether anything went wrong. A refused or
// unwritable seed is reported on stderr and sets failed_, but the run goes on, so one run lists
// every such problem and main turns the flag into the exit code.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // `accepted`: whether the target's reader takes the seed, as every seed here should; a seed
    // that the reader refuses only reaches its first checks, so it fails the run.
    void add(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes,
             bool accepted = true) {
        // A refused seed is still written below, so it can be inspected after the failed run.
        if (!accepted) {
            std::fprintf(stderr, "fuzz-seeds: the reader of %s refuses seed %s\n", target.c_str(), name.c_str());
            failed_ = true;
        }
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        // An existing file is replaced, so names must be unique within a target; a second seed of
        // the same name would overwrite the first while count_ counts both.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // One test covers both steps: a stream that could not be opened also fails the write.
        if (!out) {
            std::fprintf(stderr, "fuzz-seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
            failed_ = true;
        }
        ++count_;
    }
    // The view carries its own length, so zero bytes inside the text reach the file. Several seeds
    // below use a zero byte as a selector or separator.
    void add(const std::string& target, const std::string& name, std::string_view text, bool accepted = true) {
        add(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), accepted);
    }
    bool failed() const { return failed_; }
    int count() const { return count_; }

private:
    fs::path root_;
    bool failed_ = false;
    int count_ = 0;
};

// Takes views, so the parts need to live only until the call returns; callers can pass temporaries
// such as a one-byte selector.
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The battles every replay-based seed starts from.
std::vector<std::pair<std::string, testfix::Battle>> battles() {
    // The order matters: probeSeeds takes entry 0 for its results and collectorSeeds takes entry 1
    // for the stored records. The names become seed names, and "unicode" also selects the
    // nicknames to try.
    std::vector<std::pair<std::string, testfix::Battle>> out;
    testfix::Battle arcade;
    arcade.startTime = 1772366340;  // 2026-03-01T11:59:00Z
    out.emplace_back("arcade", arcade);

    // Starts as a copy of arcade, so the start time and whatever is not set here stay equal. The
    // craft keys 0, 3 and 12 leave gaps, so a reader cannot treat them as consecutive positions.
    testfix::Battle realistic = arcade;
    realistic.mission = "gamedata/missions/cta/planes/historical/test_map.blk";
    realistic.status = "fail";
    realistic.aiKills = 4;
    realistic.version = 101421;
    realistic.nickname = "pilot";  // another spelling of the configured nickname
    realistic.crafts = {{"0", "bf_109f_4"}, {"3", "fw_190a_5"}, {"12", "me_262a_1a"}};
    out.emplace_back("realistic", realistic);

    testfix::Battle unknown = arcade;
    unknown.status = "";
    unknown.nickname = "\xce\xa0\xce\xb9\xce\xbb\xcf\x8c\xcf\x84\xce\xbf\xcf\x82";  // Greek
    // Runs while the results are being built and adds to them: one more counter in the player's
    // block, a float in the root, and a second "player" block with another user id, so the reader
    // has to tell two players apart.
    unknown.tweak = [](testkit::BlkWriter& w, const testfix::BattleBlocks& b) {
        w.integer(b.player, "missileEvades", 2);
        w.real(b.root, "timePlayed", 611.5f);
        std::size_t other = w.addBlock(testkit::BlkWriter::root, "player");
        w.text(other, "userId", "778").text(other, "name", "Wingman").integer(other, "kills", 1);
    };
    out.emplace_back("unicode", unknown);
    return out;
}

// Header bytes then results, preceded by the nickname line, for the candidate and lineup targets.
Bytes replayInput(const std::string& nickname, const testfix::Battle& battle) {
    const Bytes header = battle.replay().header();
    const Bytes results = battle.results();
    // The line feed ends the nickname and the header is cut to exactly kHeaderBytes, so the
    // results are whatever remains after those two.
    return concat({textBytes(nickname + "\n"), std::span(header).first(replay::kHeaderBytes), results});
}

// BLK documents with every parameter type and a few block shapes.
std::vector<std::pair<std::string, Bytes>> fatDocuments() {
    // Entry 0 also serves probeSeeds as the settings document, and collectorSeeds treats
    // "all-types" and "root-only" by name, so a change of order or name here must be carried over
    // there.
    std::vector<std::pair<std::string, Bytes>> out;
    testkit::BlkWriter all;
    const std::size_t a = all.addBlock(testkit::BlkWriter::root, "a");
    const std::size_t b = all.addBlock(testkit::BlkWriter::root, "b");
    // Block c lies inside a, while a and b sit side by side under the root. Both a and c get a
    // parameter called "integer", with -7 and 8, so the value found depends on the block.
    const std::size_t c = all.addBlock(a, "c");
    all.text(testkit::BlkWriter::root, "text", "value").textByName(a, "named", "a");
    all.integer(a, "integer", -7).real(a, "real", 1.5f).real2(b, "real2", {1, 2});
    all.real3(b, "real3", {1, 2, 3}).real4(b, "real4", {1, 2, 3, 4}).int2(c, "int2", {1, -2});
    all.int3(c, "int3", {1, 2, 3}).boolean(c, "bool", true).color(c, "color", {1, 2, 3, 4});
    // The matrix is twelve numbers: three unit vectors, then 5, 6, 7. The long value does not fit
    // in 32 bits, so reading only four of its bytes would give a different number.
    all.matrix(b, "matrix", {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}).longInteger(a, "long", -1234567890123LL);
    all.int4(b, "int4", {1, 2, 3, 4}).integer(c, "integer", 8);
    out.emplace_back("all-types", all.encodeFat());

    // Each round adds a block inside the previous one, giving a chain of twelve "level" blocks
    // whose depth runs from 0 to 11.
    testkit::BlkWriter deep;
    std::size_t parent = testkit::BlkWriter::root;
    for (int i = 0; i < 12; ++i) {
        parent = deep.addBlock(parent, "level");
        deep.integer(parent, "depth", i);
    }
    out.emplace_back("deep", deep.encodeFat());

    // Twenty blocks side by side under the root, named "even" for i = 0, "odd" for i = 1 and so
    // on, so each of the two names occurs ten times.
    testkit::BlkWriter wide;
    for (int i = 0; i < 20; ++i) {
        const std::size_t blk = wide.addBlock(testkit::BlkWriter::root, i % 2 ? "odd" : "even");
        wide.text(blk, "name", "n" + std::to_string(i)).integer(blk, "kills", i);
    }
    out.emplace_back("wide", wide.encodeFat());

    // The smallest document: a root without parameters or child blocks.
    testkit::BlkWriter empty;
    out.emplace_back("root-only", empty.encodeFat());
    return out;
}

// The zstd-compressed FAT kind the probe reads: kind 2, the 24-bit length, a zstd frame.
Bytes fatZstd(const Bytes& fat) {
    const Bytes frame = testkit::zstdCompress(fat);
    // The length is stored low byte first: a frame of 300 bytes (0x12C) gives 2C 01 00. Only 24
    // bits are kept, so the frame must be smaller than 16 MiB.
    Bytes out{2, static_cast<std::uint8_t>(frame.size()), static_cast<std::uint8_t>(frame.size() >> 8),
              static_cast<std::uint8_t>(frame.size() >> 16)};
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Six packets of types 1 to 6 with payloads of 3, 2, 70, 8, 0 and 200 bytes. Three are written
// through a PacketPlan, which sets the width of the length prefix to 3, 5 and 2 bytes, so a reader
// meets several widths in one stream.
Bytes packetStream() {
    testkit::PacketStreamWriter w;
    w.packet(0x01, 1000, {0x10, 0x20, 0x30});
    w.packet(0x02, std::nullopt, {0xAA, 0xBB});
    testkit::PacketPlan longPrefix;
    longPrefix.type = 0x03;
    longPrefix.time = 2000;
    longPrefix.payload = Bytes(70, 0x5A);
    longPrefix.prefixLength = 3;
    w.packet(longPrefix);
    testkit::PacketPlan fiveByte;
    fiveByte.type = 0x04;
    fiveByte.payload = {1, 2, 3, 4, 5, 6, 7, 8};
    fiveByte.prefixLength = 5;
    w.packet(fiveByte);
    // A packet with a time but no payload: the reader must go straight on to the next one.
    w.packet(0x05, 3000, {});
    testkit::PacketPlan twoByte;
    twoByte.type = 0x06;
    twoByte.time = 4000;
    twoByte.payload = Bytes(200, 0x11);
    twoByte.prefixLength = 2;
    w.packet(twoByte);
    return w.bytes();
}

// Tells whether the record's own decoder accepts the bytes; the decoded record is thrown away. The
// caller has to name T, since it appears in no parameter, while Decode is deduced from the
// function passed in.
template <class T, class Decode>
bool reads(std::string_view bytes, Decode decode) {
    T record;
    return decodeRecord(bytes, record, decode).ok();
}

// Builds the seeds for the collector's readers in two parts: whole battles first, then single
// records, settings, version texts, connections and site answers. Where a reader is called here,
// its verdict goes to add as `accepted`, so a change in a format or a reader shows up as a failed
// run.
void collectorSeeds(SeedWriter& s) {
    // Runs on across battles and nicknames, which keeps the names unique: arcade-0, arcade-1,
    // realistic-2 and so on up to unicode-5.
    int n = 0;
    for (const auto& [name, battle] : battles()) {
        const Bytes file = battle.replay().bytes();
        // A view into file, which must therefore stay alive and unchanged for the whole round.
        const auto header = std::span(file).first(replay::kHeaderBytes);
        s.add("replay_header", name, header, replay::parse(header).ok());
        const replay::Evidence evidence = testfix::evidenceOf(file);
        s.add("replay_file", name, file);
        s.add("results_fat", name, battle.results(), replay::parseFAT(battle.results()).ok());
        // The configured nickname in two spellings that match the replay's.
        const std::vector<std::string> nicknames =
            name == "unicode"
                ? std::vector<std::string>{battle.nickname, "\xce\xa0\xce\x99\xce\x9b\xce\x8c\xce\xa4\xce\x9f\xce\xa3"}
                : std::vector<std::string>{"Pilot", "PILOT"};
        for (const std::string& nickname : nicknames) {
            const Bytes input = replayInput(nickname, battle);
            // The check uses the evidence of the whole file and the nickname, not the joined
            // input. If the layout made by replayInput drifts from what the target splits, this
            // check does not notice.
            s.add("battle_candidate", name + "-" + std::to_string(n), input,
                  replay::decodeCandidateFor(evidence, nickname).ok());
            s.add("selected_lineup", name + "-" + std::to_string(n), input,
                  replay::selectedLineupFor(evidence, nickname).ok());
            ++n;
        }
    }
    // The collector refuses the types it does not know (13) and documents without names.
    for (const auto& [name, doc] : fatDocuments()) {
        // The two named documents pass whatever parseFAT says of them; "deep" and "wide" have to
        // parse.
        s.add("results_fat", name, doc, name == "all-types" || name == "root-only" || replay::parseFAT(doc).ok());
    }

    // The stored records, as the system writes them.
    const testfix::Battle battle = battles()[1].second;
    const replay::Evidence evidence = testfix::evidenceOf(battle.replay().bytes());
    // Battle 1 must stay decodable for "Pilot", because this result and the next are dereferenced
    // directly. Its own nickname is "pilot", so the match depends on ignoring case.
    const replay::Candidate candidate = *replay::decodeCandidateFor(evidence, "Pilot");
    const replay::lineupEvidence lineup = *replay::selectedLineupFor(evidence, "Pilot");
    auto tracking = [&](const std::string& name, const std::string& bytes) {
        s.add("record_tracking", name, bytes, reads<replay::Candidate>(bytes, replay::decodeCandidate));
    };
    tracking("candidate", replay::candidateJson(candidate));
    // A variant with the two optional parts removed and a nonzero evade count. The line feed added
    // when it is written checks that the decoder accepts one after the record.
    replay::Candidate plain = candidate;
    plain.AI.reset();
    plain.Total.reset();
    plain.Payload.Evades = 3;
    tracking("no-ai", replay::candidateJson(plain) + "\n");
    const std::string lineupBytes = replay::lineupJson(lineup);
    s.add("record_lineup", "lineup", lineupBytes, reads<replay::lineupEvidence>(lineupBytes, replay::decodeLineup));

    member::trackScope scope{"Pilot", "2.63.0.13", "/home/pilot/Replays", "/home/pilot/WarThunder",
                             testfix::instant("2026-02-01T10:00:00.25Z")};
    // Captures scope by reference, so each call writes the scope as it stands at that moment; the
    // changes between the two calls make the second seed.
    auto scopeSeed = [&](const std::string& name) {
        const std::string bytes = member::scopeJson(scope);
        s.add("record_scope", name, bytes, reads<member::trackScope>(bytes, member::decodeScope));
    };
    scopeSeed("scope");
    // The second scope takes edge values: a cutoff at Unix time zero, and a player name with
    // non-ASCII letters and the characters <&>, which some JSON writers escape.
    scope.Cutoff = testfix::instant("1970-01-01T00:00:00Z");
    scope.Player = "\xce\xa0\xce\xb9\xce\xbb\xcf\x8c\xcf\x84\xce\xbf\xcf\x82 <&>";
    scopeSeed("scope-escapes");

    // The digest is the SHA-256 of the candidate's JSON, so it has to be computed from exactly the
    // candidate stored beside it. The receipt below repeats the entry's digest, which ties the two
    // records together.
    const member::deliveryEntry entry{"42", std::string(member::kMemberPrivateUpload), candidate,
                                      sha256Hex(replay::candidateJson(candidate))};
    const std::string entryBytes = member::deliveryEntryJson(entry);
    s.add("record_delivery_entry", "entry", entryBytes,
          reads<member::deliveryEntry>(entryBytes, member::decodeDeliveryEntry));
    Attempt accepted{candidate.Payload.Session, 200, "stored", std::string(kOutcomeAccepted), ""};
    const member::deliveryReceipt receipt{"42", std::string(member::kMemberPrivateUpload), entry.Digest, accepted,
                                          "2026-03-01T12:01:00.5Z"};
    const std::string receiptBytes = member::deliveryReceiptJson(receipt);
    s.add("record_delivery_receipt", "receipt", receiptBytes,
          reads<member::deliveryReceipt>(receiptBytes, member::decodeDeliveryReceipt));
    // The opposite of accepted: status 409 with an error code and no disposition, where the
    // accepted attempt has a disposition and no error code.
    Attempt refused{candidate.Payload.Session, 409, "", std::string(kOutcomeUnexpectedStatus), "cv_wt_conflict"};
    for (const auto& [name, attempt] : {std::pair{"accepted", accepted}, std::pair{"refused", refused}}) {
        const std::string bytes = member::lineupReceiptJson({sha256Hex("body"), attempt});
        s.add("record_companion_receipt", name, bytes, reads<member::lineupReceipt>(bytes, member::decodeLineupReceipt));
    }

    // Three forms that settingsOf must accept: both folders as the system's writer stores them, a
    // hand-written object with one folder and escaped backslashes, and a bare null. The first
    // element spells out the pair type, since the braces alone give the compiler nothing to deduce
    // it from.
    for (const auto& [name, text] : {
             std::pair<std::string, std::string>{
                 "both", member::settingsBytes({"/home/pilot/Replays", "/home/pilot/WarThunder"})},
             {"replays-only", "{\"replay_dir\":\"C:\\\\Games\\\\Replays\"}"},
             {"null", "null\n"},
         }) {
        s.add("settings", name, text, member::settingsOf(text).ok());
    }

    // A plain version, one with a byte order mark, spaces and a line end around it, and one of
    // five numbers between other white space. That last literal is split in two because a hex
    // escape takes every hex digit that follows: written in one piece, \x83 would swallow the 1.
    for (const auto& [name, text] : {
             std::pair<std::string, std::string>{"plain", "2.63.0.13"},
             {"bom-spaces", "\xEF\xBB\xBF  2.61.0.71\r\n"},
             {"long",
              "\xe2\x80\x83"
              "1.2.3.4.5\t"},
         }) {
        s.add("game_version", name, text, member::versionOf(text).ok());
    }

    // All three seeds share this key, so if connectionOf stops accepting its shape they all fail
    // the run.
    const std::string key = "cvwtmk.42." + std::string(64, 'a');
    for (const auto& [name, text] : {
             // The third seed has spaces around the object, its members in another order and an
             // unknown member with nested values, which the reader must step over.
             std::pair<std::string, std::string>{"tag", desktop::connectionJson({"Pilot", key, "-ABC-"})},
             {"no-tag", desktop::connectionJson({"\xce\xa0\xce\xb9\xce\xbb\xcf\x8c\xcf\x84\xce\xbf\xcf\x82", key, ""})},
             {"extra", " {\"player\":\"Pilot\",\"x\":[1,-2.5e3,{\"y\":null}],\"key\":\"" + key + "\"} "},
         }) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        s.add("connection_plain", name, bytes, desktop::connectionOf(bytes).ok());
    }

    // The selector byte: bit 0 status 200, bit 1 a companion kind.
    const std::string session = "0123456789abcdef";
    const std::string companionBody = R"({"session_id":"0123456789abcdef"})";
    const std::string ack = R"({"session_id":")" + session +
                            R"(","disposition":"stored","ranking_eligible":false,"official_verified":false})";
    // Carries the SHA-256 of companionBody, so the hash in the answer agrees with the body that is
    // passed to the check below. The unknown member "extra" must not lead to a refusal.
    const std::string lineupAck =
        R"({"session_id":")" + session + R"(","evidence_sha256":")" + sha256Hex(companionBody) +
        R"(","disposition":"duplicate","ranking_eligible":false,"official_verified":false,"extra":1})";
    const std::string errorBody = R"({"code":"cv_wt_invalid_member_key","message":"no"})";
    // The selector is put in front only for the file; the reader is checked on the answer alone. 1
    // means status 200 for a battle, 3 sets the companion bit as well, and 0x90 has both low bits
    // clear, so it stands for an error status.
    s.add("site_ack", "battle", "\x01" + ack,
          member::acceptedDisposition(ack, session, member::kBattleAcceptKind, companionBody).has_value());
    s.add("site_ack", "lineup", "\x03" + lineupAck,
          member::acceptedDisposition(lineupAck, session, "lineup", companionBody).has_value());
    s.add("site_ack", "error", "\x90" + errorBody, !member::siteErrorCode(errorBody).empty());
}

// Reads a replay's packet stream to its end; true when it ends cleanly.
bool streamReads(const Bytes& file) {
    // The opened reader draws its packets from f, and f only views file, so both must outlive
    // opened; declaring f first ensures that it is destroyed last.
    cs::wrpl::MemoryReplayFile f(file);
    cs::wrpl::OpenReplayResult opened = cs::wrpl::OpenReplay(f, true, true, true);
    if (!opened.ok() || !opened.Reader->PacketStream) return false;
    Bytes all;
    // A stream that ends cleanly but holds no bytes also counts as a failure, as such a seed would
    // exercise nothing behind the opener.
    return cs::ReadAll(*opened.Reader->PacketStream, all).ok() && !all.empty();
}

bool packetsRead(const Bytes& stream) {
    cs::wrpl::MemoryReplayFile f(stream);
    cs::packet::PacketStreamReader reader = cs::packet::NewPacketStreamReader(f);
    cs::packet::Packet pk;
    for (;;) {
        // ReadPacket yields true at the end of the stream and false after a packet, so the loop
        // leaves only at a clean end or at an error. The same packet object is filled again each
        // time.
        cv::Result<bool> end = reader.ReadPacket(pk);
        if (!end.ok()) return false;
        if (*end) return true;
    }
}

void probeSeeds(SeedWriter& s) {
    for (const auto& [name, doc] : fatDocuments()) {
        s.add("probe_blk", name, doc, cs::wrpl::ParseBlk(doc).ok());
        // Each document is stored twice, plain and as the compressed kind, for example "deep" and
        // "deep-zstd"; ParseBlk has to take both.
        const Bytes packed = fatZstd(doc);
        s.add("probe_blk", name + "-zstd", packed, cs::wrpl::ParseBlk(packed).ok());
    }
    const Bytes results = battles()[0].second.results();
    s.add("probe_blk", "battle", results, cs::wrpl::ParseBlk(results).ok());

    const Bytes packets = packetStream();
    const Bytes settingsDoc = fatDocuments()[0].second;
    // The three replays differ in what they hold: the first has settings, packets and results, the
    // second no results and the third no settings. streamReads asks for all three parts, so the
    // opener must cope with one being absent.
    testkit::ReplayBuilder zstd;
    zstd.set("SessionID", 0x0123456789abcdefULL).settings(settingsDoc).packets(testkit::zstdCompress(packets));
    zstd.results(results);
    testkit::ReplayBuilder zlib;
    zlib.settings(settingsDoc).packets(testkit::zlibCompress(packets));
    testkit::ReplayBuilder unsized;
    unsized.packets(testkit::zstdCompress(packets, 1, false)).results(results);
    for (const auto& [name, builder] :
         {std::pair{"zstd", zstd}, std::pair{"zlib-no-results", zlib}, std::pair{"zstd-unsized", unsized}}) {
        s.add("probe_stream", name, builder.bytes(), streamReads(builder.bytes()));
    }

    // Small whole battles: every message kind the probe reads, in the order a stream holds them.
    for (const auto& [name, players, compress] :
         {std::tuple{"battle-4", 4, true}, std::tuple{"battle-8-plain", 8, false}}) {
        // The two battles differ only in the number of players and in whether some batches are
        // compressed.
        testkit::BattlePlan plan;
        plan.players = players;
        plan.ownerSlot = 1;
        plan.ownerKills = 1;
        plan.ownerDeaths = 1;
        plan.otherKills = 1;
        plan.severePerKill = 1;
        plan.transientEntities = 3;
        plan.compressSomeBatches = compress;
        Bytes stream;
        // The generator hands the stream out in pieces, which are joined here because the targets
        // take it as one input.
        const testkit::BattleSummary summary = testkit::generateBattle(
            plan, [&](std::span<const std::uint8_t> piece) { stream.insert(stream.end(), piece.begin(), piece.end()); });
        // The plan asks for one kill by the owner, one death of the owner and one kill among the
        // others, so the summary must list 1 + 1 + 1 = 3. Changing those counts means changing
        // this number too.
        const bool framed = packetsRead(stream) && summary.kills.size() == 3;
        // The same stream goes to five targets, each with its own folder.
        for (const char* target : {"probe_ecs", "probe_slot", "probe_kill", "probe_severe", "probe_whole"}) {
            s.add(target, name, stream, framed);
        }
    }

    for (std::uint8_t piece : {0, 1, 7}) {
        // The first byte belongs to the target's input and not to the stream, so the check reads
        // the packets without it.
        s.add("probe_packets", "piece-" + std::to_string(piece), concat({Bytes{piece}, packets}), packetsRead(packets));
    }

    // Mode byte: 0 the 255-field layout, 1 the 32-field layout, 2 entity ids, 3 bit reader ops.
    // The seeds' field readers read each field whole.
    const auto whole = [](cs::danet::BitReader& r, std::uint32_t size) { return r.ReadBits(size).status; };
    // Each entry is a field number, a size in bits and the bytes. The sizes include 3 bits, so
    // later fields do not start on a byte boundary, and number 200 fits only the 255-field layout.
    std::vector<testkit::IdField> fields = {
        {0, 8, {0xAB}, std::nullopt},
        {5, 16, {0x12, 0x34}, std::nullopt},
        {9, 3, {0xE0}, std::nullopt},
        {200, 40, {1, 2, 3, 4, 5}, std::nullopt},
    };
    // Reads the bare record first, then stores it behind its mode byte. The callback must consume
    // exactly the size it is given, or the following field would be read from the wrong position.
    auto id255 = [&](const std::string& name, std::uint8_t mode, const Bytes& record) {
        cs::danet::BitReader r(record);
        const bool ok = cs::idfieldserializer::DeserializeIdFieldSerializer255(r, [&](std::uint16_t, std::uint32_t size) {
                            return whole(r, size);
                        }).ok();
        s.add("probe_idfields", name, concat({Bytes{mode}, record}), ok);
    };
    id255("id255", 0, testkit::idField255Record(fields, 8));
    // Mode 4 keeps the two low bits at 0, as in the seed before, and sets the bit above them.
    // Field 200 is left out, so the remaining numbers 0, 5 and 9 are all below 16.
    id255("id255-narrow", 4, testkit::idField255Record(std::span(fields).first(3), 4));
    std::vector<testkit::IdField> fields32 = {
        {1, 8, {0x7F}, std::nullopt}, {4, 1, {0x80}, std::nullopt}, {31, 32, {1, 2, 3, 4}, std::nullopt}};
    // Holds 31, the highest number the 32-field layout has, and a field of a single bit.
    const Bytes record32 = testkit::idField32Record(fields32);
    {
        cs::danet::BitReader r(record32);
        const bool ok = cs::idfieldserializer::DeserializeIdFieldSerializer32(r, [&](std::uint8_t, std::uint32_t size) {
                            return whole(r, size);
                        }).ok();
        s.add("probe_idfields", "id32", concat({Bytes{1}, record32}), ok);
    }
    testkit::BitWriter eids;
    // The first number appears twice with different second numbers, then grows to 0x3FFFFF, which
    // is 22 set bits. This seed and "ops" are added without a check of their own.
    eids.eid(5, 0).eid(5, 1).eid(300, 200).eid(0x3FFFFF, 255);
    s.add("probe_idfields", "eids", concat({Bytes{2}, eids.data()}));
    testkit::BitWriter data;
    data.lenStr("name").compressed(300, 2).u32le(7).u64le(9).bits(5, 3).eid(17, 2);
    // An operation fills the low three bits and its argument the five above: 0 | (3 << 3) is 24,
    // and 7 | (20 << 3) is 167, which still fits in a byte.
    const Bytes ops = {1, 2, 5, 6, 0 | (3 << 3), 4, 3 | (9 << 3), 7 | (20 << 3)};
    // The count of operations sits above the two mode bits: 3 | (8 << 2) = 35. Six bits are left
    // for it, so the list can grow to at most 63 operations.
    s.add("probe_idfields", "ops", concat({Bytes{static_cast<std::uint8_t>(3 | (ops.size() << 2))}, ops, data.data()}));
}

// Builds seeds for what is read from the running game and for the flight records made from it:
// single answers, a growing HUD log, tick journals, and the seal, retirement marker and upload
// body that refer to those journals by hash.
void telemetrySeeds(SeedWriter& s) {
    // The game's answers; the selector byte: 0 map, 1 indicators, 2 state.
    for (const auto& [name, selector, body] : {
             std::tuple<std::string, std::uint8_t, std::string>{
                 "map", 0, R"({"valid":true,"map_generation":3,"grid_size":[1,2]})"},
             {"map-null", 0, R"({"valid":null,"map_generation":null})"},
             {"indicators", 1, R"({"valid":true,"army":"air","type":"p_51d_20_na","speed":0.5})"},
             {"state", 2,
              R"({"valid":true,"TAS, km/h":450.5,"H, m":1200,"M":0.4,"IAS, km/h":420,"Ny":1.1,"Vy, m/s":-3.2,"AoA, deg":2})"},
         }) {
        // An answer counts as read only if it is valid JSON and the reader chosen by its selector
        // accepts it; when parsing fails, all three branches are skipped and read stays false.
        Result<Json> parsed = parseAnswerJson(body);
        bool read = parsed.ok();
        if (read && selector == 0) {
            flight::flightMap m;
            read = flight::readFlightMap(*parsed, m);
        } else if (read && selector == 1) {
            flight::flightIndicator i;
            read = flight::readFlightIndicator(*parsed, i);
        } else if (read) {
            flight::flightState st;
            read = flight::readFlightState(*parsed, st);
        }
        // The selector is made with an explicit length of one, because for the map it is a zero
        // byte, which a string literal would drop.
        s.add("telemetry_answers", name, std::string(1, static_cast<char>(selector)) + body, read);
    }

    // HUD log answers growing tick by tick, NUL between answers; the tracker is "-ABC- Pilot".
    std::string log;
    std::string answers;
    const std::vector<std::string> messages = {
        "=SQ= Enemy (Bf 109 F-4) shot down Other (Yak-3)",
        "-ABC- Pilot (P-51D-20) shot down =SQ= Enemy (Bf 109 F-4)",
        "-ABC- Pilot (P-51D-20) critically damaged Other (Yak-3)",
        "-ABC- Pilot (P-51D-20) has crashed.",
    };
    // Each answer repeats the whole log so far: the first holds message 1, the fourth holds
    // messages 1 to 4 with times 10 to 40. A tracker therefore sees old lines again and has to
    // count only the new ones.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!log.empty()) log += ",";
        // The text is placed between the quotes without escaping, so the messages above must not
        // contain quotes or backslashes.
        log += R"({"id":)" + std::to_string(i + 1) + R"(,"msg":")" + messages[i] +
               R"(","sender":"","enemy":false,"mode":"","time":)" + std::to_string(10 * (i + 1)) + "}";
        if (!answers.empty()) answers += std::string(1, '\0');
        answers += R"({"events":[],"damage":[)" + log + "]}";
    }
    s.add("hud_tracker", "growing-log", answers);

    // Journals as the writer stores them.
    std::vector<flight::flightTick> ticks;
    // Six ticks 1.5 seconds apart, from 0 to 7.5 seconds after the start, followed by an inactive
    // one at 10 seconds. Both journal versions are made from these same ticks.
    for (int i = 0; i < 6; ++i) ticks.push_back(rolltest::observed(rolltest::kStart + seconds(i * 3) / 2, 4));
    ticks.push_back(rolltest::inactive(rolltest::kStart + seconds(10)));
    const std::string v1 = rolltest::v1Journal(ticks);
    const std::string v2 = rolltest::v2Journal(ticks);
    s.add("flight_journal", "v1", std::string(1, '\0') + v1);
    s.add("flight_journal", "v2", "\x01" + v2);
    // The zero byte separates the two journals, so the first must not contain one.
    s.add("flight_pair", "pair", v1 + std::string(1, '\0') + v2);

    flight::rollingSeal seal;
    seal.Name = "chunk-0001";
    seal.First = {rolltest::kStart, 4};
    // The seal has to describe the journals above: its last tick is the inactive one at 10
    // seconds, hence no generation, the boundary after it lies two seconds later, and the hashes
    // cover v1 and v2 exactly as written.
    seal.Last = {rolltest::kStart + seconds(10), std::nullopt};
    seal.After = flight::rollingBoundary{rolltest::kStart + seconds(12), 5};
    seal.V1 = sha256Hex(v1);
    seal.V2 = sha256Hex(v2);
    if (Result<std::string> bytes = flight::rollingSealJson(seal); bytes.ok()) {
        s.add("record_rolling_seal", "seal", *bytes, reads<flight::rollingSeal>(*bytes, flight::decodeRollingSeal));
    } else {
        // If the writer fails, a refused seed is added instead, so the run fails visibly rather
        // than leaving the target without a seed.
        s.add("record_rolling_seal", "seal", std::string_view("{}"), false);
    }

    flight::rollingRetirement marker{seal, "0123456789abcdef", sha256Hex("results")};
    for (const auto& [name, sealed] : {std::pair{"retired", seal}, std::pair{"retired-v1-only", seal}}) {
        // Set afresh in each round, before the v1-only changes are made to the marker's copy, so
        // seal itself stays whole.
        marker.Seal = sealed;
        if (std::string_view(name) == "retired-v1-only") {
            // This variant has no version 2 hash, and its boundary lies two seconds before the
            // first tick instead of after the last.
            marker.Seal.V2.clear();
            marker.Seal.After.reset();
            marker.Seal.Before = flight::rollingBoundary{rolltest::kStart - seconds(2), std::nullopt};
        }
        Result<std::string> bytes = flight::rollingRetirementJson(marker);
        const bool read = bytes.ok() && reads<flight::rollingRetirement>(*bytes, flight::decodeRollingRetirement);
        s.add("record_rolling_retirement", name, bytes.ok() ? *bytes : std::string("{}"), read);
    }

    flight::flightV2Wire wire;
    wire.Session = "0123456789abcdef";
    wire.Player = "Pilot";
    wire.BaseHash = sha256Hex("results");
    wire.ParentHash = sha256Hex("v1 body");
    // Hash of the version 2 journal built above, so the body refers to the capture stored in the
    // flight_pair seed.
    wire.CaptureHash = sha256Hex(v2);
    if (Result<std::string> bytes = flight::flightV2WireJson(wire); bytes.ok()) {
        s.add("record_flight_body", "v2", "\x01" + *bytes,
              reads<flight::flightV2Wire>(*bytes, flight::decodeFlightV2Wire));
    } else {
        s.add("record_flight_body", "v2", std::string_view("\x01{}"), false);
    }
}

// The expanded HUD upload body of a flight whose HUD log showed the member's damage and honors.
void hudExpandedSeeds(SeedWriter& s) {
    const std::vector<std::pair<std::int64_t, std::string>> messages = {
        {3, "-ABC- Pilot (Yak-3) critically damaged =SQ= Enemy (Bf 109 F-4)"},
        {4, "=SQ= Enemy (Fw 190 A-5) set afire -ABC- Pilot (Yak-3)"},
        {5, "-ABC- Pilot (Yak-3) severely damaged Other (Ju 87 D-5)"},
    };
    // The ticks form one short session: a baseline, then one that carries the events, then one
    // where the HUD is unavailable.
    std::vector<hud::expandedHUDTick> ticks{hud::expandedHUDStatus("baseline")};
    hud::expandedHUDTick observed = hud::expandedHUDStatus("observed");
    for (const auto& [id, msg] : messages) {
        // A message that does not classify is left out here; the comparison of counts at the end
        // of the function turns that into a failed run.
        if (auto event = hud::parseExpandedHUDFor(id, msg, "-ABC- Pilot")) observed.Events.push_back(*event);
    }
    ticks.push_back(observed);
    ticks.push_back(hud::expandedHUDStatus("unavailable"));
    // The pointers refer to elements of ticks, so they are taken only after the last push_back;
    // further growth could move the elements and leave the pointers dangling.
    std::vector<const hud::expandedHUDTick*> pointers;
    for (const hud::expandedHUDTick& t : ticks) pointers.push_back(&t);
    // summarizeExpandedHUD gets a null entry as well, so it must accept one.
    pointers.push_back(nullptr);

    hud::expandedHUDWire wire;
    wire.Session = "0123456789abcdef";
    wire.Player = "Pilot";
    wire.BaseHash = sha256Hex("results");
    wire.ParentHash = sha256Hex("v2 body");
    wire.CaptureHash = sha256Hex("v2 journal");
    wire.HUD = hud::summarizeExpandedHUD(pointers);
    if (!wire.HUD.Units.empty()) wire.HUD.Units.front().UnitCandidate = "yak_3";
    // Copied after the hashes are set, so the two bodies differ only in their HUD part, which is
    // replaced as a whole.
    hud::expandedHUDWire held = wire;
    held.HUD = hud::expandedHUDLinkStatus("held_conflict");
    for (const auto& [name, body] : {std::pair{"observed", wire}, std::pair{"held", held}}) {
        Result<std::string> bytes = hud::expandedHUDWireJson(body);
        const bool read = bytes.ok() && reads<hud::expandedHUDWire>(*bytes, hud::decodeExpandedHUDWire);
        s.add("record_hud_expanded", name, bytes.ok() ? *bytes : std::string("{}"), read);
    }
    if (observed.Events.size() != messages.size()) {
        std::fprintf(stderr, "fuzz-seeds: the HUD messages of the expanded seed do not classify\n");
        s.add("record_hud_expanded", "unclassified", std::string_view("{}"), false);
    }
}

// The probe's own output for testkit's battles, and the replay-credit record the collector builds
// from a clean trace.
void creditSeeds(SeedWriter& s) {
    // mapBytes is a view of this text, which must stay alive while the probe runs.
    const std::string maps = testkit::unitHashMapsJson();
    const auto mapBytes = std::span(reinterpret_cast<const std::uint8_t*>(maps.data()), maps.size());
    for (const auto& [name, players, kills, deaths] :
         {std::tuple{"battle-4", 4, 1, 1}, std::tuple{"battle-8", 8, 3, 0}}) {
        testkit::BattlePlan plan;
        plan.players = players;
        plan.ownerSlot = 1;
        plan.ownerKills = kills;
        plan.ownerDeaths = deaths;
        plan.otherKills = 1;
        plan.severePerKill = 1;
        plan.transientEntities = 3;
        Bytes stream;
        // The stream comes first because generateBattle also returns the summary, from which the
        // results document is built; this keeps the replay's packets and results in agreement.
        const testkit::BattleSummary summary = testkit::generateBattle(
            plan, [&](std::span<const std::uint8_t> piece) { stream.insert(stream.end(), piece.begin(), piece.end()); });
        testkit::ReplayBuilder replay;
        replay.set("SessionID", plan.seed)
            .packets(testkit::zlibCompress(stream))
            .results(testkit::battleResultsBlk(plan, summary));
        const cs::probe::ProbeOutcome out = cs::probe::RunProbeOnBytes(replay.bytes(), mapBytes);
        // A seed needs both: a probe run without a fatal error and a trace that the collector's
        // decoder accepts.
        const bool read = !out.fatal && credit::decodeCreditTrace(out.trace).ok();
        s.add("credit_trace", name, out.trace, read);
    }

    credit::creditTrace trace = credittest::cleanTrace(2, 1);
    // The snapshots must bracket the events. The kill at 10 and 950 falls between the first two,
    // where the third number rises from 0 to 1; the kill at 20 and 1960 precedes its rise to 2;
    // the death at 30 and 2990 precedes the last number's rise to 1. The final 2 and 1 match the
    // arguments of cleanTrace and the counts in the record.
    trace.Slots = {credittest::stats(1, 100, 0, 0), credittest::stats(11, 1000, 1, 0),
                   credittest::stats(21, 2000, 2, 0), credittest::stats(31, 3000, 2, 1)};
    trace.Events = {credittest::directKill(10, 950, "p_51d"), credittest::directKill(20, 1960, "yak_3"),
                    credittest::death(30, 2990, "p_51d")};
    Result<std::vector<credit::creditEvent>> events = credit::stableReplayCredits(trace);
    credit::replayCreditWire record{std::string(credit::kReplayCreditSchema),
                                    "0123456789abcdef",
                                    "Pilot",
                                    sha256Hex("results"),
                                    sha256Hex("replay"),
                                    trace.Version,
                                    "air_arcade",
                                    2,
                                    1,
                                    events.ok() ? *events : std::vector<credit::creditEvent>{}};
    const std::string bytes = credit::replayCreditJson(record);
    // Two kills and one death must all be credited, which gives the expected three events. Had the
    // crediting failed, the record would be written with an empty list and refused here.
    s.add("record_replay_credit", "credited", bytes,
          events.ok() && events->size() == 3 && reads<credit::replayCreditWire>(bytes, credit::decodeReplayCredit));
    // The counts and the event list are cleared together, so the record stays consistent: no
    // kills, no losses and no events, now under the legacy trace version.
    record.Kills = record.Losses = 0;
    record.Events.clear();
    record.Version = credit::kTraceVersionLegacy;
    const std::string none = credit::replayCreditJson(record);
    s.add("record_replay_credit", "no-events", none, reads<credit::replayCreditWire>(none, credit::decodeReplayCredit));
}

// One delivered battle with its lineup and version 1 flight, a sealed chunk holding the flight,
// and another chunk's retirement marker, as the system's own writers make them.
void historySeeds(SeedWriter& s) {
    // The battle starts four days after the cutoff in the scope below, so it belongs to the
    // tracked period.
    const Nanos start = testfix::instant("2026-12-20T10:00:00Z");
    const member::trackScope scope{"Pilot", "2.63.0.13", "/replays", "/game", testfix::instant("2026-12-16T22:00:00Z")};
    const replay::Candidate c = testfix::historyCandidate("00000000000000d1", start);
    const std::string& session = c.Payload.Session;
    member::deliveryJournal journal;
    journal.owner = "42";
    journal.scope = std::string(member::kMemberPrivateUpload);
    journal.player = "Pilot";
    // The journal supplies the entry together with its digest, which the delivery receipt below
    // must repeat; the owner and scope set above also return in that receipt.
    const Result<member::deliveryEntry> entry = journal.entry(c);
    const Attempt accepted{session, 200, "stored", "accepted_private", ""};
    const replay::lineupEvidence lineup = testfix::historyLineup(c);
    const Result<std::string> lineupBody = member::lineupBody(lineup);

    std::string v1;
    std::vector<flight::flightTick> ticks;
    for (int i = 0; i < 6; ++i) {
        flight::flightTick t;
        // The ticks lie 5 to 12.5 seconds after the battle's start, 1.5 seconds apart.
        t.At = start + seconds(5) + i * milliseconds(1500);
        t.Status = "observed";
        t.Generation = 7;
        t.Unit = "p_51d";
        t.TAS = 400 + i;
        t.Alt = 1500 + 10 * i;
        t.Mach = 0.35;
        if (Result<std::string> line = flight::flightTickLine(t); line.ok()) v1 += *line + "\n";
        ticks.push_back(t);
    }
    flight::rollingSeal seal;
    // The name carries the time of the first tick, 10:00:05 on 20 December, so it has to change
    // together with start or the tick offsets.
    seal.Name = "flight-ticks-20261220-100005.000000000.jsonl";
    seal.First = {ticks.front().At, 7};
    seal.Last = {ticks.back().At, 7};
    seal.V1 = sha256Hex(v1);
    flight::flightWire body;
    body.Link.Session = session;
    // BaseHash links the flight to the battle's own results and CaptureHash links it to the chunk;
    // with another value in either, the pieces would no longer belong together.
    body.Link.BaseHash = c.Payload.SHA;
    body.Link.Status = std::string(flight::kLinkCandidate);
    body.Link.CaptureHash = seal.V1;
    body.Link.Generation = 7;
    body.Link.Start = ticks.front().At;
    body.Link.End = ticks.back().At;
    body.Link.Valid = 6;
    body.Link.Ticks = 6;
    body.Link.Covered = 7.5;
    // Worked out from the ticks: speeds 400 to 405 average 402.5 and heights 1500 to 1550 average
    // 1525. Likewise, six ticks have five gaps of 1.5 seconds, the 7.5 covered above.
    body.Link.Units = {flight::flightLinkUnit{"p_51d", 6, 402.5, 1525, 0.35}};
    body.Player = "Pilot";
    const Result<std::string> bodyBytes = flight::flightWireJson(body);
    // Belongs to a different session, ending in d0 instead of d1, and is renamed to a chunk of the
    // day before, so it does not retire the chunk this battle uses.
    flight::rollingRetirement marker{seal, "00000000000000d0", sha256Hex("00000000000000d0")};
    marker.Seal.Name = "flight-ticks-20261219-100005.000000000.jsonl";
    const Result<std::string> markerBytes = flight::rollingRetirementJson(marker);
    const Result<std::string> sealBytes = flight::rollingSealJson(seal);
    const Result<member::trackBytes> record = member::trackBytesFor("Pilot", c);
    // The pieces below dereference these results, so any failure ends the function here, with a
    // refused seed to fail the run.
    if (!entry.ok() || !lineupBody.ok() || !bodyBytes.ok() || !markerBytes.ok() || !sealBytes.ok() || !record.ok()) {
        s.add("history_folder", "delivered", "", false);
        return;
    }
    // The order is fixed, since joinHistoryPieces gets no names: piece 8 is the seal and piece 9
    // its journal, which the second seed relies on. Each receipt follows what it confirms and
    // carries the hash of exactly that body.
    const std::vector<std::string> pieces = {
        member::scopeJson(scope),
        record->bytes,
        member::deliveryEntryJson(*entry),
        member::deliveryReceiptJson(
            member::deliveryReceipt{"42", journal.scope, entry->Digest, accepted, "2026-12-20T10:20:00Z"}),
        replay::lineupJson(lineup),
        member::lineupReceiptJson(member::lineupReceipt{sha256Hex(*lineupBody), accepted}),
        *bodyBytes,
        member::lineupReceiptJson(member::lineupReceipt{sha256Hex(*bodyBytes), accepted}),
        *sealBytes,
        v1,
        *markerBytes};
    const std::string input = fuzz::joinHistoryPieces(pieces);

    // Accepted when the history reads it whole: the battle with its record, lineup and flight.
    bool whole = false;
    // Without a temporary folder whole stays false, so the seed counts as refused.
    if (Result<std::string> state = platform::makeTempDir(platform::tempRoot(), "cv-fuzz-seed-"); state.ok()) {
        // Splits the joined input again instead of using pieces, so the check covers the joining
        // as well as the reading.
        fuzz::writeHistoryFolder(*state, fuzz::historyPieces(input));
        flight::memberFlightEvidence flights;
        Result<history::memberHistory> built = history::buildHistory(*state, desktop::memberHistoryOptions(flights));
        // Reading without an error is not enough: nothing may be damaged, and there must be
        // exactly one scope with one battle that has its flight. The tests run from left to right,
        // so the indexing happens only after the sizes are known.
        whole = built.ok() && built->damaged.empty() && built->scopes.size() == 1 &&
                built->scopes[0].battles.size() == 1 &&
                built->scopes[0].battles[0].kinds[2].state == history::evidenceState::accepted &&
                built->scopes[0].battles[0].flight.has_value();
        (void)platform::removeTree(*state);
    }
    s.add("history_folder", "delivered", input, whole);
    // The same without its chunk: a battle whose flight is no longer on disk.
    std::vector<std::string> bare = pieces;
    // The seal and its journal are emptied, not erased, so the marker after them keeps its
    // position.
    bare[8].clear();
    bare[9].clear();
    // Takes over the verdict on the full folder; this variant is not read back here.
    s.add("history_folder", "no-chunk", fuzz::joinHistoryPieces(bare), whole);
}

}  // namespace

// Exits with 2 on wrong usage, 1 if any seed was refused or could not be written, and 0 otherwise.
// The flag is looked at only after all groups have run, so the messages on stderr cover the whole
// set.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds OUT\n");
        return 2;
    }
    SeedWriter seeds{fs::path(argv[1])};
    collectorSeeds(seeds);
    probeSeeds(seeds);
    telemetrySeeds(seeds);
    hudExpandedSeeds(seeds);
    creditSeeds(seeds);
    historySeeds(seeds);
    if (seeds.failed()) return 1;
    std::printf("fuzz-seeds: %d seeds in %s\n", seeds.count(), argv[1]);
    return 0;
}
