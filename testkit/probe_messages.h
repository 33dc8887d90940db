// Writers for the type-4 game messages that creditscan reads: player slot updates (255-field
// records inside a slot packet, plain or zstd-compressed), kills and severe damage (32-field
// records). Each field left unset is simply absent from the record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/bit_writer.h"

namespace cv::testkit {

// The stand-in hash of a type or component name in "data/ecshashes.json": 32-bit FNV-1a.
std::uint32_t ecsNameHash(std::string_view name);

// Field bodies as the messages store them.
IdField fieldU8(std::uint16_t number, std::uint8_t v);
IdField fieldU16(std::uint16_t number, std::uint16_t v);
IdField fieldU32(std::uint16_t number, std::uint32_t v);
IdField fieldText(std::uint16_t number, std::string_view text);  // length byte, then the bytes
IdField fieldBytes(std::uint16_t number, std::uint32_t sizeBits, std::vector<std::uint8_t> body);

struct SlotPlayerPlan {
    std::optional<std::uint64_t> accountId;  // field 2 (with name)
    std::string name;                        // up to 65 bytes, NUL-padded
    std::optional<std::string> clanTag;      // field 5
    std::optional<std::string> title;        // field 6
    std::optional<std::uint8_t> team;        // field 9
    std::optional<std::string> realNick;     // field 41
    std::vector<IdField> extra;              // any other fields, after the known ones
};

// The fields of a slot record, in the order the record stores them.
std::vector<IdField> slotFields(const SlotPlayerPlan& p);
// The 255-field record of a slot (index width 8 by default).
std::vector<std::uint8_t> slotRecord(const SlotPlayerPlan& p, unsigned width = 8);

// One object message of a slot packet. sizeWord, when set, replaces the computed size.
struct SlotObjectMessage {
    std::uint16_t oid = 0;
    std::optional<std::uint64_t> extUid;  // written when oid's low 11 bits are all ones
    std::vector<std::uint8_t> body;
    std::optional<std::uint16_t> sizeWord;
};

inline constexpr std::uint16_t slotOid(std::uint16_t slot) { return static_cast<std::uint16_t>(14u << 11 | slot); }
SlotObjectMessage slotMessage(std::uint16_t slot, std::vector<std::uint8_t> record);

// The messages part (count, then each message) and the whole payload: 02 58 2D F0, the flag
// byte, and the messages plain, or (compressed) two compressed integers and a zstd frame.
std::vector<std::uint8_t> slotMessages(std::span<const SlotObjectMessage> messages);
std::vector<std::uint8_t> slotPayload(std::span<const SlotObjectMessage> messages, bool compressed = false);

struct KillPlan {
    std::optional<std::uint32_t> killerPid;      // field 1
    std::optional<std::string> vehicle;          // field 2
    std::optional<std::uint16_t> victimUid;      // field 3
    std::optional<std::uint16_t> killerUid;      // field 4
    std::optional<std::string> weapon;           // field 10
    std::optional<std::uint32_t> victimPid;      // field 11
    std::optional<std::string> destroyedWeapon;  // field 12
    std::vector<IdField> extra;                  // fields 0-31 not listed above
};
std::vector<IdField> killFields(const KillPlan& k);
// 02 58 58 F0, then the 32-field record.
std::vector<std::uint8_t> killPayload(const KillPlan& k);

struct SeverePlan {
    std::optional<std::uint16_t> offendedUid;  // field 1
    std::optional<std::uint32_t> playerPid;    // field 2
    std::optional<std::string> vehicle;        // field 3
    std::optional<std::uint16_t> playerUid;    // field 4
    std::optional<std::uint8_t> unk;           // field 5
    std::vector<IdField> extra;
};
std::vector<IdField> severeFields(const SeverePlan& s);
// 02 58 57 F1, then the 32-field record.
std::vector<std::uint8_t> severePayload(const SeverePlan& s);

// A 4-byte message prefix followed by any record bytes.
std::vector<std::uint8_t> prefixed(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                   std::span<const std::uint8_t> record);

}  // namespace cv::testkit
