// The decoded forms of replicated components: value records, components, objects, entities.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cs::ecs2 {

struct Point2 {
    float X = 0, Y = 0;
};
struct Point3 {
    float X = 0, Y = 0, Z = 0;
};
struct Point4 {
    float X = 0, Y = 0, Z = 0, W = 0;
};
struct IPoint2 {
    std::int32_t X = 0, Y = 0;
};
struct IPoint3 {
    std::int32_t X = 0, Y = 0, Z = 0;
};
struct IPoint4 {
    std::int32_t X = 0, Y = 0, Z = 0, W = 0;
};
struct E3DColor {
    std::uint8_t A = 0, R = 0, G = 0, B = 0;
};
struct TMatrix {
    Point3 V1, V2, V3, V4;
};
struct RendInstDesc {
    std::uint32_t V1 = 0, V2 = 0, V3 = 0;
};
struct UnitStorage {
    std::vector<std::uint8_t> Raw;
};
struct Rocket {
    std::uint8_t Womp = 0;
};
// A damage-model part id (6 bits on the wire).
struct PartId {
    std::uint8_t Value = 0;
};

struct Component;

// A component under a name; Comp is empty when nothing was decoded for it.
struct NamedComponent {
    std::unique_ptr<Component> Comp;
    std::string Name;
};

// Named components in stream order; names may repeat and lookups take the first.
struct Object {
    std::vector<NamedComponent> Components;
};

// The elements of an "ecs::Array".
struct Array {
    std::vector<Component> Elements;
};

// Every kind of value a component parser produces. monostate: no value (type hash 0).
using ComponentValue = std::variant<
    std::monostate, bool, float, std::int32_t, std::uint32_t, std::uint8_t,
    std::uint64_t,  // entity ids and render-instance handles
    std::string, Point2, Point3, Point4, IPoint2, IPoint3, IPoint4, E3DColor, TMatrix, RendInstDesc, UnitStorage,
    Rocket, PartId, Object, Array, std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>,
    std::vector<std::uint64_t>,  // also "ecs::EidList"
    std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
    std::vector<float>, std::vector<Point2>, std::vector<Point3>, std::vector<Point4>, std::vector<IPoint2>,
    std::vector<IPoint3>, std::vector<IPoint4>, std::vector<bool>, std::vector<TMatrix>, std::vector<E3DColor>,
    std::vector<std::string>, std::vector<PartId>>;

struct Component {
    ComponentValue Value;
    std::uint32_t Type = 0;  // type hash
};

struct Entity {
    std::string Template;  // the template's name
    Object Data;
};

// The value of the first component named `name`, when that component exists and holds a T;
// nullptr otherwise.
template <typename T>
const T* GetObjectData(const Object& object, std::string_view name) {
    for (const NamedComponent& nc : object.Components) {
        if (nc.Name != name) continue;
        if (!nc.Comp) return nullptr;
        return std::get_if<T>(&nc.Comp->Value);
    }
    return nullptr;
}

}  // namespace cs::ecs2
