// Player slot updates (type-4 packets starting 02 58 2D F0): the battle's 256 player slots with
// each player's account id and names.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/decompress.h"
#include "creditscan/wrpl/packet/parser.h"

namespace cs::slot {

inline constexpr std::size_t kSlotCount = 256;
// Decompressed slot packets larger than this are refused rather than held in memory.
inline constexpr std::size_t kMaxSlotPacketDecoded = 16 * 1024 * 1024;

struct UID {
    std::uint64_t Player_id = 0;
    std::string Name;
};

struct Player {
    UID Uid;
    std::string ClanTag;
    std::string Title;
    std::uint8_t Team = 0;
    std::string RealNick;
};

// One field of a slot record: its number, its size in bits and its raw bits as ReadBits hands
// them out (the last byte right-aligned). The bytes belong to the parser and stay valid until
// its next slot message.
struct SlotField {
    Player* plr = nullptr;
    std::uint16_t idx = 0;
    std::uint32_t size = 0;
    std::span<const std::uint8_t> b;
};

// A field with its own copy of the bits, for kept messages.
struct KeptSlotField {
    std::uint16_t idx = 0;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> b;
};

struct SlotPrefixedMessage {
    std::uint16_t Oid = 0;
    std::vector<std::uint8_t> Message;
    // Data holds a std::vector<KeptSlotField> when Err is ok.
    std::shared_ptr<packet::ParserResult> Result;
};

struct ParsedPacketSlotMessage {
    std::uint8_t DataCompressed = 0;
    std::vector<SlotPrefixedMessage> Messages;
};

// (slot number, the slot's player, field number, size in bits, raw bits)
using SlotFieldCallback = std::function<void(std::uint16_t slot, const Player& plr, std::uint16_t field,
                                             std::uint32_t size, std::span<const std::uint8_t> bits)>;

class PacketSlotParser : public packet::PacketParser {
public:
    std::array<std::unique_ptr<Player>, kSlotCount> Players;
    SlotFieldCallback OnField;
    // Keeps every parsed packet in Messages; off in the probe.
    bool KeepMessages = false;
    std::vector<ParsedPacketSlotMessage> Messages;

    std::string Name() const override { return "slot"; }
    std::map<std::uint8_t, packet::ConditionLists> ParsesMatching() const override;
    // Holds a ParsedPacketSlotMessage when KeepMessages is on, nothing otherwise.
    cv::Result<std::any> Parse(const packet::Packet& pk) override;

    // The packet's slot messages, always collected. Failures of single slot messages are kept
    // with their message; only framing and decompression failures fail the packet.
    cv::Result<ParsedPacketSlotMessage> ParsePacket(const packet::Packet& pk);

    // One slot record (the body of a slot message) for slot k. The fields are valid until the
    // next call.
    cv::Result<std::span<const SlotField>> ParseSlotMessage(std::uint16_t k, std::span<const std::uint8_t> body);

    // The occupied slot n, or null.
    const Player* slot(std::size_t n) const { return n < kSlotCount ? Players[n].get() : nullptr; }

private:
    cv::Status parsePacket(const packet::Packet& pk, ParsedPacketSlotMessage* keep);

    std::optional<wrpl::ZstdDecoder> zstd_;
    std::vector<std::uint8_t> decoded_;
    std::vector<SlotField> fields_;
    std::vector<std::uint8_t> fieldBits_;
    std::vector<std::size_t> fieldStart_;
};

}  // namespace cs::slot
