// The one JSON writer for every record whose bytes are stored, hashed or sent: compact output,
// members in the order the caller writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cv {

enum class JsonEscaping {
    html_safe,  // < > & written as \u003c \u003e \u0026 (stored files)
    plain,      // left as they are (request bodies that must not be HTML-escaped)
};

class JsonWriter {
public:
    explicit JsonWriter(JsonEscaping escaping = JsonEscaping::html_safe) : escaping_(escaping) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& unsignedInteger(std::uint64_t value);
    // NaN and infinities cannot be written: the writer records the failure and result() reports it.
    JsonWriter& real(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // Inserts already-serialized JSON as one value (for example a stored record).
    JsonWriter& raw(std::string_view json);

    // Optional numbers and booleans are written as null when absent.
    JsonWriter& optionalInteger(const std::optional<std::int64_t>& value);
    JsonWriter& optionalReal(const std::optional<double>& value);
    JsonWriter& optionalBoolean(const std::optional<bool>& value);

    // Shorthands for a member: key(name) then the value.
    JsonWriter& member(std::string_view name, std::string_view text) { return key(name).string(text); }
    JsonWriter& member(std::string_view name, const char* text) { return key(name).string(text); }
    JsonWriter& member(std::string_view name, std::int64_t v) { return key(name).integer(v); }
    JsonWriter& member(std::string_view name, int v) { return key(name).integer(v); }
    JsonWriter& member(std::string_view name, bool v) { return key(name).boolean(v); }
    JsonWriter& member(std::string_view name, double v) { return key(name).real(v); }
    JsonWriter& member(std::string_view name, const std::optional<std::int64_t>& v) {
        return key(name).optionalInteger(v);
    }

    // The text written so far, or the first error (a non-finite number).
    Result<std::string> result() const;
    const std::string& text() const { return out_; }

private:
    void beforeValue();
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    JsonEscaping escaping_;
    std::string out_;
    std::vector<bool> hasMember_;  // one entry per open container
    bool afterKey_ = false;
    std::optional<Error> error_;
};

// Appends `text` as a JSON string literal (quotes included).
void appendJsonString(std::string& out, std::string_view text, JsonEscaping escaping);
// Shortest form that reads back to the same double; no exponent for 1e-6 <= |x| < 1e21.
Result<std::string> formatJsonNumber(double value);

}  // namespace cv
