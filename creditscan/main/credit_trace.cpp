/*
 * Gathers evidence about one owner's kills and damage while a replay is read, and turns it into
 * the trace document. notePacket must come before a packet is dispatched, because onSlotField runs
 * during dispatch and stamps its records with the seq and time stored there. severeDamage and
 * killMessage come after dispatch and look up entities and slots as that packet left them. finish
 * moves the record lists out, so it is called once, at the end.
 */
#include "creditscan/main/credit_trace.h"

#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/danet/io.h"
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"
#include "creditscan/wrpl/packet/parser/ecs2/values.h"

namespace cs::probe {

namespace {

// The order must follow the Counter enum, because finish pairs names and tallies by index. A
// missing name would leave a null pointer at the end of the array.
constexpr const char* kCounterNames[kCounterCount] = {
    "packets",
    "ecs_slot_errors",
    "severe_parse_errors",
    "matching_packets",
    "upstream_kill_errors",
    "raw_kill_errors",
    "repeated_owner_time_and_participants",
    "distinct_victim_trial_kills",
    "repeated_owner_victim_entity",
    "killer_vehicle_disagreements",
    "victim_pid_owner_slot_agrees",
    "raw_killer_pid_equal_author",
    "raw_victim_pid_equal_author",
    "slots",
    "author_slots",
};

// Keeps the low 11 bits of a uid, so lookups use 0 to 2047; 0x0805 becomes 5.
constexpr std::uint16_t kUidMask = 0x7FF;

const std::int32_t* playerIdOf(const ecs2::Entity* e) {
    return e ? ecs2::GetObjectData<std::int32_t>(e->Data, "unit__playerId") : nullptr;
}

std::string classOf(const ecs2::Entity* e) {
    const std::string* s = e ? ecs2::GetObjectData<std::string>(e->Data, "unit__className") : nullptr;
    return s ? *s : std::string();
}

// The kill message read again as a plain field record.
struct RawKill {
    // Fields 1, 2, 3, 4 and 11 of the message fill kp, vehicle, vu, ku and vp. A field that was
    // not met keeps its zero or empty default, so only met can tell a missing value from a zero
    // one.
    std::uint32_t kp = 0;
    std::string vehicle;
    std::uint16_t vu = 0;
    std::uint16_t ku = 0;
    std::uint32_t vp = 0;
    std::uint32_t met = 0;  // bit k: field k was met
};

// Walks the message's fields; the callback must read each wanted value from the same reader r,
// which moves it on to the next field. The first failed read ends the walk with its error.
cv::Status readRawKill(const packet::Packet& pk, RawKill& k) {
    danet::BitReader r(pk.PacketPayload.span());
    // Bit 32 is just past the four leading bytes by which RunProbe picks out kill messages.
    r.BitOffset = 32;
    return idfieldserializer::DeserializeIdFieldSerializer32(r, [&](std::uint8_t field, std::uint32_t) -> cv::Status {
        k.met |= std::uint32_t{1} << field;
        switch (field) {
            case 1: {
                auto v = danet::ReadLE32(r);
                if (!v.ok()) return v.error();
                k.kp = *v;
                return cv::okStatus();
            }
            case 2: return r.ReadLenStrInto(k.vehicle);
            case 3:
            case 4: {
                auto v = danet::ReadLE16(r);
                if (!v.ok()) return v.error();
                (field == 3 ? k.vu : k.ku) = *v;
                return cv::okStatus();
            }
            case 11: {
                auto v = danet::ReadLE32(r);
                if (!v.ok()) return v.error();
                k.vp = *v;
                return cv::okStatus();
            }
            // The value is dropped, but the field is already marked in met and so still shows in
            // the trace's "fields".
            default: return idfieldserializer::skipField();
        }
    });
}

// Lists the set bits by field number: fields 1, 2 and 11 make met 2 + 4 + 2048 = 2054, which gives
// the keys "1", "2" and "11".
TraceObject fieldsObject(std::uint32_t met) {
    TraceObject o;
    for (unsigned f = 0; f < 32; ++f) {
        if (met >> f & 1) o.set(std::to_string(f), true);
    }
    return o;
}

}  // namespace

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

CreditTrace::CreditTrace(std::uint64_t owner, const slot::PacketSlotParser& slots, const ecs2::EntityManager& mgr)
    : owner_(owner), slots_(slots), mgr_(mgr) {}

std::optional<std::int64_t> CreditTrace::counter(Counter c) const {
    const Tally& t = counters_[static_cast<std::size_t>(c)];
    if (!t.set) return std::nullopt;
    return t.n;
}

void CreditTrace::notePacket(const packet::Packet& pk) {
    seq_ = pk.Seq;
    time_ = pk.CurrentTime;
    ++types_[pk.PacketType];
    typeSeen_[pk.PacketType] = true;
    add(Counter::packets);
    // The first payload byte of a type-6 packet is tallied as its control; an empty payload has no
    // such byte and counts only under its type.
    if (pk.PacketType == 6 && !pk.PacketPayload.empty()) {
        ++controls_[pk.PacketPayload[0]];
        controlSeen_[pk.PacketPayload[0]] = true;
    }
}

// A call with 0 still marks the counter as set, so a run without errors shows ecs_slot_errors as 0
// instead of leaving it out.
void CreditTrace::addDispatchErrors(std::size_t n) { add(Counter::ecs_slot_errors, static_cast<std::int64_t>(n)); }

void CreditTrace::onSlotField(const slot::Player& plr, std::uint16_t field, std::uint32_t size,
                              std::span<const std::uint8_t> bits) {
    // The slot's holder is checked at the moment the field arrives, so fields that come before the
    // owner's id is in the slot are not recorded.
    if (plr.Uid.Player_id != owner_) return;
    if (field != 13 && field != 34 && field != 35 && field != 39) return;
    TraceObject rec;
    rec.set("seq", seq_).set("time", time_).set("field", field).set("size", size).set("hex", hexBytes(bits));
    slotFields_.emplace_back(std::move(rec));
}

bool CreditTrace::ownerSlot(std::uint64_t n) const {
    const slot::Player* p = slots_.slot(n);
    return p && p->Uid.Player_id == owner_;
}

bool CreditTrace::ownerEntity(const ecs2::Entity* e) const {
    const std::int32_t* p = playerIdOf(e);
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    return p && *p >= 0 && ownerSlot(static_cast<std::uint64_t>(*p));
}

// A uid without an entity fails the owner test, and model is then left as it was.
bool CreditTrace::ownerUid(std::uint16_t uid, std::string& model) const {
    const ecs2::Entity* e = mgr_.LookupUid(uid & kUidMask);
    if (!ownerEntity(e)) return false;
    model = classOf(e);
    return true;
}

// Numbers entities from 1 in the order they are first asked about; 0 stands for no entity. The
// size is taken before the insert, so the first entity gets 1 and the second 2, and an entity seen
// again keeps its number. The key is the entity's address, not its uid.
std::int64_t CreditTrace::life(const ecs2::Entity* e) {
    if (!e) return 0;
    auto [it, added] = lives_.try_emplace(e, static_cast<std::int64_t>(lives_.size()) + 1);
    return it->second;
}

void CreditTrace::severeDamage(const packet::Packet& pk, damage::SevereDamageParser& parser) {
    const damage::SevereDamageOutcome out = parser.Parse(pk);
    if (!out.ok()) {
        add(Counter::severe_parse_errors);
        return;
    }
    const damage::SevereDamagePacket& d = out.Record;
    const bool attackerIsOwner = ownerEntity(d.PlayerEntity);
    // Either link to the owner is enough: the attacking entity's player id or the slot named by
    // PlayerPID. Damage where the owner is only the victim is not recorded.
    if (!attackerIsOwner && !ownerSlot(d.PlayerPID)) return;
    TraceObject rec;
    rec.set("seq", pk.Seq)
        .set("time", pk.CurrentTime)
        .set("victim", d.OffendedUID)
        .set("attacker", d.PlayerUID)
        .set("vehicle", d.Vehicle)
        .set("owner_entity", attackerIsOwner)
        .set("model", classOf(d.PlayerEntity))
        .set("unk", std::uint16_t{d.Unk0});
    // The victim is numbered before the attacker. Changing the order of the life calls would
    // change the numbers in the trace.
    rec.set("victim_life", life(d.OffendedEntity));
    rec.set("attacker_life", life(d.PlayerEntity));
    rec.set("attacker_current_life", mgr_.CurrentLife(d.PlayerUID & kUidMask, d.PlayerEntity, pk.Seq));
    rec.set("victim_current_life", mgr_.CurrentLife(d.OffendedUID & kUidMask, d.OffendedEntity, pk.Seq));
    severeEvents_.emplace_back(std::move(rec));
}

// Reads the message twice: the kill parser's result only feeds an error counter, while the record
// is built from readRawKill. Each message the raw reading accepts is added to ownerEvents_,
// whoever took part; owner_killer and owner_victim tell the owner's part.
void CreditTrace::killMessage(const packet::Packet& pk, kill::PacketKillParser& parser) {
    add(Counter::matching_packets);
    if (!parser.Parse(pk).ok()) add(Counter::upstream_kill_errors);

    RawKill k;
    if (!readRawKill(pk, k).ok()) {
        add(Counter::raw_kill_errors);
        return;
    }
    std::string killerModel;
    std::string victimModel;
    const bool ownerKiller = ownerUid(k.ku, killerModel);
    const bool ownerVictim = ownerUid(k.vu, victimModel);
    const bool vehiclePresent = !k.vehicle.empty();

    // Only the first three readable messages are kept as examples, whether or not the owner is in
    // them.
    if (structuralExamples_.size() < 3) {
        TraceObject ex;
        ex.set("seq", pk.Seq)
            .set("time", pk.CurrentTime)
            .set("fields", fieldsObject(k.met))
            .set("vehicle_present", vehiclePresent);
        structuralExamples_.emplace_back(std::move(ex));
    }

    // A repeat has the same time, both full uids and both player values. It is counted but still
    // recorded below, so three equal messages add 2 here.
    if (!seenKeys_.emplace(pk.CurrentTime, k.ku, k.vu, k.kp, k.vp).second) {
        add(Counter::repeated_owner_time_and_participants);
    }

    const ecs2::Entity* victim = mgr_.LookupUid(k.vu & kUidMask);
    // Counts the owner's kills of others once per victim entity. The insert stands last so that a
    // victim enters the set only when the other conditions hold.
    if (ownerKiller && !ownerVictim && victim && trialVictims_.insert(victim).second) {
        add(Counter::distinct_victim_trial_kills);
    }
    // This set takes the victim of each kill message found in the register, whoever the killer
    // was, and so differs from trialVictims_.
    if (victim && !seenVictims_.insert(victim).second) add(Counter::repeated_owner_victim_entity);

    TraceObject ev;
    ev.set("seq", pk.Seq)
        .set("time", pk.CurrentTime)
        .set("owner_killer", ownerKiller)
        .set("owner_victim", ownerVictim)
        .set("fields", fieldsObject(k.met))
        .set("vehicle_present", vehiclePresent)
        .set("killer_slot_owner", ownerSlot(k.kp))
        .set("victim_slot_owner", ownerSlot(k.vp))
        .set("vehicle", k.vehicle)
        .set("raw_ku", k.ku)
        .set("raw_vu", k.vu);
    if (victim) {
        // victim_player is 0 both for player 0 and for a victim without a player id.
        const std::int32_t* vpid = playerIdOf(victim);
        ev.set("victim_life", life(victim))
            .set("victim_current_life", mgr_.CurrentLife(k.vu & kUidMask, victim, pk.Seq))
            .set("victim_template", victim->Template)
            .set("victim_class", classOf(victim))
            .set("victim_player", std::int64_t{vpid ? *vpid : 0});
    }
    const ecs2::Entity* killer = mgr_.LookupUid(k.ku & kUidMask);
    if (killer) {
        ev.set("killer_life", life(killer))
            .set("killer_current_life", mgr_.CurrentLife(k.ku & kUidMask, killer, pk.Seq))
            .set("killer_template", killer->Template)
            .set("killer_class", classOf(killer));
    }
    if (ownerKiller) {
        ev.set("killer_model", killerModel)
            .set("killer_uid", static_cast<std::uint16_t>(k.ku & kUidMask))
            .set("vehicle_matches_model", k.vehicle == killerModel);
        // A message without a vehicle name is no disagreement, even where vehicle_matches_model is
        // false.
        if (vehiclePresent && k.vehicle != killerModel) add(Counter::killer_vehicle_disagreements);
    }
    // The killer's masked uid is compared with the mask itself, so a raw ku of 0xFFFF gives 0x7FF
    // and sets killer_uid_sentinel.
    if (ownerVictim) {
        ev.set("victim_model", victimModel)
            .set("victim_uid", static_cast<std::uint16_t>(k.vu & kUidMask))
            .set("killer_uid_sentinel", (k.ku & kUidMask) == kUidMask)
            .set("killer_pid_zero", k.kp == 0);
        if (ownerSlot(k.vp)) add(Counter::victim_pid_owner_slot_agrees);
    }
    ownerEvents_.emplace_back(std::move(ev));

    // Here the raw values are compared with the owner's id itself, whereas ownerSlot above takes
    // them as slot numbers. The met bits keep a defaulted zero from being compared as if it had
    // been sent.
    if ((k.met >> 1 & 1) && k.kp == owner_) add(Counter::raw_killer_pid_equal_author);
    if ((k.met >> 11 & 1) && k.vp == owner_) add(Counter::raw_victim_pid_equal_author);
}

// Counts the slots as they stand when the stream has ended, then builds the document. Counters,
// controls and packet types that were never counted are left out rather than written as 0.
TraceValue CreditTrace::finish(const Final& f) {
    for (std::size_t n = 0; n < slot::kSlotCount; ++n) {
        const slot::Player* p = slots_.slot(n);
        if (!p) continue;
        add(Counter::slots);
        if (p->Uid.Player_id == owner_) add(Counter::author_slots);
    }
    TraceObject counts;
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        if (counters_[i].set) counts.set(kCounterNames[i], counters_[i].n);
    }
    for (std::size_t c = 0; c < 256; ++c) {
        if (controlSeen_[c]) counts.set("ecs_control_" + hex02(static_cast<std::uint8_t>(c)), controls_[c]);
    }
    counts.set("destroy_count", mgr_.DestroyCount)
        .set("unknown_destroy_count", mgr_.UnknownDestroyCount)
        .set("duplicate_creation_count", mgr_.DuplicateCreationCount)
        .set("projected_render_blocks", f.projectedRenderBlocks);

    TraceObject types;
    for (std::size_t t = 0; t < 256; ++t) {
        if (typeSeen_[t]) types.set(std::to_string(t), types_[t]);
    }

    TraceObject doc;
    doc.set("counts", std::move(counts))
        .set("lifecycle_schema", 1)
        .set("owner_events", std::move(ownerEvents_))
        .set("projection_schema", f.projection ? 1 : 0)
        .set("result_score", TraceList{TraceValue(f.kills), TraceValue(f.deaths)})
        .set("results_bytes", f.resultsBytes)
        .set("severe_events", std::move(severeEvents_))
        .set("slot_fields", std::move(slotFields_))
        .set("structural_examples", std::move(structuralExamples_))
        .set("types", std::move(types))
        .set("version", std::int64_t{f.version});
    // The key appears only when reading stopped on an error; the records gathered up to that point
    // are still in the document.
    if (streamError_) doc.set("stream_error", *streamError_);
    return doc;
}

}  // namespace cs::probe
