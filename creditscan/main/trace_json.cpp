/*
 * Builds small JSON trees and turns them into indented text. Members are put in through set, whose
 * calls can be chained, and writeTrace then walks the finished tree, appending to one string that
 * the whole recursion shares. The depth passed down counts the open brackets and so sets the
 * indentation of each new line.
 */
#include "creditscan/main/trace_json.h"

#include <algorithm>

#include "base/json_writer.h"

namespace cs::probe {

TraceObject& TraceObject::set(std::string_view name, TraceValue value) {
    // A linear scan finds an existing member, whose value is replaced where it stands: setting a,
    // b, a leaves two members with a still first.
    for (auto& [k, v] : members) {
        if (k == name) {
            v = std::move(value);
            return *this;
        }
    }
    members.emplace_back(std::string(name), std::move(value));
    return *this;
}

// The pointer goes into the members vector, so a later set that adds a member may leave it
// dangling.
const TraceValue* TraceObject::find(std::string_view name) const {
    for (const auto& [k, v] : members) {
        if (k == name) return &v;
    }
    return nullptr;
}

namespace {

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write(std::string& out, const TraceValue& value, int depth) {
    struct Visitor {
        std::string& out;
        int depth;
        void operator()(std::monostate) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(std::int64_t i) const { out += std::to_string(i); }
        void operator()(std::uint64_t u) const { out += std::to_string(u); }
        void operator()(const std::string& s) const { cv::appendJsonString(out, s, cv::JsonEscaping::html_safe); }
        void operator()(const TraceList& list) const {
            if (list.empty()) {
                out += "null";
                return;
            }
            out += '[';
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i > 0) out += ',';
                newline(out, depth + 1);
                write(out, list[i], depth + 1);
            }
            // The closing bracket sits one level less deep than the items: at depth 1 the items
            // get four spaces and the bracket two.
            newline(out, depth);
            out += ']';
        }
        void operator()(const TraceObject& obj) const {
            if (obj.members.empty()) {
                out += "{}";
                return;
            }
            // Sorting pointers leaves the const object in its insertion order and copies no
            // subtree.
            std::vector<const std::pair<std::string, TraceValue>*> sorted;
            sorted.reserve(obj.members.size());
            for (const auto& m : obj.members) sorted.push_back(&m);
            // std::string compares its characters as unsigned bytes.
            std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
            out += '{';
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                if (i > 0) out += ',';
                newline(out, depth + 1);
                cv::appendJsonString(out, sorted[i]->first, cv::JsonEscaping::html_safe);
                out += ": ";
                write(out, sorted[i]->second, depth + 1);
            }
            newline(out, depth);
            out += '}';
        }
    };
    std::visit(Visitor{out, depth}, value.v);
}

}  // namespace

std::string writeTrace(const TraceValue& root) {
    std::string out;
    write(out, root, 0);
    out += '\n';
    return out;
}

}  // namespace cs::probe
