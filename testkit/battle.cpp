/*
 * Turns a battle plan into event packets, mixes filler between them up to a byte goal, and passes
 * the encoded stream to a sink in chunks. The events are built first, together with a summary;
 * streaming then adds packet and byte totals to it and changes each kill's position from its place
 * among the events to its place in the stream. The replay writer compresses that stream into the
 * file and appends the results last, because they and their offset depend on what was streamed.
 * Random draws are seeded by the plan, so equal plans give equal battles.
 */
#include "testkit/battle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "testkit/blk_writer.h"
#include "testkit/ecs_writer.h"
#include "testkit/packet_writer.h"
#include "testkit/probe_messages.h"
#include "testkit/replay_builder.h"

namespace cv::testkit {

namespace {

struct ComponentName {
    const char* name;
    const char* type;
};
// Template component order of every unit template.
constexpr ComponentName kUnitComponents[] = {
    {"uid", "int"},
    {"unit__playerId", "int"},
    {"unit__className", "ecs::string"},
    {"unit__speed", "float"},
};

constexpr const char* kVehicles[] = {"p-51d-5",   "bf-109f-4", "spitfire_mk5c", "yak-3",    "a6m2",
                                     "fw-190a-5", "p-47d-28",  "la-5fn",        "ki-84-ko", "typhoon_mk1b"};

class Rng {
public:
    // The odd multiplier spreads neighbouring seeds apart, and the added constant gives seed 0 a
    // nonzero state; from a zero state the shifts in next() could only produce zero.
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1Dull;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

private:
    std::uint64_t s_;
};

}  // namespace

// A template name met for the first time gets the next id and travels with its name and component
// list; later messages carry the id alone. A reader can therefore follow the messages only in the
// order they were made.
std::vector<std::uint8_t> UnitWriter::constructMessage(const UnitPlan& u) {
    EcsTemplatePlan t;
    auto found = templates_.find(u.templateName);
    if (found == templates_.end()) {
        t.id = templates_.size() + 1;
        templates_.emplace(u.templateName, t.id);
        t.name = u.templateName;
        for (std::uint64_t i = 0; i < std::size(kUnitComponents); ++i) {
            EcsTemplateComponent c;
            c.index = i;
            // All templates share one component list, so the hashes go out with the first template
            // and later ones name the components by index alone.
            if (!componentsDefined_) {
                c.nameHash = ecsNameHash(kUnitComponents[i].name);
                c.typeHash = ecsNameHash(kUnitComponents[i].type);
            }
            t.components.push_back(c);
        }
        componentsDefined_ = true;
    } else {
        t.id = found->second;
    }
    EcsConstructionPlan c;
    c.templateSize = std::size(kUnitComponents);
    // The reference points into the vector's last element and may die when the next value is
    // added, so each value is written before the next call.
    const auto value = [&](std::uint64_t position) -> BitWriter& {
        c.values.push_back({position, {}});
        return c.values.back().bits;
    };
    // An unset field adds no value. Positions follow kUnitComponents, so a change to that table
    // must be matched here.
    if (u.uid) value(0).u32le(static_cast<std::uint32_t>(*u.uid));
    if (u.playerId) value(1).u32le(static_cast<std::uint32_t>(*u.playerId));
    if (u.className) ecsText(value(2), *u.className);
    if (u.speed) ecsFloat(value(3), *u.speed);
    return ecsConstructMessage(u.index, u.generation, ecsBlock(t, c));
}

// Hashes the same table as UnitWriter, so the file and the messages agree. The two int components
// share one entry in types, which is keyed by hash.
std::string unitHashMapsJson() {
    std::map<std::uint32_t, std::string> types;
    std::map<std::uint32_t, EcsDataComponentPlan> data;
    for (const ComponentName& c : kUnitComponents) {
        types[ecsNameHash(c.type)] = c.type;
        data[ecsNameHash(c.name)] = {c.name, ecsNameHash(c.type), false};
    }
    return ecsHashMapsJson(types, data);
}

namespace {

struct Pilot {
    std::uint64_t account = 0;
    std::string name;
    std::string vehicle;
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    std::uint16_t uid = 0;
    bool alive = true;
    int kills = 0;
    int deaths = 0;
};

// The battle's events as packets, in order; filler goes between them.
class EventStream {
public:
    explicit EventStream(const BattlePlan& plan) : plan_(plan), rng_(plan.seed) {}

    std::vector<PacketPlan> packets;
    BattleSummary summary;

    void build() {
        setUpPilots();
        slotUpdate(allSlots(), false);
        spawnAll();
        // Every player's statistics record starts at no kills and no deaths.
        slotUpdate(allSlots(), true);
        // 0 is a kill by the member, 1 a death of the member, 2 a kill among the others; the
        // default plan gives 3 + 1 + 12 = 16 entries.
        std::vector<int> kinds;
        kinds.insert(kinds.end(), static_cast<std::size_t>(plan_.ownerKills), 0);
        kinds.insert(kinds.end(), static_cast<std::size_t>(plan_.ownerDeaths), 1);
        kinds.insert(kinds.end(), static_cast<std::size_t>(plan_.otherKills), 2);
        for (std::size_t i = kinds.size(); i > 1; --i)
            std::swap(kinds[i - 1], kinds[rng_.below(static_cast<std::uint32_t>(i))]);
        // Never below 1, so a plan without kills does not divide by zero below and still gets its
        // short-lived entities in one round.
        const std::size_t rounds = std::max<std::size_t>(kinds.size(), 1);
        const int transientPerRound = plan_.transientEntities / static_cast<int>(rounds);
        int transientLeft = plan_.transientEntities;
        for (std::size_t i = 0; i < kinds.size() || transientLeft > 0; ++i) {
            // The last round takes what the division left over: 300 entities in 16 rounds make 15
            // batches of 18 and a last one of 30.
            const int batch = i + 1 >= rounds ? transientLeft : std::min(transientLeft, transientPerRound);
            transients(batch);
            transientLeft -= batch;
            if (i < kinds.size()) killRound(kinds[i]);
        }
        // A late compressed slot update of every slot, as the game sends at the end.
        slotUpdate(allSlots(), true);
    }

private:
    // after: the time since the previous packet (default 40 to 119).
    void emit(std::uint8_t type, std::vector<std::uint8_t> payload, std::optional<std::uint32_t> after = std::nullopt) {
        time_ += after ? *after : 40 + rng_.below(80);
        PacketPlan p;
        p.type = type;
        p.time = time_;
        p.payload = std::move(payload);
        packets.push_back(std::move(p));
    }

    void setUpPilots() {
        pilots_.resize(static_cast<std::size_t>(plan_.players));
        for (int i = 0; i < plan_.players; ++i) {
            Pilot& p = pilots_[static_cast<std::size_t>(i)];
            if (i == plan_.ownerSlot) {
                p.account = plan_.ownerId;
                p.name = plan_.ownerName;
            } else {
                // Steps of 131 keep the accounts apart: with seed 1, slot 0 gets 7000001 and slot
                // 1 gets 7000132. Adding 1 to avoid the member's id therefore cannot meet a
                // neighbour's.
                p.account = 7000000 + static_cast<std::uint64_t>(i) * 131 + plan_.seed % 1000;
                if (p.account == plan_.ownerId) ++p.account;
                // battleResultsBlk builds the same name again from the slot, so both places must
                // change together.
                p.name = "pilot" + std::to_string(i);
            }
            p.vehicle = kVehicles[(static_cast<std::size_t>(i) + plan_.seed) % std::size(kVehicles)];
            if (i == plan_.ownerSlot && !plan_.ownerVehicle.empty()) p.vehicle = plan_.ownerVehicle;
            p.uid = static_cast<std::uint16_t>(16 + i);
            summary.accountBySlot[i] = p.account;
        }
    }

    std::vector<int> allSlots() const {
        std::vector<int> out;
        for (int i = 0; i < plan_.players; ++i) out.push_back(i);
        return out;
    }

    SlotPlayerPlan slotPlan(int slot, bool stats) {
        const Pilot& p = pilots_[static_cast<std::size_t>(slot)];
        SlotPlayerPlan s;
        s.accountId = p.account;
        s.name = p.name;
        s.team = static_cast<std::uint8_t>(1 + slot % 2);
        s.clanTag = slot % 3 == 0 ? "=SQD" + std::to_string(slot % 4) + "=" : "";
        s.title = "";
        s.realNick = p.name;
        if (stats) {
            // Score-like fields the trace reports raw for the member.
            s.extra.push_back(fieldU32(13, static_cast<std::uint32_t>(p.kills * 100 + rng_.below(50))));
            s.extra.push_back(fieldU16(34, static_cast<std::uint16_t>(p.kills)));
            s.extra.push_back(fieldU16(35, static_cast<std::uint16_t>(p.deaths)));
            // The statistics record: running kill and death counters (u32 LE each), then the
            // rest of the record.
            std::vector<std::uint8_t> record(54);
            // Byte b takes bits 8b to 8b + 7, lowest first: 300 kills become 2C 01 00 00. Deaths
            // follow at bytes 4 to 7.
            for (int b = 0; b < 4; ++b) {
                record[static_cast<std::size_t>(b)] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(p.kills) >> (8 * b));
                record[static_cast<std::size_t>(4 + b)] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(p.deaths) >> (8 * b));
            }
            for (std::size_t b = 8; b < record.size(); ++b) record[b] = static_cast<std::uint8_t>(rng_.below(4));
            // 432 is the length in bits of the 54-byte record, so the two numbers must change
            // together.
            s.extra.push_back(fieldBytes(39, 432, std::move(record)));
            s.extra.push_back(fieldU8(20, static_cast<std::uint8_t>(rng_.below(256))));
            // Counts fields 13, 34, 35 and 39 but not 20. With the default plan the member gets 6
            // statistics updates, so the sum is 24.
            if (slot == plan_.ownerSlot) summary.ownerSlotFields += 4;
        }
        return s;
    }

    void slotUpdate(const std::vector<int>& slots, bool stats, std::optional<std::uint32_t> after = std::nullopt) {
        std::vector<SlotObjectMessage> msgs;
        for (int slot : slots)
            msgs.push_back(slotMessage(static_cast<std::uint16_t>(slot), slotRecord(slotPlan(slot, stats))));
        // An object message of another kind rides along, as in the game's packets.
        SlotObjectMessage other;
        // The draw stays below 2048, so it fits the low 11 bits and leaves the 3 above them
        // untouched.
        other.oid = static_cast<std::uint16_t>(3u << 11 | rng_.below(2000));
        other.body = {static_cast<std::uint8_t>(rng_.below(256)), 0x01, 0x02};
        msgs.push_back(other);
        emit(4, slotPayload(msgs, stats && slots.size() > 4), after);
    }

    // Reads the pilot's current index and generation, so the caller must set them before building
    // the message. Pilots with the same aircraft share a template name, and the template is
    // defined once.
    UnitPlan unitOf(int slot) const {
        const Pilot& p = pilots_[static_cast<std::size_t>(slot)];
        UnitPlan u;
        u.index = p.index;
        u.generation = p.generation;
        u.uid = p.uid;
        u.playerId = slot;
        u.className = p.vehicle;
        u.speed = 120.5f;
        u.templateName = "aircraft_" + p.vehicle;
        return u;
    }

    void constructions(const std::vector<std::vector<std::uint8_t>>& messages) {
        for (std::size_t at = 0; at < messages.size(); at += 16) {
            const std::size_t n = std::min<std::size_t>(16, messages.size() - at);
            std::span<const std::vector<std::uint8_t>> part(messages.data() + at, n);
            // The counter moves on only while compression is wanted and runs on across calls, so
            // every second packet is compressed: of the two packets for 32 spawns, the second.
            const bool packed = plan_.compressSomeBatches && (batches_++ % 2 == 1);
            emit(6, packed ? ecsCompressedBatchPayload(part) : ecsBatchPayload(part));
            summary.constructed += n;
        }
    }

    void destructions(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ids) {
        for (std::size_t at = 0; at < ids.size(); at += 32) {
            const std::size_t n = std::min<std::size_t>(32, ids.size() - at);
            emit(6, ecsDestructionPayload(std::span(ids.data() + at, n)));
            summary.destroyed += n;
        }
    }

    void spawn(int slot) {
        Pilot& p = pilots_[static_cast<std::size_t>(slot)];
        p.index = nextIndex_++;
        p.generation = rng_.below(4);
        p.alive = true;
        constructions({units_.constructMessage(unitOf(slot))});
    }

    void spawnAll() {
        std::vector<std::vector<std::uint8_t>> msgs;
        for (int i = 0; i < plan_.players; ++i) {
            Pilot& p = pilots_[static_cast<std::size_t>(i)];
            p.index = nextIndex_++;
            msgs.push_back(units_.constructMessage(unitOf(i)));
        }
        constructions(msgs);
    }

    void transients(int n) {
        if (n <= 0) return;
        std::vector<std::vector<std::uint8_t>> msgs;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
        for (int i = 0; i < n; ++i) {
            UnitPlan u;
            u.index = nextIndex_++;
            u.generation = 0;
            u.speed = static_cast<float>(rng_.below(900));
            u.templateName = i % 2 ? "shell_bullet" : "flare";
            msgs.push_back(units_.constructMessage(u));
            ids.emplace_back(u.index, u.generation);
        }
        constructions(msgs);
        destructions(ids);
    }

    // Draws until the slot differs from both a and b; a caller with one slot to exclude passes it
    // twice. Some other slot must exist, so a kill among the others needs at least three players.
    int pickOther(int a, int b) {
        for (;;) {
            const int s = static_cast<int>(rng_.below(static_cast<std::uint32_t>(plan_.players)));
            if (s != a && s != b) return s;
        }
    }

    void killRound(int kind) {
        const int owner = plan_.ownerSlot;
        int killer = 0;
        int victim = 0;
        if (kind == 0) {
            killer = owner;
            victim = pickOther(owner, owner);
        } else if (kind == 1) {
            victim = owner;
            killer = pickOther(owner, owner);
        } else {
            killer = pickOther(owner, owner);
            victim = pickOther(owner, killer);
        }
        Pilot& k = pilots_[static_cast<std::size_t>(killer)];
        Pilot& v = pilots_[static_cast<std::size_t>(victim)];
        for (int i = 0; i < plan_.severePerKill; ++i) {
            SeverePlan s;
            s.offendedUid = v.uid;
            s.playerPid = static_cast<std::uint32_t>(killer);
            s.vehicle = k.vehicle;
            s.playerUid = k.uid;
            s.unk = static_cast<std::uint8_t>(rng_.below(4));
            emit(4, severePayload(s));
            if (killer == owner) ++summary.ownerSevere;
        }
        KillPlan ks;
        ks.killerPid = static_cast<std::uint32_t>(killer);
        ks.vehicle = k.vehicle;
        ks.victimUid = v.uid;
        ks.killerUid = k.uid;
        ks.weapon = "gun";
        ks.victimPid = static_cast<std::uint32_t>(victim);
        emit(4, killPayload(ks));
        // seq is for now the index of the kill among the events; generateBattle replaces it with
        // the place in the full stream.
        summary.kills.push_back({packets.size() - 1, time_, killer, victim, k.uid, v.uid, k.vehicle});
        // Counted before the slot update below, so that the statistics sent already include this
        // kill.
        ++k.kills;
        ++v.deaths;
        ++summary.killsBySlot[killer];
        ++summary.deathsBySlot[victim];
        // The member's statistics follow a kill or death of the member closely.
        if (killer == owner || victim == owner) slotUpdate({owner}, true, 20 + rng_.below(60));
        // Must come before spawn(), which overwrites the index and generation that name the dead
        // entity.
        destructions({{v.index, v.generation}});
        v.alive = false;
        spawn(victim);
    }

    const BattlePlan& plan_;
    Rng rng_;
    std::vector<Pilot> pilots_;
    UnitWriter units_;
    std::uint32_t nextIndex_ = 1000;
    std::uint32_t time_ = 0;
    std::uint64_t batches_ = 0;
};

// Packets the probe steps over: other types, type-4 messages of other kinds and type-6
// replication controls it does not decode. Their bodies vary a few shapes of bytes, as the
// game's own traffic does, so that the stream compresses about as a replay does.
class Filler {
public:
    explicit Filler(std::uint64_t seed) : rng_(seed) {
        for (auto& shape : shapes_) {
            // Long enough for the longest draw in next(): 8 + 179 + 1199 = 1386 bytes.
            shape.resize(1400);
            for (auto& b : shape) b = static_cast<std::uint8_t>(rng_.below(4) ? rng_.below(16) : rng_.below(256));
        }
    }

    // now: the time of the battle's last event, which stamped filler packets carry on.
    PacketPlan next(std::uint32_t now) {
        const std::uint32_t pick = rng_.below(100);
        PacketPlan p;
        std::size_t len = 8 + rng_.below(180);
        if (pick < 10) len += rng_.below(1200);
        if (pick < 55) {
            p.type = static_cast<std::uint8_t>(1 + rng_.below(3));  // 1..3
        } else if (pick < 75) {
            p.type = 4;
        } else if (pick < 90) {
            p.type = static_cast<std::uint8_t>(7 + rng_.below(6));
        } else {
            p.type = 6;
        }
        const auto& shape = shapes_[rng_.below(static_cast<std::uint32_t>(std::size(shapes_)))];
        p.payload.assign(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(len));
        // About one byte in eight changes from packet to packet.
        for (std::size_t i = rng_.below(8); i < len; i += 1 + rng_.below(14))
            p.payload[i] = static_cast<std::uint8_t>(rng_.next());
        // Written after the random changes, which could otherwise overwrite the prefix. The
        // shortest payload is 8 bytes, so the four prefix bytes fit.
        if (p.type == 4) {
            // Prefixes of messages the probe does not read.
            p.payload[0] = 0x02;
            p.payload[1] = 0x58;
            p.payload[2] = static_cast<std::uint8_t>(0x30 + rng_.below(0x20));
            p.payload[3] = 0xF0;
        } else if (p.type == 6) {
            p.payload[0] = static_cast<std::uint8_t>(0x27 + rng_.below(8));
        }
        if (rng_.below(4) != 0) p.time = now + rng_.below(30);  // mostly stamped
        return p;
    }

private:
    Rng rng_;
    std::vector<std::uint8_t> shapes_[24];
};

}  // namespace

// Holds the events in memory but not the filler, so memory grows with the number of events and not
// with targetBytes.
BattleSummary generateBattle(const BattlePlan& plan, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    if (plan.players < 2 || plan.players > 256 || plan.ownerSlot < 0 || plan.ownerSlot >= plan.players) std::abort();
    EventStream events(plan);
    events.build();
    BattleSummary summary = std::move(events.summary);
    // Filler draws from its own generator, so a different targetBytes leaves the events and their
    // times unchanged.
    Filler filler(plan.seed ^ 0xF111E5);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(1 << 16);
    const auto flush = [&] {
        // The span is valid only during the call, because the chunk is cleared and reused. The
        // closing flush can pass an empty one.
        sink(chunk);
        chunk.clear();
    };
    const auto put = [&](const std::vector<std::uint8_t>& bytes, std::uint8_t type) {
        chunk.insert(chunk.end(), bytes.begin(), bytes.end());
        summary.bytes += bytes.size();
        ++summary.packets;
        ++summary.types[type];
        // Checked after a whole packet is added, so a piece never splits a packet and can run past
        // 65536 bytes.
        if (chunk.size() >= (1 << 16)) flush();
    };
    const std::size_t n = events.packets.size();
    // Kill records refer to the packet's place in the whole stream, filler included.
    std::size_t nextKill = 0;
    std::uint32_t now = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // With 1000000 target bytes and 4 events the goals are 200000, 400000, 600000 and 800000;
        // the loop after the events fills the last fifth. A target of 0 adds no filler.
        const std::uint64_t goal = plan.targetBytes * (i + 1) / (n + 1);
        while (summary.bytes < goal) {
            const PacketPlan p = filler.next(now);
            put(encodePacket(p), p.type);
        }
        // Kills are in event order, so one cursor finds them all. The packet count before the put
        // is the new position: event 7 with 40 filler packets before it gets 47.
        while (nextKill < summary.kills.size() && summary.kills[nextKill].seq == i) {
            summary.kills[nextKill].seq = summary.packets;
            ++nextKill;
        }
        put(encodePacket(events.packets[i]), events.packets[i].type);
        now = events.packets[i].time.value_or(now);
    }
    while (summary.bytes < plan.targetBytes) {
        const PacketPlan p = filler.next(now);
        put(encodePacket(p), p.type);
    }
    flush();
    return summary;
}

std::vector<std::uint8_t> battleResultsBlk(const BattlePlan& plan, const BattleSummary& summary) {
    BlkWriter w;
    w.text(BlkWriter::root, "authorUserId", std::to_string(plan.ownerId));
    for (int i = 0; i < plan.players; ++i) {
        const std::size_t b = w.addBlock(BlkWriter::root, "player");
        // The maps hold only slots that scored or died, so a missing slot counts as 0.
        const auto kills = summary.killsBySlot.count(i) ? summary.killsBySlot.at(i) : 0;
        const auto deaths = summary.deathsBySlot.count(i) ? summary.deathsBySlot.at(i) : 0;
        w.text(b, "userId", std::to_string(summary.accountBySlot.at(i)))
            .text(b, "name", i == plan.ownerSlot ? plan.ownerName : "pilot" + std::to_string(i))
            .integer(b, "kills", kills)
            .integer(b, "deaths", deaths);
    }
    return w.encodeFat();
}

Result<BattleSummary> writeBattleReplay(const std::string& path, const BattlePlan& plan,
                                        const BattleReplayOptions& options) {
    ReplayBuilder header;
    if (options.header) {
        header = *options.header;
    } else {
        header.set("Version", 101431).set("SessionID", plan.seed);
    }
    // Emptied so that bytes() returns only what stands before the packet stream.
    header.packets({}).results({});
    // The header, the settings and the 8 bytes after them; the results offset is set once the
    // compressed stream's length is known.
    const std::vector<std::uint8_t> prefix = header.bytes();
    BattleSummary summary;
    std::uint64_t packed = 0;
    {
        ZstdFileWriter out(path, 3, prefix);
        summary = generateBattle(plan, [&](std::span<const std::uint8_t> piece) {
            out.write(piece);
            if (options.streamTo) options.streamTo(piece);
        });
        // The writer is gone before the file is reopened below, and packed holds the compressed
        // length needed for the offset.
        packed = out.finish();
    }
    const std::vector<std::uint8_t> results = options.results ? options.results(summary)
                                                              : battleResultsBlk(plan, summary);
    const std::uint64_t resultsAt = prefix.size() + packed;
    if (resultsAt > 0x7FFFFFFF) return Error("replay too large for its results offset");
    // Update mode keeps the content and allows writing in the middle; wb would empty the file, and
    // ab would send the offset to its end.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return Error("cannot reopen " + path);
    bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(results.data(), 1, results.size(), f) == results.size();
    const HeaderField* field = findHeaderField("ResultsBlkOffset");
    const std::uint32_t at = static_cast<std::uint32_t>(resultsAt);
    // Lowest byte first: an offset of 52000 is 0xCB20 and is stored as 20 CB 00 00.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
                                static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 24)};
    ok = ok && std::fseek(f, static_cast<long>(field->offset), SEEK_SET) == 0 && std::fwrite(le, 1, 4, f) == 4;
    // fclose stands first so that the file is closed after an earlier failure too, and an error in
    // the last buffered write still counts.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return Error("cannot write " + path);
    return summary;
}

}  // namespace cv::testkit
