/*
 * Turns the day totals into one inline SVG, or into a short note when no day has a readable date.
 * Dates become day numbers first, so that sorting, the cut to the newest days and the horizontal
 * positions are plain integer arithmetic and days without battles leave gaps. The bars, lines and
 * dots then share one step per day and one vertical scale, so a change to either must reach all
 * three.
 */
#include "collector/report/day_chart.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "collector/report/bilingual.h"
#include "collector/report/html_text.h"
#include "collector/report/svg_number.h"

namespace cv::report {

namespace {

// The plot spans x 40 to 704 and y 22 to 152 inside this box; the 38 units below it hold the date
// labels, at y 168.
constexpr int kDaysWidth = 720;
constexpr int kDaysHeight = 190;
constexpr int kDaysLeft = 40;
constexpr int kDaysTop = 22;
constexpr int kDaysPlotWidth = 664;
constexpr int kDaysPlotHeight = 130;
// The cap holds up to 13 days (664 / 13 is about 51); from 14 days on (about 47.4) the days fill
// the width.
constexpr double kDaysMaxStep = 48;
// Up to this many days the kills and losses also get a dot per day, so a single day shows.
constexpr long kDaysDotted = 92;

// Days since 1970-01-01 of a "YYYY-MM-DD" text (the proleptic Gregorian calendar).
std::optional<long> dayNumber(std::string_view day) {
    // The length is checked first, so that the fixed positions read below exist.
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (day[i] < '0' || day[i] > '9') return std::nullopt;
            v = v * 10 + (day[i] - '0');
        }
        return v;
    };
    const auto y0 = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (!y0 || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    // Years are counted from March, which puts the leap day last; January and February thus belong
    // to the year before.
    const long y = *y0 - (*m <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Day of the March-based year: 1 March gives 0 and 1 January gives 306.
    const long doy = (153 * (*m + (*m > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 has y 1969, era 4, yoe 369 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

// Just the word for battles has a singular form here, used for exactly 1; 0 takes the plural.
std::string dayTitle(const history::dayTotals& day, bool greek) {
    const std::string battles = std::to_string(day.battles);
    const std::string kills = std::to_string(day.kills);
    const std::string losses = std::to_string(day.losses);
    const bool one = day.battles == 1;
    if (greek) {
        return day.day + " · " + battles + (one ? " μάχη · " : " μάχες · ") + kills + " καταρρίψεις · " + losses +
               " απώλειες";
    }
    return day.day + " · " + battles + (one ? " battle · " : " battles · ") + kills + " kills · " + losses + " losses";
}

}  // namespace

void appendDayChart(std::string& out, std::span<const history::dayTotals> days) {
    struct placed {
        long number;
        // Points into the caller's span, so `shown` must not outlive `days`.
        const history::dayTotals* totals;
    };
    std::vector<placed> shown;
    for (const history::dayTotals& day : days) {
        // A day whose date cannot be read is left out, and so has no effect on the range or the
        // scale.
        if (std::optional<long> n = dayNumber(day.day)) shown.push_back({*n, &day});
    }
    if (shown.empty()) {
        appendBilingual(out, "p", " class=\"note\"", "No battles recorded yet.", "Δεν έχουν καταγραφεί μάχες ακόμη.");
        return;
    }
    std::stable_sort(shown.begin(), shown.end(), [](const placed& a, const placed& b) { return a.number < b.number; });
    const long last = shown.back().number;
    // Both ends count: with the newest day at 20000 the range starts no earlier than 16341, which
    // makes 3660 days.
    const long first = std::max(shown.front().number, last - kMaxChartDays + 1);
    // The newest day always stays, so front() and back() below remain valid. The line loop also
    // relies on no entry lying before `first`.
    std::erase_if(shown, [&](const placed& p) { return p.number < first; });
    const long count = last - first + 1;
    // Starting at 1 keeps yOf from dividing by zero when all the figures are 0.
    std::int64_t top = 1;
    for (const placed& p : shown) top = std::max({top, p.totals->battles, p.totals->kills, p.totals->losses});

    // A short history keeps bars of a readable width instead of stretching one day across.
    const double step = std::min(static_cast<double>(kDaysPlotWidth) / static_cast<double>(count), kDaysMaxStep);
    // SVG y grows downwards, so 0 lies at 152 and `top` at 22; with a top of 10, a value of 5
    // lands at 87.
    auto yOf = [&](std::int64_t v) {
        return kDaysTop + kDaysPlotHeight - static_cast<double>(v) / static_cast<double>(top) * kDaysPlotHeight;
    };

    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"days\" width=\"" + std::to_string(kDaysWidth) +
           "\" height=\"" + std::to_string(kDaysHeight) + "\" viewBox=\"0 0 " + std::to_string(kDaysWidth) + " " +
           std::to_string(kDaysHeight) + "\" role=\"img\">";
    appendBilingual(out, "title", "", "Battles, kills and losses per day", "Μάχες, καταρρίψεις και απώλειες ανά ημέρα");
    const std::string bottom = std::to_string(kDaysTop + kDaysPlotHeight);
    out += "<path class=\"axis\" d=\"M" + std::to_string(kDaysLeft) + " " + std::to_string(kDaysTop) + "V" + bottom +
           "H" + std::to_string(kDaysLeft + kDaysPlotWidth) + "\"/>";
    out += "<text x=\"4\" y=\"" + std::to_string(kDaysTop + 4) + "\">" + std::to_string(top) + "</text>";
    out += "<text x=\"4\" y=\"" + bottom + "\">0</text>";
    out += "<text x=\"" + std::to_string(kDaysLeft) + "\" y=\"" + std::to_string(kDaysTop + kDaysPlotHeight + 16) +
           "\">";
    appendHtml(out, shown.front().totals->day);
    out += "</text><text x=\"" + std::to_string(kDaysLeft + kDaysPlotWidth) + "\" y=\"" +
           std::to_string(kDaysTop + kDaysPlotHeight + 16) + "\" text-anchor=\"end\">";
    appendHtml(out, shown.back().totals->day);
    out += "</text>";
    appendBilingual(out, "text", " x=\"" + std::to_string(kDaysLeft + 8) + "\" y=\"14\" class=\"legend\"",
                    "bars: battles · green: kills · red: losses",
                    "στήλες: μάχες · πράσινο: καταρρίψεις · κόκκινο: απώλειες");

    for (const placed& p : shown) {
        const double x = kDaysLeft + static_cast<double>(p.number - first) * step;
        const double y = yOf(p.totals->battles);
        out += "<g>";
        appendBilingual(out, "title", "", dayTitle(*p.totals, false), dayTitle(*p.totals, true));
        out += "<rect class=\"day-bar\" x=\"";
        appendTenths(out, x);
        out += "\" y=\"";
        appendTenths(out, y);
        out += "\" width=\"";
        // Bars wider than 3 units give up one for a gap. The floor of 0.5 keeps long histories
        // visible: 3660 days have a step of about 0.18, so neighbouring bars overlap.
        appendTenths(out, std::max(step - (step > 3 ? 1.0 : 0.0), 0.5));
        out += "\" height=\"";
        appendTenths(out, kDaysTop + kDaysPlotHeight - y);
        out += "\"/></g>";
    }
    // Kills and losses over every day of the range, zero on days without battles.
    for (const bool kills : {true, false}) {
        out += kills ? "<polyline class=\"kills\" points=\"" : "<polyline class=\"losses\" points=\"";
        std::size_t next = 0;
        for (long n = first; n <= last; ++n) {
            std::int64_t value = 0;
            // Entries sharing a date are added into one point of the line. This walk needs `shown`
            // sorted, as `next` moves forward only while the numbers match.
            while (next < shown.size() && shown[next].number == n) {
                value += kills ? shown[next].totals->kills : shown[next].totals->losses;
                ++next;
            }
            if (n != first) out += ' ';
            // The half step puts the point in the middle of its day, where the dots below are
            // placed too.
            appendTenths(out, kDaysLeft + (static_cast<double>(n - first) + 0.5) * step);
            out += ',';
            appendTenths(out, yOf(value));
        }
        out += "\"/>";
    }
    // `count` is the length of the range including empty days, so two battle days a year apart get
    // no dots.
    if (count <= kDaysDotted) {
        for (const placed& p : shown) {
            const double x = kDaysLeft + (static_cast<double>(p.number - first) + 0.5) * step;
            for (const bool kills : {true, false}) {
                out += kills ? "<circle class=\"dot-kills\" cx=\"" : "<circle class=\"dot-losses\" cx=\"";
                appendTenths(out, x);
                out += "\" cy=\"";
                appendTenths(out, yOf(kills ? p.totals->kills : p.totals->losses));
                out += "\" r=\"3\"/>";
            }
        }
    }
    out += "</svg>";
}

}  // namespace cv::report
