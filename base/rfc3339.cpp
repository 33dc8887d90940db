/*
 * Converts between counts since 1970 and RFC 3339 text by its own calendar arithmetic. Formatting
 * splits the count by floor division into a day and a second of the day, turns the day into a
 * civil date and prints padded fields. Parsing moves a Scanner through the text from left to
 * right, checks the field ranges, then goes back from date to days and subtracts the zone offset.
 * Both day conversions count years from 1 March, so they must change together.
 */
#include "base/rfc3339.h"

#include <limits>

namespace cv {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps it out of the month formula.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
    // 61 for March, April, May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01, so
    // 1970-01-01 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula above: day 61 gives 307 / 153 = 2, which is May, and the next
    // line gives day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d};
}

bool leapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, as it indexes the table; parseRfc3339 tests it earlier in the
    // same condition.
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Floor division, so instants before 1970 land on the right second.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division rounds towards zero, so -1 / 86400 is 0 and is lowered to -1 here. The second
    // of the day is then 86399, or 23:59:59.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Collects the digits last to first, then pads and reverses them: 5 at width 2 gives 05. The width
// is a minimum, so longer numbers print in full. The value must not be negative, which is why the
// year's sign is written separately.
void appendNumber(std::string& out, std::int64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

void appendDateTime(std::string& out, std::int64_t secondsSinceEpoch) {
    const std::int64_t days = floorDiv(secondsSinceEpoch, kSecondsPerDay);
    const std::int64_t secOfDay = secondsSinceEpoch - days * kSecondsPerDay;
    const Civil c = civilFromDays(days);
    if (c.year < 0) out += '-';
    appendNumber(out, c.year < 0 ? -c.year : c.year, 4);
    out += '-';
    appendNumber(out, c.month, 2);
    out += '-';
    appendNumber(out, c.day, 2);
    out += 'T';
    appendNumber(out, secOfDay / 3600, 2);
    out += ':';
    appendNumber(out, secOfDay / 60 % 60, 2);
    out += ':';
    appendNumber(out, secOfDay % 60, 2);
}

// A cursor over the text. The matching methods advance only on success, while skip() checks
// nothing and relies on a peek() before it.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool digits(std::size_t count, int& value) {
        if (pos_ + count > text_.size()) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return true;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool oneOf(char a, char b, char& which) {
        if (pos_ >= text_.size() || (text_[pos_] != a && text_[pos_] != b)) return false;
        which = text_[pos_++];
        return true;
    }
    bool atDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip() { ++pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

Error invalidTime() { return Error("invalid time"); }

}  // namespace

std::string formatRfc3339Seconds(std::int64_t secondsSinceEpoch) {
    std::string out;
    appendDateTime(out, secondsSinceEpoch);
    out += 'Z';
    return out;
}

std::string formatRfc3339(Nanos instant) {
    const std::int64_t secs = floorDiv(instant, kNanosPerSecond);
    std::int64_t frac = instant % kNanosPerSecond;
    // The remainder takes the sign of the instant. One nanosecond before 1970 has second -1 and
    // fraction -1, which becomes 999999999.
    if (frac < 0) frac += kNanosPerSecond;
    std::string out;
    appendDateTime(out, secs);
    if (frac != 0) {
        char digits[9];
        for (int i = 8; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        // Stops without a bounds test because a nonzero fraction has a nonzero digit: 500000000 is
        // cut to .5.
        std::size_t len = 9;
        while (digits[len - 1] == '0') --len;
        out += '.';
        out.append(digits, len);
    }
    out += 'Z';
    return out;
}

Result<Nanos> parseRfc3339(std::string_view text) {
    Scanner s(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char sep = 0;
    if (!s.digits(4, year) || !s.literal('-') || !s.digits(2, month) || !s.literal('-') || !s.digits(2, day) ||
        !s.oneOf('T', 't', sep) || !s.digits(2, hour) || !s.literal(':') || !s.digits(2, minute) || !s.literal(':') ||
        !s.digits(2, second)) {
        return invalidTime();
    }
    std::int64_t frac = 0;
    if (s.peek() == '.') {
        s.skip();
        int count = 0;
        while (s.atDigit()) {
            int digit = 0;
            (void)s.digits(1, digit);
            // A tenth digit is refused, not rounded away.
            if (++count > 9) return invalidTime();
            frac = frac * 10 + digit;
        }
        if (count == 0) return invalidTime();
        // Scales the fraction to nanoseconds: .5 has one digit, so 5 is multiplied by ten eight
        // times.
        for (; count < 9; ++count) frac *= 10;
    }
    std::int64_t offset = 0;
    char zone = 0;
    if (s.oneOf('Z', 'z', zone)) {
        // UTC
    } else if (s.oneOf('+', '-', zone)) {
        int oh = 0, om = 0;
        if (!s.digits(2, oh) || !s.literal(':') || !s.digits(2, om) || oh > 23 || om > 59) {
            return invalidTime();
        }
        // The offset is local time minus UTC and is subtracted below: 20:40:12+02:00 has offset
        // 7200 and becomes 18:40:12Z.
        offset = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
    } else {
        return invalidTime();
    }
    if (!s.atEnd()) return invalidTime();
    // A leap second (:60) is refused: instants here have no way to name it.
    if (month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
        second > 59) {
        return invalidTime();
    }
    const std::int64_t secs = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                                  kSecondsPerDay +
                              hour * 3600 + minute * 60 + second - offset;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (secs >= 0) {
        // Compares by division, since the product itself could overflow.
        if (secs > (kMax - frac) / kNanosPerSecond) return Error("time out of range");
        return secs * kNanosPerSecond + frac;
    }
    // Lets through one second below the truncated quotient, because a fraction can bring it back
    // into range: second -9223372037 fits when the fraction is at least 145224192. The check below
    // decides that case.
    if (secs < kMin / kNanosPerSecond - 1) return Error("time out of range");
    // Split so the intermediate product cannot overflow near the lower end.
    const std::int64_t base = (secs + 1) * kNanosPerSecond;
    const std::int64_t rest = frac - kNanosPerSecond;
    if (base < kMin - rest) return Error("time out of range");
    return base + rest;
}

}  // namespace cv
