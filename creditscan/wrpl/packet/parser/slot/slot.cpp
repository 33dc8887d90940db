/*
 * Decodes player slot packets into a table of 256 players that lives as long as the parser, so
 * later packets update the same players. parsePacket undoes the optional compression, splits the
 * payload into sized messages and hands those of one object kind to ParseSlotMessage, which
 * gathers each field's bits while storeField updates the player. Parse and ParsePacket differ only
 * in what they collect. The decode buffers are members reused from call to call, so one parser
 * handles one packet at a time.
 */
#include "creditscan/wrpl/packet/parser/slot/slot.h"

#include <string_view>

#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/idfieldserializer/idfieldserializer.h"

namespace cs::slot {

namespace {

constexpr std::uint16_t kSlotObjectKind = 14;
constexpr std::uint32_t kNameBits = 520;

cv::Error oidError() { return cv::Error("failed to read oid and ext_uid"); }

// Strips zero bytes at both ends but keeps those in the middle; a field of zeros only gives an
// empty string.
std::string trimNul(std::span<const std::uint8_t> bytes) {
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    while (begin < end && bytes[begin] == 0) ++begin;
    while (end > begin && bytes[end - 1] == 0) --end;
    return std::string(reinterpret_cast<const char*>(bytes.data()) + begin, end - begin);
}

// Decodes one field's own bits into the player; fields without a meaning here are left alone.
cv::Status storeField(Player& plr, std::uint16_t idx, std::span<const std::uint8_t> bits) {
    danet::BitReader r(bits);
    switch (idx) {
        case 2: {
            auto id = r.ReadU64LE();
            if (!id.ok()) return id.error();
            plr.Uid.Player_id = *id;
            auto name = r.ReadBits(kNameBits);
            if (!name.ok()) return name.status;
            plr.Uid.Name = trimNul(name.bytes);
            return cv::okStatus();
        }
        case 5: return r.ReadLenStrInto(plr.ClanTag);
        case 6: return r.ReadLenStrInto(plr.Title);
        case 9: {
            auto team = r.ReadByte();
            if (!team.ok()) return team.error();
            plr.Team = *team;
            return cv::okStatus();
        }
        case 41: return r.ReadLenStrInto(plr.RealNick);
        default: return cv::okStatus();
    }
}

}  // namespace

std::map<std::uint8_t, packet::ConditionLists> PacketSlotParser::ParsesMatching() const {
    return {{4, std::vector<packet::ConditionList>{{{0, 0x02}, {1, 0x58}, {2, 0x2D}, {3, 0xF0}}}}};
}

cv::Result<std::span<const SlotField>> PacketSlotParser::ParseSlotMessage(std::uint16_t k,
                                                                          std::span<const std::uint8_t> body) {
    // parsePacket passes 11 bits, so k can reach 2047 while the table ends at 255.
    if (k >= kSlotCount) return cv::Error("slot " + std::to_string(k) + " beyond the slot table");
    // The player is made before any field is read, so a record that fails still leaves its slot
    // occupied.
    if (!Players[k]) Players[k] = std::make_unique<Player>();
    Player& plr = *Players[k];
    fields_.clear();
    fieldBits_.clear();
    fieldStart_.clear();

    danet::BitReader r(body);
    auto st =
        idfieldserializer::DeserializeIdFieldSerializer255(r, [&](std::uint16_t idx, std::uint32_t size) -> cv::Status {
            auto bits = r.ReadBits(size);
            if (!bits.ok()) return bits.status;
            fieldStart_.push_back(fieldBits_.size());
            fieldBits_.insert(fieldBits_.end(), bits.bytes.begin(), bits.bytes.end());
            fields_.push_back({&plr, idx, size, {}});
            return storeField(plr, idx, bits.bytes);
        });
    if (!st.ok()) return st.error();
    // The bits were gathered in one buffer that may have moved while it grew.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Rounds up to whole bytes: 3 bits take one byte, 40 bits take five.
        fields_[i].b = std::span<const std::uint8_t>(fieldBits_.data() + fieldStart_[i], (fields_[i].size + 7) / 8);
    }
    // Runs only after the whole record was read. A failed record reports no field here, although
    // storeField may already have changed the player.
    if (OnField) {
        for (const SlotField& f : fields_) OnField(k, plr, f.idx, f.size, f.b);
    }
    return std::span<const SlotField>(fields_);
}

cv::Status PacketSlotParser::parsePacket(const packet::Packet& pk, ParsedPacketSlotMessage* keep) {
    danet::BitReader r(pk.PacketPayload.span());
    // Steps over the 4-byte prefix that ParsesMatching selects on.
    r.BitOffset = 32;
    auto flag = r.ReadByte();
    if (!flag.ok()) return flag.error();
    if (keep) keep->DataCompressed = *flag;
    if (*flag != 0) {
        // These two values are read only to move the reader to the start of the compressed data.
        auto a = r.ReadCompressed();
        if (!a.ok()) return a.error();
        auto b = r.ReadCompressed();
        if (!b.ok()) return b.error();
        if (!zstd_) {
            auto made = wrpl::ZstdDecoder::Make();
            if (!made.ok()) return made.error();
            zstd_.emplace(std::move(*made));
        }
        const auto rest = pk.PacketPayload.span().subspan(static_cast<std::size_t>(r.BitOffset / 8));
        auto n = zstd_->DecodeInto(rest, kMaxSlotPacketDecoded, decoded_);
        if (!n.ok()) return n.error();
        r = danet::BitReader(std::span<const std::uint8_t>(decoded_.data(), *n));
    }
    auto count = danet::ReadLE16(r);
    if (!count.ok()) return count.error();
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto size = danet::ReadLE16(r);
        if (!size.ok()) return size.error();
        const std::int64_t start = r.BitOffset;
        auto oid = danet::ReadLE16(r);
        if (!oid.ok() || *oid == 0xFFFF) return oidError();
        // Low 11 bits all set announce a further number, which is skipped but counts towards the
        // id's length.
        if ((*oid & 0x7FF) == 0x7FF) {
            auto ext = r.ReadCompressed();
            if (!ext.ok()) return oidError();
        }
        const auto idBytes = static_cast<std::uint32_t>((r.BitOffset - start) / 8);
        // The size includes the id: a size of 10 with a 2-byte id leaves a body of 8 bytes.
        const std::uint32_t bodyBytes = (*size - idBytes) & 0xFFFF;
        auto body = r.ReadBits(std::size_t{bodyBytes} * 8);
        if (!body.ok()) return body.status;
        // The kind is the top five bits, so slot 3 arrives as 0x7003. Skipping after the body was
        // read leaves the reader at the next message.
        if ((*oid >> 11) != kSlotObjectKind) continue;
        auto fields = ParseSlotMessage(*oid & 0x7FF, body.bytes);
        if (!keep) continue;
        SlotPrefixedMessage m;
        m.Oid = *oid;
        m.Message.assign(body.bytes.begin(), body.bytes.end());
        m.Result = std::make_shared<packet::ParserResult>();
        m.Result->Parser = Name();
        if (fields.ok()) {
            std::vector<KeptSlotField> kept;
            // The bits are copied because the next slot message reuses the buffer behind them.
            for (const SlotField& f : *fields) kept.push_back({f.idx, f.size, {f.b.begin(), f.b.end()}});
            m.Result->Data = std::move(kept);
        } else {
            m.Result->Err = fields.error().wrap("parsing slot message " + std::to_string(i));
        }
        keep->Messages.push_back(std::move(m));
    }
    return cv::okStatus();
}

cv::Result<ParsedPacketSlotMessage> PacketSlotParser::ParsePacket(const packet::Packet& pk) {
    ParsedPacketSlotMessage out;
    CV_TRY(parsePacket(pk, &out));
    return out;
}

cv::Result<std::any> PacketSlotParser::Parse(const packet::Packet& pk) {
    if (!KeepMessages) {
        CV_TRY(parsePacket(pk, nullptr));
        return std::any{};
    }
    auto parsed = ParsePacket(pk);
    if (!parsed.ok()) return parsed.error();
    // The kept copy and the returned one point to the same Result objects.
    Messages.push_back(*parsed);
    return std::any(std::move(*parsed));
}

}  // namespace cs::slot
