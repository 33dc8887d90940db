/*
 * Builds JSON text in one growing string and decides how strings and doubles are spelled. Each key
 * and value passes through beforeValue(), which places the commas with the help of a stack holding
 * one flag per open object or array. A double that JSON cannot express does not stop the writing:
 * null takes its place and the error is remembered. The text is therefore to be taken from
 * result(), which gives it out only when no error occurred and everything opened was closed.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf8.h"

namespace cv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xF];
    out += kHex[(code >> 8) & 0xF];
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

Error unsupportedValue() { return Error("json: unsupported value"); }

}  // namespace

void appendJsonString(std::string& out, std::string_view text, JsonEscaping escaping) {
    const bool htmlSafe = escaping == JsonEscaping::html_safe;
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || (htmlSafe && (c == '<' || c == '>' || c == '&'))) {
                        appendEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            continue;
        }
        const std::size_t start = pos;
        char32_t cp = 0;
        // The loop relies on decodeNextUtf8 moving `pos` forward even when it fails; otherwise it
        // would not end. Bytes that do not decode become the replacement character, written as an
        // escape.
        if (!decodeNextUtf8(text, pos, cp)) {
            out += "\\ufffd";
        } else if (cp == 0x2028 || cp == 0x2029) {
            // Line and paragraph separators break JavaScript string literals.
            appendEscape(out, static_cast<unsigned>(cp));
        } else {
            // Valid characters are copied as the bytes they came in, not escaped.
            out.append(text.substr(start, pos - start));
        }
    }
    out += '"';
}

Result<std::string> formatJsonNumber(double value) {
    if (!std::isfinite(value)) return unsupportedValue();
    // Zero is settled here, with its sign kept, so the code below can count on a nonzero first
    // digit.
    if (value == 0) return std::string(std::signbit(value) ? "-0" : "0");
    // The shortest digits come from the scientific form ("d.ddde+XX"); the plain form is laid out
    // from them so large integers read 123456789012345680000, not the exact binary value.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return unsupportedValue();
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = sci.find('e');
    const bool negative = sci.front() == '-';
    // The significant digits without the point: 1234.5 is "1.2345e+03", which gives "12345" and
    // the exponent 3.
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars accepts a minus but no plus sign, so a plus is skipped.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    // Very small and very large values keep the exponent form, without the padding zero to_chars
    // writes: 1e-7 comes from "1e-07".
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // 0.00125 has the digits "125" and the exponent -3, so two zeros go between the point and
        // the digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // The exponent is the place of the first digit, so one more digit than that stands before the
    // point: 1234.5 has exponent 3 and splits "12345" after four digits. With fewer digits than
    // places, zeros fill up: 1e20 is "1" and 20 zeros.
    const auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits);
    }
    return out;
}

// Writes the comma if one is due. The value after a key needs none, because key() has already been
// through here. For {"a":1,"b":2} the flag is false at "a" and true at "b", so only "b" gets a
// comma.
void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMember_.empty()) {
        if (hasMember_.back()) out_ += ',';
        hasMember_.back() = true;
    }
}

JsonWriter& JsonWriter::open(char bracket) {
    // Must run before the push: the new container counts as a member of its parent, while its own
    // flag starts as false.
    beforeValue();
    out_ += bracket;
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    // The bracket is written as given; the caller has to pair each end with its own begin.
    out_ += bracket;
    if (!hasMember_.empty()) hasMember_.pop_back();
    afterKey_ = false;
    return *this;
}

JsonWriter& JsonWriter::beginObject() { return open('{'); }
JsonWriter& JsonWriter::endObject() { return close('}'); }
JsonWriter& JsonWriter::beginArray() { return open('['); }
JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendJsonString(out_, name, escaping_);
    out_ += ':';
    // Tells beforeValue() that the next value belongs to this key. Until one is written, result()
    // reports an unfinished value.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    appendJsonString(out_, text, escaping_);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    beforeValue();
    // The longest 64-bit integer, signed or not, takes 20 characters, so the conversion cannot run
    // out of room and its error code is ignored.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out_.append(buf, end);
    return *this;
}

JsonWriter& JsonWriter::unsignedInteger(std::uint64_t value) {
    beforeValue();
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out_.append(buf, end);
    return *this;
}

JsonWriter& JsonWriter::real(double value) {
    beforeValue();
    Result<std::string> text = formatJsonNumber(value);
    if (text.ok()) {
        out_ += *text;
    } else {
        // Keep the text well-formed; result() reports the failure.
        out_ += "null";
        // Only the first failure is kept.
        if (!error_) error_ = text.error();
    }
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

// Inserted without escaping or checking, so `json` has to be one complete value; the comma before
// it is still handled here.
JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    out_.append(json);
    return *this;
}

JsonWriter& JsonWriter::optionalInteger(const std::optional<std::int64_t>& value) {
    return value ? integer(*value) : null();
}

JsonWriter& JsonWriter::optionalReal(const std::optional<double>& value) { return value ? real(*value) : null(); }

JsonWriter& JsonWriter::optionalBoolean(const std::optional<bool>& value) { return value ? boolean(*value) : null(); }

// Returns a copy and leaves the writer unchanged. A formatting error takes precedence over an
// unfinished value.
Result<std::string> JsonWriter::result() const {
    if (error_) return *error_;
    if (!hasMember_.empty() || afterKey_) return Error("json: unfinished value");
    return out_;
}

}  // namespace cv
