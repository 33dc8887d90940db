// Hash maps, parsers and packets for the replication parser's tests, built with testkit's
// writers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "creditscan/wrpl/packet/packet.h"
#include "creditscan/wrpl/packet/parser/ecs2/component_parsers.h"
#include "creditscan/wrpl/packet/parser/ecs2/ecs_parser.h"
#include "creditscan/wrpl/packet/parser/ecs2/hash_maps_file.h"
#include "testkit/bit_writer.h"
#include "testkit/ecs_writer.h"

namespace ecsfix {

using Bytes = std::vector<std::uint8_t>;
using cv::testkit::BitWriter;

// The fixtures' own name hash (FNV-1a, 32 bits).
inline std::uint32_t H(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

// The reviewed render schema as the tests use it: 30 "ri_gpu_object__" components.
inline std::vector<std::pair<std::string, std::string>> renderSchema() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 30; ++i) {
        out.emplace_back("ri_gpu_object__c" + std::to_string(i), i % 2 ? "float" : "ecs::Object");
    }
    return out;
}

inline std::string renderSchemaDigest() {
    std::string text;
    for (const auto& [name, type] : renderSchema()) text += name + ":" + type + "\n";
    return cv::sha256Hex(text);
}

// Data components the tests name: (name, type name, has_loader).
struct DataComp {
    std::string name;
    std::string type;
    bool loader = false;
};

inline std::vector<DataComp> dataComps() {
    std::vector<DataComp> out = {
        {"uid", "int"},
        {"unit__playerId", "int"},
        {"unit__className", "ecs::string"},
        {"speed", "float"},
        {"props", "ecs::Object"},
        {"transform", "TMatrix", true},
        {"ri_extra__handle", "uint32_t", true},
        {"ri_extra__riSyncDesc", "uint32_t", true},
        {"loaderless", "int", true},        // has_loader but no loader of that name
        {"mystery", "NoSuchType"},          // a type outside the table
    };
    for (const auto& [name, type] : renderSchema()) out.push_back({name, type});
    return out;
}

// Every type of the table, plus "NoSuchType", under H(name).
inline std::string hashMapsJson() {
    std::map<std::uint32_t, std::string> types;
    for (const auto& e : cs::ecs2::ComponentTypeTable()) types[H(e.Name)] = std::string(e.Name);
    types[H("NoSuchType")] = "NoSuchType";
    std::map<std::uint32_t, cv::testkit::EcsDataComponentPlan> data;
    for (const DataComp& d : dataComps()) data[H(d.name)] = {d.name, H(d.type), d.loader};
    return cv::testkit::ecsHashMapsJson(types, data);
}

inline cs::ecs2::ComponentHashMaps maps() {
    const std::string json = hashMapsJson();
    auto m = cs::ecs2::ParseComponentHashMaps(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (!m.ok()) std::abort();
    return std::move(m).value();
}

// A parser as the probe sets it up (flags byte on), with the tests' schema digest.
struct Harness {
    cs::ecs2::PacketECSParser p{maps()};
    Harness() {
        p.ConstructionFlagsByte = true;
        p.ReviewedRenderDigest = renderSchemaDigest();
    }
    cs::ecs2::ECSParseOutcome feed(std::uint64_t seq, const Bytes& payload) {
        cs::packet::Packet pk;
        pk.Seq = seq;
        pk.CurrentTime = static_cast<std::uint32_t>(seq * 100);
        pk.PacketType = 6;
        pk.PacketPayload.assign(payload.data(), payload.data() + payload.size());
        return p.ParseECS(pk);
    }
};

// A template component defined on first use: index, data component name, type name.
inline cv::testkit::EcsTemplateComponent comp(std::uint64_t index, std::string_view name, std::string_view type) {
    return {index, H(name), H(type)};
}

inline cv::testkit::EcsValue val(std::uint64_t position, BitWriter bits) { return {position, std::move(bits)}; }

inline BitWriter i32(std::int32_t v) {
    BitWriter w;
    w.u32le(static_cast<std::uint32_t>(v));
    return w;
}

inline BitWriter text(std::string_view s) {
    BitWriter w;
    cv::testkit::ecsText(w, s);
    return w;
}

// A construction of the given values for a template of n components.
inline cv::testkit::EcsConstructionPlan construction(std::size_t n, std::vector<cv::testkit::EcsValue> values) {
    cv::testkit::EcsConstructionPlan c;
    c.templateSize = n;
    c.values = std::move(values);
    return c;
}

inline Bytes message(std::uint32_t index, const cv::testkit::EcsTemplatePlan& t,
                     const cv::testkit::EcsConstructionPlan& c, std::uint32_t generation = 0) {
    return cv::testkit::ecsConstructMessage(index, generation, cv::testkit::ecsBlock(t, c));
}

inline Bytes batch(std::vector<Bytes> messages) { return cv::testkit::ecsBatchPayload(messages); }

// The "unit" template (id 1): uid, unit__playerId, unit__className; defined on first use.
inline cv::testkit::EcsTemplatePlan unitTemplate(bool define) {
    cv::testkit::EcsTemplatePlan t;
    t.id = 1;
    if (define) {
        t.name = "unit";
        t.components = {comp(10, "uid", "int"), comp(11, "unit__playerId", "int"),
                        comp(12, "unit__className", "ecs::string")};
    } else {
        t.components = {};
    }
    return t;
}

inline Bytes unitMessage(std::uint32_t index, bool define, std::int32_t uid, std::int32_t player,
                         std::string_view cls, std::uint32_t generation = 0) {
    return message(index, unitTemplate(define), construction(3, {val(0, i32(uid)), val(1, i32(player)), val(2, text(cls))}),
                   generation);
}

}  // namespace ecsfix
