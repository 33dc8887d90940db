// Reading JSON: strictly for the system's own files, leniently for the game's answers and the
// credit trace.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace cv {

using Json = nlohmann::json;

// Exactly one JSON value, white space after it only, at most maxBytes long, no repeated member
// names. Errors: "json too large", "invalid json", "unexpected trailing data",
// "json: duplicate field \"x\"".
Result<Json> parseStrictJson(std::string_view text, std::size_t maxBytes);
// Any single JSON value; unknown members are the caller's to ignore.
Result<Json> parseLenientJson(std::string_view text);
// parseLenientJson for what comes from outside (the game's answers): a number beyond the largest
// finite double (1e400, -1e400) reads as the infinity of its sign instead of spoiling the whole
// text, so only the member that holds it is refused (no range holds an infinity and no integer
// member takes one). 1e-400 reads as zero.
Result<Json> parseAnswerJson(std::string_view text);

// Checks one object member by member. Every accessor records the first fault; finish() also
// refuses members that no accessor asked for. Errors name the member: "json: missing field \"x\"",
// "json: field \"x\" must be an integer", "json: unknown field \"x\"", and a value that is not an
// object gives "json: expected an object". Integer members refuse 1.5 and 1e3, unsigned ones -1.
class StrictObject {
public:
    explicit StrictObject(const Json& value);

    // Required members.
    std::string text(std::string_view name);
    std::int64_t integer(std::string_view name);
    std::uint64_t unsignedInteger(std::string_view name);
    double number(std::string_view name);
    bool boolean(std::string_view name);
    const Json& object(std::string_view name);
    const Json& array(std::string_view name);
    const Json& any(std::string_view name);

    // Members that may be null (absent when `required` is false and the member is missing).
    std::optional<std::int64_t> optionalInteger(std::string_view name, bool required = true);
    std::optional<double> optionalNumber(std::string_view name, bool required = true);
    std::optional<bool> optionalBoolean(std::string_view name, bool required = true);
    std::optional<std::string> optionalText(std::string_view name, bool required = true);

    bool has(std::string_view name) const;

    // The first fault, or a member that was never read.
    Status finish();

private:
    const Json* find(std::string_view name, bool required);
    void fail(std::string_view name, std::string_view what);
    const Json& value_;
    std::optional<Error> error_;
    std::vector<std::string> seen_;
};

// Decodes every element of the list member `name` (its value `list`), stopping at the first
// fault. Anything but an array gives "json: field \"x\" must be an array", except null when
// `nullIsEmpty` is set (records that write an empty list as null).
Status decodeEachElement(const Json& list, std::string_view name, const std::function<Status(const Json&)>& decode,
                         bool nullIsEmpty = false);

}  // namespace cv

namespace cv {

// The first JSON value of `text` and how many bytes it took (leading white space included), for
// readers that must tell a bad value from trailing data after a good one. Errors as
// parseStrictJson reports a bad value ("invalid json", a duplicate field); empty text is invalid.
// A number or literal ends at the first byte that cannot continue it ("12x" is 12, then "x").
struct FirstJsonValue {
    Json value;
    std::size_t consumed = 0;
};
Result<FirstJsonValue> parseFirstJsonValue(std::string_view text);
// parseFirstJsonValue with numbers read as parseAnswerJson reads them, for the replay probe's trace.
Result<FirstJsonValue> parseFirstAnswerValue(std::string_view text);
// True when `text` holds nothing but JSON white space.
bool onlyJsonWhiteSpace(std::string_view text);

}  // namespace cv
