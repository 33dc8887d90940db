/*
 * Loads the JSON tables that translate hexadecimal hashes into component type names and data
 * component definitions, and binds a value parser to those the program can decode. The bytes are
 * parsed and checked member by member into the maps, and only then does InitializeParsers look up
 * parsers by name in the fixed tables. One malformed entry fails the whole load, while a name
 * without a parser is accepted and simply stays unbound.
 */
#include "creditscan/wrpl/packet/parser/ecs2/hash_maps_file.h"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "creditscan/wrpl/packet/parser/ecs2/component_parsers.h"

namespace cs::ecs2 {

namespace {

using Json = nlohmann::json;

cv::Error notHex(std::string_view text) { return cv::Error("not scanned hex number: " + quoteText(text)); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A member of the wrong kind is a decoding failure of the document, as the file's format is
// fixed; a missing one keeps its zero value.
cv::Error badMember(std::string_view where, std::string_view member, std::string_view kind) {
    return cv::Error("hash maps: " + std::string(where) + " " + quoteText(member) + " must be " + std::string(kind));
}

}  // namespace

cv::Result<std::uint32_t> parseHexHash(std::string_view text) {
    // The prefix must be a lower-case "0x" with at least one digit behind it; the digits
    // themselves may be of either case.
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x' || hexDigit(text[2]) < 0) return notHex(text);
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        // Reading ends at the first character that is not a digit, and what came before it counts:
        // "0x1Fzz" gives 31.
        if (d < 0) break;
        v = v << 4 | static_cast<std::uint64_t>(d);
        // Tested after every digit, so the value before a shift never exceeds 32 bits and the
        // 64-bit sum cannot overflow however long the text is. "0x100000000" is refused, while
        // leading zeros do no harm.
        if (v > 0xFFFFFFFFu) return notHex(text);
    }
    return static_cast<std::uint32_t>(v);
}

cv::Status InitializeParsers(ComponentHashMaps& maps) {
    // Both tables are rebuilt from the names, so the function can be run again after these have
    // changed.
    maps.ComponentParsers.clear();
    maps.DataComponentParsers.clear();
    for (const auto& [hash, name] : maps.ComponentNames) {
        if (ComponentParserFunc f = FindComponentTypeParser(name)) maps.ComponentParsers[hash] = ComponentParser{f};
    }
    for (const auto& [hash, def] : maps.DataComponents) {
        if (def.CustomLoader) {
            // When no loader of that name exists, the hash gets no entry here, and
            // PacketECSParser::findParser falls back to the parser of the type.
            if (ComponentParserFunc f = FindCustomLoader(def.Name)) maps.DataComponentParsers[hash] = ComponentParser{f};
            continue;
        }
        // Relies on the loop above having bound all types already. A data component whose type has
        // no parser stays unbound, which shows up only when a packet contains it.
        auto it = maps.ComponentParsers.find(def.ComponentHash);
        if (it != maps.ComponentParsers.end()) maps.DataComponentParsers[hash] = it->second;
    }
    return cv::okStatus();
}

cv::Result<ComponentHashMaps> ParseComponentHashMaps(std::span<const std::uint8_t> bytes) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before anything else is done with the document.
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded()) return cv::Error("hash maps: invalid json");
    if (!doc.is_object()) return cv::Error("hash maps: the document must be an object");
    ComponentHashMaps maps;
    // A missing or null section counts as empty, so a document without either member yields empty
    // maps and no error.
    if (auto it = doc.find("components"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return badMember("member", "components", "an object");
        for (const auto& [key, value] : it->items()) {
            auto hash = parseHexHash(key);
            if (!hash.ok()) return hash.error();
            if (!value.is_string()) return badMember("component", key, "a text");
            maps.ComponentNames[*hash] = value.get<std::string>();
        }
    }
    if (auto it = doc.find("dataComponents"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return badMember("member", "dataComponents", "an object");
        for (const auto& [key, value] : it->items()) {
            auto hash = parseHexHash(key);
            if (!hash.ok()) return hash.error();
            if (!value.is_object()) return badMember("data component", key, "an object");
            DataComponentDef def;
            std::string comp;
            if (auto m = value.find("name"); m != value.end() && !m->is_null()) {
                if (!m->is_string()) return badMember("data component name of", key, "a text");
                def.Name = m->get<std::string>();
            }
            if (auto m = value.find("comp"); m != value.end() && !m->is_null()) {
                if (!m->is_string()) return badMember("data component comp of", key, "a text");
                comp = m->get<std::string>();
            }
            if (auto m = value.find("has_loader"); m != value.end() && !m->is_null()) {
                if (!m->is_boolean()) return badMember("data component has_loader of", key, "a boolean");
                def.CustomLoader = m->get<bool>();
            }
            // Unlike the name and has_loader, comp is required in effect: when it is missing or
            // null the text stays empty, parseHexHash refuses it, and the load fails.
            auto type = parseHexHash(comp);
            if (!type.ok()) return type.error();
            def.ComponentHash = *type;
            maps.DataComponents[*hash] = std::move(def);
        }
    }
    // Must follow both sections, since binding a data component needs its definition as well as
    // the type names.
    CV_TRY(InitializeParsers(maps));
    return maps;
}

cv::Result<ComponentHashMaps> ReadComponentHashMaps(ByteSource& src) {
    std::vector<std::uint8_t> bytes;
    CV_TRY(ReadAll(src, bytes));
    return ParseComponentHashMaps(bytes);
}

}  // namespace cs::ecs2
