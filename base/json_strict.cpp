/*
 * Parses JSON text with nlohmann::json at several degrees of strictness and reads objects out of
 * the result member by member. A strict read finds where the first value ends, parses just those
 * bytes while collecting member names, and then checks what follows. The answer readers first swap
 * each number too large for a double for 0 and put infinities back during the parse, matching them
 * by their position among the numbers. StrictObject works on a parsed value: its accessors note
 * the names asked for and keep the first fault, so a caller reads every member first and calls
 * finish() last.
 */
#include "base/json_strict.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

namespace cv {
namespace {

// The four white space characters of JSON. std::isspace would also take vertical tab and form
// feed, which JSON does not allow between values.
bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives text.size() when only white space is left, which parseFirstValue takes as "no value here".
std::size_t skipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && jsonSpace(text[pos])) ++pos;
    return pos;
}

// Where the JSON value starting at `pos` ends. It only finds the boundary (strings, escapes and
// nesting respected); the parser judges whether the bytes up to it are a valid value.
std::size_t endOfValue(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    if (pos >= n) return pos;
    auto skipString = [&](std::size_t i) {  // i is just past the opening quote
        while (i < n) {
            if (text[i] == '\\') {
                // Skips the escaped byte too, so the quote in \" does not end the string. This can
                // step one past the end when the text stops at a backslash; the return of n below
                // covers that.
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
        // Braces and brackets share one counter, so "[}" counts as closed after two bytes. That is
        // enough for a boundary, since the parser then refuses the mismatch.
        std::size_t depth = 0;
        std::size_t i = pos;
        while (i < n) {
            const char c = text[i];
            if (c == '"') {
                // Strings are jumped over whole, or the bracket inside ["]"] would end the array
                // too early.
                i = skipString(i + 1);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        // The value is not closed: the whole rest goes to the parser, which refuses it.
        return n;
    }
    // A number ends at the first byte that cannot continue it, a literal at the first non-letter,
    // so "123abc" is the number 123 followed by stray bytes.
    const bool number = first == '-' || (first >= '0' && first <= '9');
    std::size_t i = pos;
    while (i < n) {
        const char c = text[i];
        const bool part = number ? ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')
                                 : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        if (!part) break;
        ++i;
    }
    // A byte that starts no value, such as ',' or '}', is taken alone, so the range is not empty
    // and the parser gets something to refuse.
    return i == pos ? pos + 1 : i;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the whole of `t`.
bool jsonNumberToken(std::string_view t) {
    std::size_t i = 0;
    // Moves `i` past a run of digits and tells how long it was; 0 means that a required digit is
    // missing.
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // A leading 0 must stand alone: for "01" the scan stops after the 0, `i` is 1 and not 2, and
    // the final comparison refuses the token.
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == t.size();
}

// Whether a valid number token lies beyond the largest finite double. The conversion reports
// overflow and underflow alike, so the decimal magnitude tells them apart: one that underflows
// (1e-400) reads as zero, as the parser reads it.
bool beyondDouble(std::string_view t) {
    // A cheap test that spares most numbers the conversion. Without an exponent a number needs at
    // least 309 digits to pass the largest double, about 1.8e308, so a shorter token cannot
    // overflow.
    const bool mayOverflow = t.size() > 308 || t.find_first_of("eE") != std::string_view::npos;
    if (!mayOverflow) return false;
    double value = 0;
    if (std::from_chars(t.data(), t.data() + t.size(), value).ec != std::errc::result_out_of_range) return false;
    const std::string_view magnitude = t[0] == '-' ? t.substr(1) : t;
    const std::size_t expAt = magnitude.find_first_of("eE");
    // With no exponent `expAt` is npos, and substr then takes the whole magnitude; the same holds
    // for `dot` below.
    const std::string_view mantissa = magnitude.substr(0, expAt);
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    // For 1234.5 it is 3, for 0.001 it is -3: two zeros follow the point, so f is 2 and the result
    // is -2 - 1.
    std::int64_t lead = 0;  // the power of ten of the first significant digit
    if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        lead = static_cast<std::int64_t>(whole.size() - first) - 1;
    } else if (const std::size_t f = fraction.find_first_not_of('0'); f != std::string_view::npos) {
        lead = -static_cast<std::int64_t>(f) - 1;
    } else {
        return false;  // zero
    }
    std::int64_t exponent = 0;
    if (expAt != std::string_view::npos) {
        std::size_t i = expAt + 1;
        const bool negative = magnitude[i] == '-';
        if (magnitude[i] == '+' || magnitude[i] == '-') ++i;
        // Stops adding digits once the value reaches 1000000, so an exponent of many digits cannot
        // overflow the integer.
        for (; i < magnitude.size() && exponent < 1000000; ++i) exponent = exponent * 10 + (magnitude[i] - '0');
        if (negative) exponent = -exponent;
    }
    // The conversion already said that the value is out of range, so it is either huge or tiny and
    // the sign of the sum decides. 1e400 gives 0 + 400, beyond the double; 0.01e-400 gives -2 -
    // 400, an underflow.
    return lead + exponent > 0;
}

// A number token beyond the largest finite double: its place among the text's number tokens and
// its sign.
struct hugeNumber {
    // Counts all number tokens outside strings from 0, not just the huge ones: in [1,1e400] the
    // huge number has index 1.
    std::size_t index = 0;
    bool negative = false;
};

// The text with every number beyond the largest finite double (outside strings) replaced by 0,
// which parses in its place; empty when there is none. Everything else is left for the parser
// to judge.
std::string withoutHugeNumbers(std::string_view text, std::vector<hugeNumber>& found) {
    std::string out;
    // Everything before this position is already in `out`. Text is copied only when a huge number
    // turns up, so a text without one costs no copy.
    std::size_t copied = 0;
    std::size_t numbers = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == '"') {
            // Digits inside strings must be neither replaced nor counted, because the parser
            // reports no number for them. An escaped character is skipped so that \" does not end
            // the string.
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // Takes every byte that could belong to a number, even in a wrong order. A run such as
        // "1-2" fails the token test and stays in the text for the parser to refuse.
        while (end < n && ((text[end] >= '0' && text[end] <= '9') || text[end] == '-' || text[end] == '+' ||
                           text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
            ++end;
        }
        const std::string_view token = text.substr(i, end - i);
        if (jsonNumberToken(token) && beyondDouble(token)) {
            found.push_back({numbers, token[0] == '-'});
            out.append(text.substr(copied, i - copied)).append("0");
            copied = end;
        }
        // Counted whether replaced or not, since the callback in parseOneValue counts every number
        // it is given. The two counts must agree, or an infinity would land on the wrong number.
        ++numbers;
        i = end;
    }
    if (found.empty()) return out;
    out.append(text.substr(copied));
    return out;
}

// Parses exactly `text` as one value. `unique` refuses repeated member names in any object;
// `hugeAsInfinity` reads a number beyond the largest finite double as the infinity of its sign.
Result<Json> parseOneValue(std::string_view text, bool unique, bool hugeAsInfinity) {
    std::vector<hugeNumber> huge;
    std::string replaced;
    if (hugeAsInfinity) replaced = withoutHugeNumbers(text, huge);
    // From here `text` may point into `replaced`, which therefore has to live until the parse is
    // done.
    if (!huge.empty()) text = replaced;
    // With nothing to watch for, the parse runs without a callback. The last argument, false,
    // makes a bad text come back as a discarded value instead of an exception.
    if (!unique && huge.empty()) {
        Json value = Json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return Error("invalid json");
        return value;
    }
    std::size_t numbers = 0;
    std::size_t nextHuge = 0;
    // One set of names for each object that is open at the moment, the innermost last. So
    // {"a":{"a":1}} is accepted, while {"a":1,"a":2} is a duplicate.
    std::vector<std::set<std::string>> names;
    std::optional<std::string> duplicate;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::value && parsed.is_number()) {
            // The huge numbers were found in text order and the parser reports numbers in the same
            // order, so comparing with the next one is enough. For [1,-1e400] the parser sees
            // [1,0], and the second number, index 1, becomes minus infinity.
            if (nextHuge < huge.size() && huge[nextHuge].index == numbers) {
                const double infinity = std::numeric_limits<double>::infinity();
                parsed = huge[nextHuge].negative ? -infinity : infinity;
                ++nextHuge;
            }
            ++numbers;
            // Returning true keeps the value. False would make the parser drop it from the result.
            return true;
        }
        if (!unique) return true;
        switch (event) {
            case Json::parse_event_t::object_start: names.emplace_back(); break;
            case Json::parse_event_t::key:
                // insert() reports false in `second` when the name is already there. Only the
                // first repeated name is kept for the message, and the parse goes on.
                if (!names.empty() && !names.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            case Json::parse_event_t::object_end:
                if (!names.empty()) names.pop_back();
                break;
            default: break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), callback, false);
    // Checked before the duplicate, so a text that is both malformed and has a repeated name is
    // reported as "invalid json".
    if (value.is_discarded()) return Error("invalid json");
    if (duplicate) return Error("json: duplicate field \"" + *duplicate + "\"");
    return value;
}

}  // namespace

// True for empty text as well, so a value that ends exactly at the end of the text has no trailing
// data.
bool onlyJsonWhiteSpace(std::string_view text) { return std::all_of(text.begin(), text.end(), jsonSpace); }

namespace {

Result<FirstJsonValue> parseFirstValue(std::string_view text, bool hugeAsInfinity) {
    const std::size_t start = skipSpace(text, 0);
    if (start == text.size()) return Error("invalid json");
    const std::size_t end = endOfValue(text, start);
    // Only the bytes of the value are parsed. Given the whole text, the parser would call `{} x`
    // invalid, and the caller could not tell a bad value from trailing data.
    Result<Json> value = parseOneValue(text.substr(start, end - start), true, hugeAsInfinity);
    if (!value.ok()) return value.error();
    // `end` counts bytes of the original text, even when a huge number was replaced by a shorter 0
    // for the parse.
    return FirstJsonValue{std::move(value).value(), end};
}

}  // namespace

Result<FirstJsonValue> parseFirstJsonValue(std::string_view text) { return parseFirstValue(text, false); }

Result<FirstJsonValue> parseFirstAnswerValue(std::string_view text) { return parseFirstValue(text, true); }

// Unlike parseFirstAnswerValue, this takes the whole text as one value and accepts repeated member
// names.
Result<Json> parseAnswerJson(std::string_view text) { return parseOneValue(text, false, true); }

Result<Json> parseStrictJson(std::string_view text, std::size_t maxBytes) {
    // The size is checked first, so an oversized text costs no parsing.
    if (text.size() > maxBytes) return Error("json too large");
    Result<FirstJsonValue> first = parseFirstJsonValue(text);
    if (!first.ok()) return first.error();
    if (!onlyJsonWhiteSpace(text.substr(first->consumed))) return Error("unexpected trailing data");
    return std::move(first->value);
}

Result<Json> parseLenientJson(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return Error("invalid json");
    return value;
}

namespace {
// What object(), array() and any() refer to when there is no fitting member. It lives as long as
// the program, so the returned reference stays valid.
const Json kNullJson;
}

// Only a reference to `value` is kept, so the value has to outlive this object; a temporary must
// not be passed. A value that is not an object sets the error here, and since the first fault
// stays, later accessors cannot replace it.
StrictObject::StrictObject(const Json& value) : value_(value) {
    if (!value_.is_object()) error_ = Error("json: expected an object");
}

// Keeps the first fault and ignores later ones, so callers can read all members without checking
// after each and still get the earliest cause from finish().
void StrictObject::fail(std::string_view name, std::string_view what) {
    if (error_) return;
    error_ = Error("json: field \"" + std::string(name) + "\" " + std::string(what));
}

const Json* StrictObject::find(std::string_view name, bool required) {
    // Noted before the lookup and whatever its outcome, because finish() takes each member whose
    // name is not in this list as unknown.
    seen_.emplace_back(name);
    if (!value_.is_object()) return nullptr;
    auto it = value_.find(name);
    if (it == value_.end()) {
        if (required && !error_) error_ = Error("json: missing field \"" + std::string(name) + "\"");
        // A null pointer makes the accessors return an empty value (0, false, "" or a null Json).
        // It means something only after finish() has succeeded.
        return nullptr;
    }
    return &*it;
}

// Does not note the name: a member that is only tested here is still unknown to finish() until an
// accessor reads it.
bool StrictObject::has(std::string_view name) const { return value_.is_object() && value_.contains(name); }

std::string StrictObject::text(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return {};
    if (!v->is_string()) {
        fail(name, "must be a string");
        return {};
    }
    return v->get<std::string>();
}

std::int64_t StrictObject::integer(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return 0;
    // The parser stores integers without a minus sign as unsigned, so they are range-checked
    // first: 9223372036854775808 is one too many for int64 and would turn negative in the cast.
    // The integer test below is also true for unsigned values and could not tell them apart.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(name, "is out of range");
            return 0;
        }
        return static_cast<std::int64_t>(u);
    }
    if (!v->is_number_integer()) {
        fail(name, "must be an integer");
        return 0;
    }
    return v->get<std::int64_t>();
}

std::uint64_t StrictObject::unsignedInteger(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return 0;
    // Goes by how the value is stored. The parser keeps -1 as signed and 1.0 as a floating-point
    // number, so both are refused.
    if (!v->is_number_unsigned()) {
        fail(name, "must be a non-negative integer");
        return 0;
    }
    return v->get<std::uint64_t>();
}

double StrictObject::number(std::string_view name) {
    const Json* v = find(name, true);
    if (!v) return 0;
    // Integers are numbers too: 3 is accepted and returned as 3.0.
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

// The reference points into the value given to the constructor and is valid as long as that value
// is. On a fault it is the shared null, which a nested StrictObject reports as "json: expected an
// object".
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

// Accepts any type, null included, so a returned null may be the member's own value or stand for a
// missing one; finish() tells them apart.
const Json& StrictObject::any(std::string_view name) {
    const Json* v = find(name, true);
    return v ? *v : kNullJson;
}

std::optional<std::int64_t> StrictObject::optionalInteger(std::string_view name, bool required) {
    const Json* v = find(name, required);
    // A null member leaves its name in the list, so finish() accepts it. A missing one also gives
    // nullopt, but find() has recorded a fault if it was required.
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

// For lists already fetched from an object. `name` only serves the message, and a fault in an
// element is passed on as `decode` gave it, without its position.
Status decodeEachElement(const Json& list, std::string_view name, const std::function<Status(const Json&)>& decode,
                         bool nullIsEmpty) {
    if (nullIsEmpty && list.is_null()) return okStatus();
    if (!list.is_array()) return Error("json: field \"" + std::string(name) + "\" must be an array");
    for (const Json& element : list) CV_TRY(decode(element));
    return okStatus();
}

Status StrictObject::finish() {
    // Has to come before the loop: without an error the constructor has found an object, so the
    // loop below walks real member names.
    if (error_) return *error_;
    for (const auto& [name, member] : value_.items()) {
        (void)member;
        // A linear search per member, which suits objects with a modest number of fields.
        if (std::find(seen_.begin(), seen_.end(), name) == seen_.end()) {
            return Error("json: unknown field \"" + name + "\"");
        }
    }
    return okStatus();
}

}  // namespace cv
