/*
 * Decodes packets whose first byte chooses between a batch of entity constructions, an
 * LZ4-compressed batch and a list of destructions. ParseECS builds the record and hands a batch to
 * parseBatch, which cuts it into length-prefixed blocks; each block is decoded as a template
 * reference followed by the values of its components. Template and component definitions, and
 * interned key texts, arrive inline on first use and are referred to by number afterwards, so one
 * parser must see the packets in stream order. Decoded entities and destructions are entered in
 * Mgr, which outlives the individual records.
 */
#include "creditscan/wrpl/packet/parser/ecs2/ecs_parser.h"

#include <lz4.h>

#include <climits>
#include <string_view>

#include "base/sha256.h"
#include "creditscan/wrpl/packet/eid.h"
#include "creditscan/wrpl/packet/parser/ecs2/small_reads.h"

namespace cs::ecs2 {

using danet::BitReader;

namespace {

constexpr std::uint8_t kControlBatch = 0x24;       // '$'
constexpr std::uint8_t kControlCompressed = 0x25;  // '%'
constexpr std::uint8_t kControlDestroy = 0x26;     // '&'
// The output buffer is this many times the packed size: 100 packed bytes may unpack to at most
// 800, and a block needing more fails to decompress.
constexpr std::size_t kLz4Expansion = 8;

constexpr std::string_view kRenderTemplate = "ri_gpu_object";
constexpr std::size_t kRenderComponents = 30;
constexpr std::string_view kRenderPrefix = "ri_gpu_object__";

constexpr std::string_view kLz4Error = "lz4: invalid source or destination buffer too short";

// Errors after which the rest of a batch cannot be found.
bool lostFraming(const cv::Error& e) {
    // The decision rests on how the error text begins, so the wrap texts in
    // ParseECSConstructMessage are part of the control flow. Its failures before the block is cut
    // out start with one of these prefixes; those inside a block start with "reading template" or
    // "parsing entity" and leave the batch readable. Rewording either group changes which batches
    // are given up.
    const std::string& t = e.text();
    return t.starts_with("reading eid") || t.starts_with("reading compressed block size") ||
           t.starts_with("reading block");
}

std::string dec(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::map<std::uint8_t, packet::ConditionLists> PacketECSParser::ParsesMatching() const {
    return {{std::uint8_t{6}, std::nullopt}};
}

cv::Result<std::any> PacketECSParser::Parse(const packet::Packet& pk) {
    ECSParseOutcome out = ParseECS(pk);
    // The record of a failed batch is dropped here; a caller that wants it together with the error
    // uses ParseECS.
    if (!out.Err.ok()) return out.Err.error();
    return std::any(out.Record);
}

ECSParseOutcome PacketECSParser::ParseECS(const packet::Packet& pk) {
    ParsedPacketECS rec;
    rec.PacketSeq = pk.Seq;
    rec.PacketTime = pk.CurrentTime;
    BitReader r(pk.PacketPayload.span());
    auto control = r.ReadByte();
    if (!control.ok()) return {nullptr, control.error().wrap("reading ecs control byte")};
    rec.Control = *control;
    std::uint8_t effective = *control;

    // Behind the control byte lies one LZ4 block whose content has the layout of a plain batch
    // without its control byte. Hence only the local control value is switched to the batch one
    // below, while the record keeps the byte that was received.
    if (effective == kControlCompressed) {
        const auto packed = pk.PacketPayload.span().subspan(1);
        // Stays negative when nothing is decompressed, so an empty or oversized block takes the
        // same failure path as a corrupt one.
        int got = -1;
        // LZ4 takes int sizes. The limit is 268435455 packed bytes, which makes the largest
        // capacity 2147483640 and keeps both casts below in range.
        if (packed.size() <= static_cast<std::size_t>(INT_MAX) / kLz4Expansion) {
            const std::size_t cap = packed.size() * kLz4Expansion;
            lz4Out_.resize(cap);
            if (cap > 0) {
                got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                          reinterpret_cast<char*>(lz4Out_.data()), static_cast<int>(packed.size()),
                                          static_cast<int>(cap));
            }
        }
        if (got < 0) {
            // The failed record carries the packed bytes as its single message. It lives in
            // unkept_ rather than in Messages, so the returned pointer shows this record only
            // until the next decompression failure overwrites it.
            unkept_ = std::move(rec);
            unkept_.DecompressFailed = true;
            unkept_.DecompressError = std::string(kLz4Error);
            unkept_.Messages.clear();
            Message m;
            m.Data.assign(packed.begin(), packed.end());
            unkept_.Messages.push_back(std::move(m));
            return {&unkept_, cv::Error(std::string(kLz4Error)).wrap("reading compressed ecs blob")};
        }
        rec.DecompressSize = got;
        // The reader now looks into lz4Out_, which the next compressed packet overwrites. Messages
        // copy their block out of it, so the records do not depend on the buffer.
        r = BitReader(std::span<const std::uint8_t>(lz4Out_.data(), static_cast<std::size_t>(got)));
        effective = kControlBatch;
    }

    if (effective == kControlDestroy) {
        auto st = parseDestruction(r, pk.Seq);
        if (!st.ok()) return {nullptr, st.error()};
    } else if (effective == kControlBatch) {
        bool keep = true;
        auto st = parseBatch(r, rec, keep);
        // The record is dropped, but entities from messages decoded before the framing was lost
        // are already in Mgr and stay there, as do the definitions they brought.
        if (!keep) return {nullptr, st.error()};
        if (!st.ok()) return {keepRecord(std::move(rec)), st.error()};
    }
    return {keepRecord(std::move(rec)), cv::okStatus()};
}

const ParsedPacketECS* PacketECSParser::keepRecord(ParsedPacketECS&& rec) {
    if (!KeepMessages) {
        last_ = std::move(rec);
        return &last_;
    }
    // Appending to a deque does not move its existing elements, so record pointers handed out for
    // earlier packets stay valid. A vector would break them when it grows.
    Messages.push_back(std::move(rec));
    return &Messages.back();
}

cv::Status PacketECSParser::parseDestruction(BitReader& r, std::uint64_t seq) {
    auto count = r.ReadByte();
    if (!count.ok()) return count.error().wrap("destroy eid");
    std::array<std::uint64_t, 256> ids{};
    // The count byte holds one less than the number of ids: 0 means one id and 255 means 256,
    // which is why the array has 256 places.
    const std::size_t n = std::size_t{*count} + 1;
    for (std::size_t i = 0; i < n; ++i) {
        auto id = packet::ReadEID(r);
        if (!id.ok()) return id.error().wrap("destroy eid");
        ids[i] = *id;
    }
    // The ids are gathered first and entered in Mgr only once all were read and not a single bit
    // is left over, so a malformed packet destroys nothing.
    if (const std::uint64_t left = r.remainingBits(); left != 0) {
        return cv::Error("destruction trailing bits " + dec(left));
    }
    for (std::size_t i = 0; i < n; ++i) Mgr.NoteDestroy(ids[i], seq);
    return cv::okStatus();
}

cv::Status PacketECSParser::parseBatch(BitReader& r, ParsedPacketECS& rec, bool& keep) {
    auto count = r.ReadByte();
    if (!count.ok()) {
        keep = false;
        return count.error().wrap("reading ecs message count");
    }
    // MessageCount keeps the raw byte, one less than the number of messages announced: 4 stands
    // for five.
    rec.MessageCount = *count;
    const std::size_t n = std::size_t{*count} + 1;
    rec.Messages.reserve(n);
    std::optional<cv::Error> first;
    for (std::size_t i = 0; i < n; ++i) {
        auto msg = ParseECSConstructMessage(r, rec.PacketSeq);
        if (!msg.ok()) {
            if (lostFraming(msg.error())) {
                // The rest of the batch cannot be found: the packet is given up.
                keep = false;
                return msg.error().wrap("reading ecs construct message");
            }
            // The reader already stands behind the failed block, so the loop goes on with the next
            // message. Only the first error is remembered, and the failed message is not added, so
            // the record can hold fewer messages than announced.
            if (!first) first = msg.error();
            continue;
        }
        rec.Messages.push_back(std::move(msg).value());
    }
    // keep is still true here, so ParseECS returns the partial record along with this error.
    if (first) return first->wrap("reading ecs construct message");
    return cv::okStatus();
}

cv::Result<Message> PacketECSParser::ParseECSConstructMessage(BitReader& r, std::uint64_t seq) {
    auto eid = packet::ReadEID(r);
    if (!eid.ok()) return eid.error().wrap("reading eid");
    auto length = r.ReadCompressed();
    if (!length.ok()) return length.error().wrap("reading compressed block size");
    // Dividing the remaining bits, rather than multiplying the length, keeps a huge length from
    // overflowing; it also makes the multiplication by 8 below fit. With 20 bits left, at most 2
    // bytes are accepted.
    if (*length == 0 || *length > r.remainingBits() / 8) return cv::Error("reading block size out of bounds");
    auto block = r.ReadBits(static_cast<std::size_t>(*length * 8));
    if (!block.ok()) return block.status.error().wrap("reading block (size " + dec(*length) + ")");

    Message msg;
    msg.EID = *eid;
    msg.Data.assign(block.bytes.begin(), block.bytes.end());
    // The block has its own reader, so the batch stays aligned whatever happens inside it.
    BitReader br(msg.Data);
    auto tmpl = ParseECSTemplate(br);
    if (!tmpl.ok()) return tmpl.error().wrap("reading template");
    const Template& t = **tmpl;
    msg.Template = t.ID;

    if (ProjectRender) {
        // The verdict is computed once per template id. That is enough because ParseECSTemplate
        // never replaces a cached template, but a digest changed later has no effect on ids
        // already judged.
        auto cached = reviewed_.find(t.ID);
        if (cached == reviewed_.end()) cached = reviewed_.emplace(t.ID, reviewedRenderSchema(t)).first;
        if (cached->second) {
            // The component values are stepped over and the entity is registered with its template
            // name alone. The skipped values may have introduced interned keys that later packets
            // refer to, so the taint flag makes read_istring refuse from here on; nothing in this
            // class resets it.
            ++ProjectedRenderCount;
            InternedKeysTainted = true;
            auto entity = std::make_shared<Entity>();
            entity->Template = t.Name;
            Mgr.AddEntity(msg.EID, entity, seq);
            msg.Parsed.push_back(std::move(entity));
            return msg;
        }
    }

    auto decoded = deserializeConstruction(br, t);
    if (!decoded.ok()) return decoded.error().wrap("parsing entity");
    auto entity = std::make_shared<Entity>(std::move(decoded).value());
    // Registration comes after the whole entity has been decoded, so a failed construction never
    // reaches Mgr.
    Mgr.AddEntity(msg.EID, entity, seq);
    msg.Parsed.push_back(std::move(entity));
    return msg;
}

cv::Result<const Template*> PacketECSParser::ParseECSTemplate(BitReader& r) {
    auto id = r.ReadCompressed();
    if (!id.ok()) return id.error().wrap("reading template id");
    // Only the low 16 bits identify the template: 0x10005 and 5 name the same one. A known id is
    // followed directly by the construction, an unknown one by its definition.
    const auto tid = static_cast<TemplateIdx>(*id & 0xFFFF);
    if (auto it = TemplateDefs.find(tid); it != TemplateDefs.end()) return &it->second;

    Template t;
    t.ID = tid;
    auto name = r.ReadLenStr();
    if (!name.ok()) return name.status.error().wrap("reading template name");
    t.Name = std::move(name.text);
    auto count = danet::ReadLE16(r);
    if (!count.ok()) return count.error().wrap("reading num components");
    // Each entry takes at least a byte: no more is reserved than the data can hold.
    t.Components.reserve(std::min<std::size_t>(*count, r.remainingBits() / 8));
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto idx = r.ReadCompressed();
        if (!idx.ok()) return idx.error().wrap("reading component id");
        const auto cidx = static_cast<ComponentIdx>(*idx & 0xFFFF);
        // Component definitions are shared by all templates: the two hashes follow an index only
        // the first time it appears in the stream. Reading them for a known index, or skipping
        // them for a new one, would misplace everything after it in the block.
        if (!ComponentDefs.contains(cidx)) {
            auto nameHash = danet::ReadLE32(r);
            if (!nameHash.ok()) return nameHash.error().wrap("reading component def name hash");
            auto typeHash = danet::ReadLE32(r);
            if (!typeHash.ok()) return typeHash.error().wrap("reading component def type hash");
            ComponentDefs.emplace(cidx, resolveComponent(*nameHash, *typeHash));
        }
        t.Components.push_back(cidx);
    }
    // The template is cached only when complete, whereas component definitions read before a
    // failure remain. The returned pointer survives later insertions, since an unordered_map does
    // not move its elements when it rehashes.
    auto [it, inserted] = TemplateDefs.emplace(tid, std::move(t));
    return &it->second;
}

cv::Result<Entity> PacketECSParser::deserializeConstruction(BitReader& r, const Template& tmpl) {
    const std::uint64_t n = tmpl.Components.size();
    if (ConstructionFlagsByte) {
        auto flags = r.ReadByte();
        if (!flags.ok()) return flags.error();
        if (*flags != 0) return cv::Error("unsupported construction flags for template " + tmpl.Name);
    }
    // Counts and positions are one byte for small templates, compressed integers for large.
    auto readWidth = [&]() -> cv::Result<std::uint64_t> {
        // The switch depends on the template's component count, not on how many are present. With
        // 255 components, every valid count and position still fits in a byte.
        if (n >= 256) return r.ReadCompressed();
        auto b = r.ReadByte();
        if (!b.ok()) return b.error();
        return std::uint64_t{*b};
    };
    auto present = readWidth();
    if (!present.ok()) return present.error();
    if (*present > n) return cv::Error("invalid component count for template " + tmpl.Name);

    Entity entity;
    entity.Template = tmpl.Name;
    entity.Data.Components.reserve(static_cast<std::size_t>(*present));
    std::uint64_t prev = 0;
    for (std::uint64_t i = 0; i < *present; ++i) {
        auto pos = readWidth();
        if (!pos.ok()) return pos.error();
        std::uint64_t q = *pos;
        // Positions after the first are stored as the gap to the previous one, less one: 2, 0, 3
        // means components 2, 3 and 7. They therefore rise strictly and cannot repeat. A sum that
        // would overflow is pinned to the maximum, which the range check rejects, instead of
        // wrapping round to a valid position.
        if (i > 0) q = q > UINT64_MAX - prev - 1 ? UINT64_MAX : q + prev + 1;
        if (q >= n) {
            return cv::Error("invalid template component index " + dec(q) + " for template local idx " +
                             dec(tmpl.ID) + "<" + tmpl.Name + "> (count " + dec(n) + ")");
        }
        prev = q;
        const ComponentIdx idx = tmpl.Components[static_cast<std::size_t>(q)];
        auto found = ComponentDefs.find(idx);
        if (found == ComponentDefs.end()) return cv::Error("invalid index into ComponentDefs of " + dec(idx));
        const HashedComponent& def = found->second;
        NamedComponent nc;
        // Type hash 0: no component, nothing read.
        if (def.Type != 0) {
            // Values carry no length of their own here, so without a parser the next component
            // cannot be located and the whole entity fails.
            auto v = def.Parser ? def.Parser(r, *this) : cv::Result<ComponentValue>(serializerNotFound(def.Type, def.Name));
            if (!v.ok()) return v.error().wrap("template " + tmpl.Name + " component " + dec(q));
            nc.Comp = std::make_unique<Component>(Component{std::move(v).value(), def.Type});
        }
        nc.Name = def.Label;
        // A component of type hash 0 is still listed, with its name and a null Comp, so readers of
        // the entity must check the pointer.
        entity.Data.Components.push_back(std::move(nc));
    }
    return entity;
}

const ComponentParser* PacketECSParser::findParser(std::uint32_t typeHash, std::uint32_t dataComponentHash) const {
    // The data component's own binding comes first, because a custom loader may read a different
    // layout from the plain parser of the same type.
    if (dataComponentHash != 0) {
        if (auto it = Maps.DataComponentParsers.find(dataComponentHash); it != Maps.DataComponentParsers.end()) {
            return &it->second;
        }
    }
    if (auto it = Maps.ComponentParsers.find(typeHash); it != Maps.ComponentParsers.end()) return &it->second;
    return nullptr;
}

cv::Error PacketECSParser::serializerNotFound(std::uint32_t typeHash, std::uint32_t dataComponentHash) const {
    std::string name;
    if (auto it = Maps.DataComponents.find(dataComponentHash); it != Maps.DataComponents.end()) {
        name = it->second.Name;
    }
    return cv::Error("serializer not found for datacomponent " + name + "<" + dec(typeHash) + ">");
}

// The result is stored in ComponentDefs, so parser and label are fixed when the definition
// arrives; changing Maps afterwards does not affect components already defined.
HashedComponent PacketECSParser::resolveComponent(std::uint32_t nameHash, std::uint32_t typeHash) const {
    HashedComponent c;
    c.Name = nameHash;
    c.Type = typeHash;
    if (const ComponentParser* parser = findParser(typeHash, nameHash)) c.Parser = parser->Func;
    if (auto known = Maps.DataComponents.find(nameHash); known != Maps.DataComponents.end()) {
        c.Label = known->second.Name;
    } else {
        // The hash is written in decimal, so a component with hash 0x1F is labelled "#31", unlike
        // the hexadecimal keys of the hash maps file.
        c.Label.assign("#").append(dec(nameHash));
    }
    return c;
}

cv::Result<std::optional<Component>> PacketECSParser::deserialize_init_component_typeless(
    BitReader& r, std::uint32_t typeHash, std::uint32_t dataComponentHash) {
    if (typeHash == 0) return std::optional<Component>{};
    const ComponentParser* parser = findParser(typeHash, dataComponentHash);
    if (parser == nullptr) return serializerNotFound(typeHash, dataComponentHash);
    auto v = parser->Parse(r, *this);
    if (!v.ok()) return v.error();
    return std::optional<Component>(Component{std::move(v).value(), typeHash});
}

cv::Result<std::optional<Component>> PacketECSParser::deserialize_child_component(BitReader& r) {
    auto type = danet::ReadLE32(r);
    if (!type.ok()) return type.error();
    // The counter covers children only, since deserializeConstruction calls top-level parsers
    // directly. Sixty-four children may be open at once; the next one is refused after its type
    // hash was read.
    if (nesting_ >= kMaxComponentNesting) {
        return cv::Error("child components nested deeper than " + dec(kMaxComponentNesting));
    }
    ++nesting_;
    // The result is held until the counter is lowered again, so a failed child does not leave the
    // depth raised for later packets.
    auto child = deserialize_init_component_typeless(r, *type, 0);
    --nesting_;
    return child;
}

cv::Status PacketECSParser::read_istring(BitReader& r, std::string& out) {
    // Checked before any bit is read: after a skipped construction, a key missing from the table
    // could be one already defined there, and the bits behind it would be misread as its text.
    if (InternedKeysTainted) return cv::Error(ErrInternedKeysTainted);
    auto literal = ReadSmallBits(r, 1);
    if (!literal.ok()) return literal.error();
    if (*literal) return read_string(r, out);
    // A first bit of 1 means the text follows and is not interned. Otherwise a key from 0 to 1023
    // follows; its first use is followed by the text, later uses stand alone. A text that fails to
    // read leaves its key undefined.
    auto key = ReadSmallBits(r, 10);
    if (!key.ok()) return key.error();
    if (auto it = InternedStrings.find(*key); it != InternedStrings.end()) {
        out = it->second;
        return cv::okStatus();
    }
    CV_TRY(read_string(r, out));
    InternedStrings.emplace(*key, out);
    return cv::okStatus();
}

bool PacketECSParser::reviewedRenderSchema(const Template& tmpl) const {
    if (tmpl.Name != kRenderTemplate || tmpl.Components.size() != kRenderComponents) return false;
    cv::Sha256 digest;
    std::string line;
    for (std::size_t i = 0; i < tmpl.Components.size(); ++i) {
        const ComponentIdx idx = tmpl.Components[i];
        auto def = ComponentDefs.find(idx);
        if (def == ComponentDefs.end()) return false;
        // The same component index may not occur twice in the template.
        for (std::size_t j = 0; j < i; ++j) {
            if (tmpl.Components[j] == idx) return false;
        }
        auto dc = Maps.DataComponents.find(def->second.Name);
        if (dc == Maps.DataComponents.end() || !dc->second.Name.starts_with(kRenderPrefix)) return false;
        auto type = Maps.ComponentNames.find(def->second.Type);
        if (type == Maps.ComponentNames.end()) return false;
        // The type sent in the stream must agree with the one the hash maps give for this name, as
        // the digest below covers names only and not the hashes.
        if (dc->second.ComponentHash != def->second.Type) return false;
        // Each component adds one "name:type" line in template order, so a renamed, retyped or
        // reordered component gives another digest and the template is decoded normally.
        line.assign(dc->second.Name).append(":").append(type->second).append("\n");
        digest.update(line);
    }
    return digest.hexDigest() == ReviewedRenderDigest;
}

}  // namespace cs::ecs2
