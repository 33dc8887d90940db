// The credit trace's JSON form: a small value tree written with two-space indentation, the
// members of every object in ascending byte order of their names, < > & escaped, and an empty
// list written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cs::probe {

struct TraceValue;
using TraceList = std::vector<TraceValue>;

// Members in insertion order; set() replaces a member of the same name. The writer sorts.
struct TraceObject {
    std::vector<std::pair<std::string, TraceValue>> members;

    TraceObject& set(std::string_view name, TraceValue value);
    const TraceValue* find(std::string_view name) const;
};

struct TraceValue {
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, std::string, TraceList, TraceObject> v;

    TraceValue() = default;
    TraceValue(bool b) : v(b) {}
    TraceValue(int i) : v(std::int64_t{i}) {}
    TraceValue(std::int64_t i) : v(i) {}
    TraceValue(std::uint64_t u) : v(u) {}
    TraceValue(std::uint32_t u) : v(std::uint64_t{u}) {}
    TraceValue(std::uint16_t u) : v(std::uint64_t{u}) {}
    TraceValue(std::string s) : v(std::move(s)) {}
    TraceValue(std::string_view s) : v(std::string(s)) {}
    TraceValue(const char* s) : v(std::string(s)) {}
    TraceValue(TraceList l) : v(std::move(l)) {}
    TraceValue(TraceObject o) : v(std::move(o)) {}
};

// The document, with its final line feed.
std::string writeTrace(const TraceValue& root);

}  // namespace cs::probe
