/*
 * Builds game message payloads from plans whose unset optional members leave no field in the
 * record. Plans become lists of numbered fields, the record builders turn these into bytes, and a
 * four-byte prefix goes in front. Slot updates have one more layer: records are wrapped as object
 * messages, counted and joined, then stored plain or as a zstd frame behind a flag byte. Integers
 * in the field bodies built here are little-endian.
 */
#include "testkit/probe_messages.h"

#include <cstdlib>

#include "testkit/packet_writer.h"

namespace cv::testkit {

std::uint32_t ecsNameHash(std::string_view name) {
    std::uint32_t h = 0x811C9DC5u;
    for (char c : name) {
        // Without the cast, a byte from 0x80 up could be sign-extended and flip the upper bits of
        // h. An empty name returns the starting value.
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x01000193u;
    }
    return h;
}

IdField fieldBytes(std::uint16_t number, std::uint32_t sizeBits, std::vector<std::uint8_t> body) {
    IdField f;
    f.number = number;
    f.size = sizeBits;
    f.body = std::move(body);
    return f;
}

IdField fieldU8(std::uint16_t number, std::uint8_t v) { return fieldBytes(number, 8, {v}); }

IdField fieldU16(std::uint16_t number, std::uint16_t v) {
    return fieldBytes(number, 16, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

IdField fieldU32(std::uint16_t number, std::uint32_t v) {
    return fieldBytes(number, 32,
                      {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

IdField fieldText(std::uint16_t number, std::string_view text) {
    // The length has to fit the single byte in front of the text.
    if (text.size() > 255) std::abort();
    std::vector<std::uint8_t> body;
    body.push_back(static_cast<std::uint8_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    // Taken before body is moved, as arguments may be evaluated in any order. For "abc" the body
    // is 4 bytes with its length byte, so 32 bits.
    const auto bits = static_cast<std::uint32_t>(body.size() * 8);
    return fieldBytes(number, bits, std::move(body));
}

std::vector<IdField> slotFields(const SlotPlayerPlan& p) {
    std::vector<IdField> out;
    // The name is stored inside this field, so without an accountId it is left out.
    if (p.accountId) {
        if (p.name.size() > 65) std::abort();
        std::vector<std::uint8_t> body;
        for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(*p.accountId >> (8 * i)));
        body.insert(body.end(), p.name.begin(), p.name.end());
        // Pads the name with zeros to 73 bytes, the 584 bits declared below; a 65-byte name has no
        // NUL after it.
        body.resize(8 + 65, 0);
        out.push_back(fieldBytes(2, 64 + 520, std::move(body)));
    }
    if (p.clanTag) out.push_back(fieldText(5, *p.clanTag));
    if (p.title) out.push_back(fieldText(6, *p.title));
    if (p.team) out.push_back(fieldU8(9, *p.team));
    if (p.realNick) out.push_back(fieldText(41, *p.realNick));
    // Extras go last whatever their numbers, so any ordering among them is up to the caller.
    out.insert(out.end(), p.extra.begin(), p.extra.end());
    return out;
}

std::vector<std::uint8_t> slotRecord(const SlotPlayerPlan& p, unsigned width) {
    return idField255Record(slotFields(p), width);
}

SlotObjectMessage slotMessage(std::uint16_t slot, std::vector<std::uint8_t> record) {
    SlotObjectMessage m;
    // Slot 3 gives 14 * 2048 + 3 = 0x7003.
    m.oid = slotOid(slot);
    m.body = std::move(record);
    return m;
}

std::vector<std::uint8_t> slotMessages(std::span<const SlotObjectMessage> messages) {
    BitWriter w;
    w.u16le(static_cast<std::uint16_t>(messages.size()));
    for (const SlotObjectMessage& m : messages) {
        // The id is built apart because the size word, written first, includes its length.
        BitWriter id;
        id.u16le(m.oid);
        // Low 11 bits all ones announce an extended id, written as 0 if extUid is unset; 0xFFFF is
        // the exception and carries none.
        if ((m.oid & 0x7FF) == 0x7FF && m.oid != 0xFFFF) id.compressed(m.extUid.value_or(0));
        // Counts id and body but not the size word itself: 10 body bytes after a plain 2-byte id
        // give 12. A set sizeWord is written in its place without a check, so a test can state a
        // wrong size.
        const auto size = static_cast<std::uint16_t>(id.data().size() + m.body.size());
        w.u16le(m.sizeWord.value_or(size)).bytes(id.data()).bytes(m.body);
    }
    return w.data();
}

std::vector<std::uint8_t> slotPayload(std::span<const SlotObjectMessage> messages, bool compressed) {
    const std::vector<std::uint8_t> plain = slotMessages(messages);
    BitWriter w;
    w.byte(0x02).byte(0x58).byte(0x2D).byte(0xF0);
    if (!compressed) {
        w.byte(0).bytes(plain);
        return w.data();
    }
    // The first integer is the length of the messages before compression.
    w.byte(1).compressed(plain.size()).compressed(0).bytes(zstdCompress(plain));
    return w.data();
}

std::vector<std::uint8_t> prefixed(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                   std::span<const std::uint8_t> record) {
    // Built by one writer: GCC 12 at -O2 misjudges an insert after a 4-byte list (array-bounds).
    BitWriter w;
    w.byte(b0).byte(b1).byte(b2).byte(b3).bytes(record);
    return w.data();
}

// Known fields are added in ascending number, and extras follow as given.
std::vector<IdField> killFields(const KillPlan& k) {
    std::vector<IdField> out;
    if (k.killerPid) out.push_back(fieldU32(1, *k.killerPid));
    if (k.vehicle) out.push_back(fieldText(2, *k.vehicle));
    if (k.victimUid) out.push_back(fieldU16(3, *k.victimUid));
    if (k.killerUid) out.push_back(fieldU16(4, *k.killerUid));
    if (k.weapon) out.push_back(fieldText(10, *k.weapon));
    if (k.victimPid) out.push_back(fieldU32(11, *k.victimPid));
    if (k.destroyedWeapon) out.push_back(fieldText(12, *k.destroyedWeapon));
    out.insert(out.end(), k.extra.begin(), k.extra.end());
    return out;
}

std::vector<std::uint8_t> killPayload(const KillPlan& k) {
    const auto rec = idField32Record(killFields(k));
    return prefixed(0x02, 0x58, 0x58, 0xF0, rec);
}

std::vector<IdField> severeFields(const SeverePlan& s) {
    std::vector<IdField> out;
    if (s.offendedUid) out.push_back(fieldU16(1, *s.offendedUid));
    if (s.playerPid) out.push_back(fieldU32(2, *s.playerPid));
    if (s.vehicle) out.push_back(fieldText(3, *s.vehicle));
    if (s.playerUid) out.push_back(fieldU16(4, *s.playerUid));
    if (s.unk) out.push_back(fieldU8(5, *s.unk));
    out.insert(out.end(), s.extra.begin(), s.extra.end());
    return out;
}

// Same shape as killPayload(), told apart by the third and fourth prefix bytes.
std::vector<std::uint8_t> severePayload(const SeverePlan& s) {
    const auto rec = idField32Record(severeFields(s));
    return prefixed(0x02, 0x58, 0x57, 0xF1, rec);
}

}  // namespace cv::testkit
