// The parser of type-6 packets: entity construction batches (plain or LZ4-compressed) and
// destructions, with the template and component-definition caches they build up.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "creditscan/build_settings.h"
#include "creditscan/wrpl/danet/bit_reader.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/packet/parser.h"
#include "creditscan/wrpl/packet/parser/ecs2/entity_manager.h"
#include "creditscan/wrpl/packet/parser/ecs2/hash_maps.h"
#include "creditscan/wrpl/packet/parser/ecs2/values.h"

namespace cs::ecs2 {

using TemplateIdx = std::uint16_t;
using ComponentIdx = std::uint16_t;

struct Template {
    TemplateIdx ID = 0;
    std::string Name;
    std::vector<ComponentIdx> Components;  // in definition order
};

struct HashedComponent {
    std::uint32_t Name = 0;  // data component hash
    std::uint32_t Type = 0;  // type hash
    // Looked up in the hash maps once, when the definition is read, rather than for every
    // component of every construction: the value parser (null when none is bound) and the name
    // the decoded component carries ("#" and the hash when the maps do not know it).
    ComponentParserFunc Parser = nullptr;
    std::string Label;
};

// One construct message.
struct Message {
    std::uint64_t EID = 0;
    TemplateIdx Template = 0;
    std::vector<std::uint8_t> Data;  // the message's raw block
    std::vector<EntityRef> Parsed;
};

// One type-6 packet as decoded.
struct ParsedPacketECS {
    std::uint64_t PacketSeq = 0;
    std::uint32_t PacketTime = 0;
    std::uint8_t Control = 0;
    bool WasCompressed = false;
    bool DecompressFailed = false;
    std::string DecompressError;
    std::int64_t DecompressSize = 0;
    std::uint8_t MessageCount = 0;
    std::vector<Message> Messages;
};

// Parse's record together with its error: a failed batch still returns its record.
struct ECSParseOutcome {
    const ParsedPacketECS* Record = nullptr;  // owned by the parser; may be null
    cv::Status Err;
};

// Objects and arrays nest child components; deeper nesting is refused so that crafted input
// cannot exhaust the stack.
inline constexpr int kMaxComponentNesting = 64;

// The interned-key dependency is broken once a construction was stepped over.
inline constexpr cv::ErrorTag ErrInternedKeysTainted{"unverified interned-key dependency after graphics projection"};

class PacketECSParser : public packet::PacketParser {
public:
    explicit PacketECSParser(ComponentHashMaps maps) : Maps(std::move(maps)) {}

    std::unordered_map<TemplateIdx, Template> TemplateDefs;
    std::unordered_map<ComponentIdx, HashedComponent> ComponentDefs;
    std::deque<ParsedPacketECS> Messages;  // every record kept, in stream order
    // Off: records are not kept in Messages (the register still is); the record returned by
    // ParseECS then lives until the next packet.
    bool KeepMessages = true;
    std::unordered_map<std::uint16_t, std::string> InternedStrings;
    EntityManager Mgr;
    ComponentHashMaps Maps;
    bool ConstructionFlagsByte = false;
    bool ProjectRender = false;
    bool InternedKeysTainted = false;
    std::int64_t ProjectedRenderCount = 0;
    // The reviewed schema digest of "ri_gpu_object" (the build's, unless a test sets another).
    std::string ReviewedRenderDigest{kReviewedRenderSchemaDigest};

    // PacketParser: "ecs", every type-6 packet; the value is a const ParsedPacketECS* (or
    // empty).
    std::string Name() const override { return "ecs"; }
    std::map<std::uint8_t, packet::ConditionLists> ParsesMatching() const override;
    cv::Result<std::any> Parse(const packet::Packet& pk) override;

    // The same with the record also on failure.
    ECSParseOutcome ParseECS(const packet::Packet& pk);

    cv::Result<Message> ParseECSConstructMessage(danet::BitReader& r, std::uint64_t seq);
    cv::Result<const Template*> ParseECSTemplate(danet::BitReader& r);
    cv::Result<Entity> deserializeConstruction(danet::BitReader& r, const Template& tmpl);
    // dataComponentHash 0 selects the type's own parser. Type hash 0: no component (nullopt),
    // nothing read.
    cv::Result<std::optional<Component>> deserialize_init_component_typeless(danet::BitReader& r, std::uint32_t typeHash,
                                                                             std::uint32_t dataComponentHash);
    // A u32 LE type hash, then its value.
    cv::Result<std::optional<Component>> deserialize_child_component(danet::BitReader& r);
    // An "ecs::Object" key: a literal text or a 10-bit interned key index.
    cv::Status read_istring(danet::BitReader& r, std::string& out);

    bool reviewedRenderSchema(const Template& tmpl) const;

private:
    // The parser of a component: the data component's own when it has one (dataComponentHash
    // not 0), otherwise the type's; null when neither is bound.
    const ComponentParser* findParser(std::uint32_t typeHash, std::uint32_t dataComponentHash) const;
    cv::Error serializerNotFound(std::uint32_t typeHash, std::uint32_t dataComponentHash) const;
    HashedComponent resolveComponent(std::uint32_t nameHash, std::uint32_t typeHash) const;
    // Appends rec to Messages (or holds it as the last record) and returns where it lives.
    const ParsedPacketECS* keepRecord(ParsedPacketECS&& rec);
    // keep: whether the record is kept (false when the batch lost its framing).
    cv::Status parseBatch(danet::BitReader& r, ParsedPacketECS& rec, bool& keep);
    cv::Status parseDestruction(danet::BitReader& r, std::uint64_t seq);

    packet::PayloadBytes lz4Out_;                     // reused across packets
    std::unordered_map<TemplateIdx, bool> reviewed_;  // reviewedRenderSchema per cached template
    ParsedPacketECS unkept_;                          // the record of a batch that failed to decompress
    ParsedPacketECS last_;                            // the last record when KeepMessages is off
    int nesting_ = 0;                                 // child components being decoded
};

}  // namespace cs::ecs2
