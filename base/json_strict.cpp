/*
 * Turns JSON text into a Json tree and reads the members of one object with type checks. Parsing
 * scans for the end of the first value, hands just that slice to the JSON library with a callback
 * that notices repeated names, and then looks at what follows it. Reading goes through
 * StrictObject, whose accessors share one stored first error and one list of requested names. A
 * failed accessor returns a placeholder such as 0 or null, so call finish() after the last
 * accessor and check it before using the values.
 */
#include "base/json_strict.h"

#include <algorithm>
#include <limits>
#include <set>

namespace cv {
namespace {

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && jsonSpace(text[pos])) ++pos;
    return pos;
}

// Where the JSON value starting at `pos` ends. It only finds the boundary (strings, escapes and
// nesting respected); the parser judges whether the bytes up to it are a valid value.
std::size_t endOfValue(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    if (pos >= n) return pos;
    // Strings are skipped whole because brackets inside them do not nest: in {"a":"}"} the inner
    // brace must not close the object. A backslash takes the next byte with it, so an escaped
    // quote does not end the string. That jump can pass the end of the text, but then the loop
    // stops and n is returned.
    auto skipString = [&](std::size_t i) {  // i is just past the opening quote
        while (i < n) {
            if (text[i] == '\\') {
                i += 2;
            } else if (text[i] == '"') {
                return i + 1;
            } else {
                ++i;
            }
        }
        return n;
    };
    const char first = text[pos];
    if (first == '"') return skipString(pos + 1);
    if (first == '{' || first == '[') {
        std::size_t depth = 0;
        std::size_t i = pos;
        while (i < n) {
            const char c = text[i];
            if (c == '"') {
                i = skipString(i + 1);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // Braces and brackets share one counter, so [} ends here as a two-byte value and
                // is left for the parser to refuse. For [[1]] the depth goes 1, 2, 1, 0. The first
                // byte has already raised it to 1, so it does not wrap below zero.
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return n;
    }
    // A number ends at the first byte that cannot continue it, a literal at the first non-letter,
    // so "123abc" is the number 123 followed by stray bytes.
    const bool number = first == '-' || (first >= '0' && first <= '9');
    std::size_t i = pos;
    while (i < n) {
        const char c = text[i];
        const bool part = number ? ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' ||
                                    c == 'e' || c == 'E')
                                 : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        if (!part) break;
        ++i;
    }
    // A byte that can start no value, such as a comma, is taken as a one-byte value so that the
    // parser sees it and refuses it.
    return i == pos ? pos + 1 : i;
}

// Parses exactly `text` as one value, refusing repeated member names in any object.
Result<Json> parseOneValue(std::string_view text) {
    // One set of names per open object: {"a":{"a":1}} passes, while in {"a":1,"a":2} the second
    // insert fails and marks the duplicate.
    std::vector<std::set<std::string>> names;
    std::optional<std::string> duplicate;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                names.emplace_back();
                break;
            case Json::parse_event_t::key:
                if (!names.empty() && !names.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            case Json::parse_event_t::object_end:
                if (!names.empty()) names.pop_back();
                break;
            default:
                break;
        }
        // Returning true keeps the element and lets the parse run on after a duplicate, so a
        // syntax error later in the text is still found and takes precedence over it.
        return true;
    };
    // The final false turns exceptions off; a syntax error then shows up as a discarded value.
    Json value = Json::parse(text.begin(), text.end(), callback, false);
    if (value.is_discarded()) return Error("invalid json");
    if (duplicate) return Error("json: duplicate field \"" + *duplicate + "\"");
    return value;
}

}  // namespace

// Empty text counts as white space, which lets parseStrictJson accept a value that ends exactly at
// the end of the input.
bool onlyJsonWhiteSpace(std::string_view text) {
    return std::all_of(text.begin(), text.end(), jsonSpace);
}

Result<FirstJsonValue> parseFirstJsonValue(std::string_view text) {
    const std::size_t start = skipSpace(text, 0);
    if (start == text.size()) return Error("invalid json");
    const std::size_t end = endOfValue(text, start);
    Result<Json> value = parseOneValue(text.substr(start, end - start));
    if (!value.ok()) return value.error();
    // The end is an offset into the whole text, not into the slice: for two spaces followed by "12
    // x" it is 4.
    return FirstJsonValue{std::move(value).value(), end};
}

// Size is tested before any parsing. White space before the value is accepted as well as after it.
Result<Json> parseStrictJson(std::string_view text, std::size_t maxBytes) {
    if (text.size() > maxBytes) return Error("json too large");
    Result<FirstJsonValue> first = parseFirstJsonValue(text);
    if (!first.ok()) return first.error();
    if (!onlyJsonWhiteSpace(text.substr(first->consumed))) return Error("unexpected trailing data");
    return std::move(first->value);
}

// The library still insists that the whole text is one value, but without a callback repeated
// member names go unreported.
Result<Json> parseLenientJson(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return Error("invalid json");
    return value;
}

namespace {
// What object(), array() and any() refer to when they have no member to return. It lives at
// namespace scope so the reference stays valid after the call. Wrapping it in another StrictObject
// records an error there, since null is not an object.
const Json kNullJson;
}

// Keeps a reference, not a copy: the Json must outlive this object and any reference its accessors
// return.
StrictObject::StrictObject(const Json& value) : value_(value) {
    if (!value_.is_object()) error_ = Error("json: expected an object");
}

void StrictObject::fail(std::string_view name, std::string_view what) {
    if (error_) return;
    error_ = Error("json: field \"" + std::string(name) + "\" " + std::string(what));
}

// The name is recorded before the lookup, so a member that is null or has the wrong type still
// counts as asked for in finish(). The returned pointer leads into the caller's Json.
const Json* StrictObject::find(std::string_view name, bool required) {
    seen_.emplace_back(name);
    if (!value_.is_object()) return nullptr;
    auto it = value_.find(name);
    if (it == value_.end()) {
        if (required && !error_) error_ = Error("json: missing field \"" + std::string(name) + "\"");
        return nullptr;
    }
    return &*it;
}

// Does not record the name, so a member that is only probed here is still unknown to finish().
bool StrictObject::has(std::string_view name) const {
    return value_.is_object() && value_.contains(name);
}

std::string StrictObject::text(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return {};
    if (!v->is_string()) {
        fail(name, "must be a string");
        return {};
    }
    return v->get<std::string>();
}

// The library stores non-negative literals as unsigned, so these are checked against the signed
// maximum before the cast: 9223372036854775808 is out of range.
std::int64_t StrictObject::integer(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return 0;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(name, "is out of range");
            return 0;
        }
        return static_cast<std::int64_t>(u);
    }
    // Literals too large for 64 bits arrive as floating point and are refused here along with 1.5.
    if (!v->is_number_integer()) {
        fail(name, "must be an integer");
        return 0;
    }
    return v->get<std::int64_t>();
}

std::uint64_t StrictObject::unsignedInteger(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return 0;
    if (!v->is_number_unsigned()) {
        fail(name, "must be a non-negative integer");
        return 0;
    }
    return v->get<std::uint64_t>();
}

// Integers are accepted too; above 2^53 the conversion to double may round them.
double StrictObject::number(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return 0;
    if (!v->is_number()) {
        fail(name, "must be a number");
        return 0;
    }
    return v->get<double>();
}

bool StrictObject::boolean(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return false;
    if (!v->is_boolean()) {
        fail(name, "must be a boolean");
        return false;
    }
    return v->get<bool>();
}

const Json& StrictObject::object(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return kNullJson;
    if (!v->is_object()) {
        fail(name, "must be an object");
        return kNullJson;
    }
    return *v;
}

const Json& StrictObject::array(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return kNullJson;
    if (!v->is_array()) {
        fail(name, "must be an array");
        return kNullJson;
    }
    return *v;
}

// A member holding null and a missing one both come back as null, but only the missing one records
// an error.
const Json& StrictObject::any(std::string_view name) {
    const Json* v = find(name, true);
    return v ? *v : kNullJson;
}

// Null and absent both give nullopt; with `required` set, absence also records an error. Any other
// value goes through the strict accessor, so a wrong type is an error rather than nullopt.
std::optional<std::int64_t> StrictObject::optionalInteger(std::string_view name, bool required) {
    const Json* v = find(name, required);
    if (!v || v->is_null()) return std::nullopt;
    seen_.pop_back();  // integer() records the name again
    return integer(name);
}

std::optional<double> StrictObject::optionalNumber(std::string_view name, bool required) {
    const Json* v = find(name, required);
    if (!v || v->is_null()) return std::nullopt;
    seen_.pop_back();
    return number(name);
}

std::optional<bool> StrictObject::optionalBoolean(std::string_view name, bool required) {
    const Json* v = find(name, required);
    if (!v || v->is_null()) return std::nullopt;
    seen_.pop_back();
    return boolean(name);
}

std::optional<std::string> StrictObject::optionalText(std::string_view name, bool required) {
    const Json* v = find(name, required);
    if (!v || v->is_null()) return std::nullopt;
    seen_.pop_back();
    return text(name);
}

// The error from `decode` is passed on unchanged, without the list name or the element's position.
Status decodeEachElement(const Json& list, std::string_view name, const std::function<Status(const Json&)>& decode,
                         bool nullIsEmpty) {
    if (nullIsEmpty && list.is_null()) return okStatus();
    if (!list.is_array()) return Error("json: field \"" + std::string(name) + "\" must be an array");
    for (const Json& element : list) CV_TRY(decode(element));
    return okStatus();
}

// A value that is not an object already has its error from the constructor, so the loop runs on
// objects only. Call this last, since a member read afterwards would be reported as unknown.
Status StrictObject::finish() {
    if (error_) return *error_;
    for (const auto& [name, member] : value_.items()) {
        (void)member;
        if (std::find(seen_.begin(), seen_.end(), name) == seen_.end()) {
            return Error("json: unknown field \"" + name + "\"");
        }
    }
    return okStatus();
}

}  // namespace cv
