/*
 * Draws one flight as an inline SVG of altitude and speed against time, with a line and a dot for
 * each event mark, followed by a text list of the same marks. A first pass over the samples finds
 * the maxima, which set a separate vertical scale for each series. The curves and marks both place
 * time as a fraction of the span from flight.first to flight.last, so the two calculations must
 * stay alike for a mark to sit at its moment on the curves.
 */
#include "collector/report/flight_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collector/report/bilingual.h"
#include "collector/report/html_text.h"
#include "collector/report/svg_number.h"

namespace cv::report {

namespace {

// The plot runs from x 48 to 592 and y 18 to 168, with the rest left for the labels.
constexpr int kFlightWidth = 640;
constexpr int kFlightHeight = 200;
constexpr int kFlightLeft = 48;
constexpr int kFlightTop = 18;
constexpr int kFlightPlotWidth = 544;
constexpr int kFlightPlotHeight = 150;
constexpr double kAltitudeStep = 500;  // metres
constexpr double kSpeedStep = 100;     // km/h

// Rounds up to a whole step and gives at least one step: with 500, 0 gives 500, 1234 gives 1500
// and 1500 stays. The result also serves as a divisor, so it must not be 0.
double ceilingTo(double value, double step) { return std::max(step, std::ceil(value / step) * step); }

bilingual roleName(std::string_view role) {
    if (role == "kill") return {"kill", "κατάρριψη"};
    if (role == "loss") return {"loss", "απώλεια"};
    if (role == "crash") return {"crash", "συντριβή"};
    return {"event", "συμβάν"};
}

// An unknown role is named "event" but takes the "crash" class. The result may be a view of the
// argument, so it is valid no longer than the caller's text.
std::string_view roleClass(std::string_view role) {
    if (role == "kill" || role == "loss" || role == "crash") return role;
    return "crash";
}

// One series as polylines over the plot, broken where a sample lacks the value; at most one
// point per pixel column, so a long flight costs no more than a short one.
template <typename Value>
void appendSeries(std::string& out, const history::flightTrace& flight, std::string_view cls, double top, Value value) {
    // At least 1 ns, so that a flight whose first and last times are equal does not divide by
    // zero.
    const double span = static_cast<double>(std::max<Nanos>(flight.last - flight.first, 1));
    std::string points;
    int pointCount = 0;
    long lastColumn = -1;
    // Ends the current run of points, both at a gap and after the last sample; an empty run writes
    // nothing.
    auto flush = [&] {
        if (pointCount > 0) {
            out += "<polyline class=\"";
            out += cls;
            out += "\" points=\"";
            out += points;
            out += "\"/>";
        }
        points.clear();
        pointCount = 0;
    };
    for (const history::flightSample& sample : flight.samples) {
        const std::optional<double> v = value(sample);
        // A value that is not finite breaks the line just as a lacking one does, and stays out of
        // the coordinates.
        if (!v || !std::isfinite(*v)) {
            flush();
            continue;
        }
        // A sample 75 s into a 300 s flight lands at 48 + 0.25 * 544 = 184; times outside the
        // flight are held at the edges.
        const double x = kFlightLeft +
                         std::clamp(static_cast<double>(sample.at - flight.first) / span, 0.0, 1.0) * kFlightPlotWidth;
        const long column = std::lround(x);
        // The first sample in a column wins. After a gap pointCount is 0, so a new run keeps its
        // first point even in the column where the last run ended. Comparing with just the
        // previous column limits the points when samples come in time order.
        if (column == lastColumn && pointCount > 0) continue;
        lastColumn = column;
        // With a top of 1500, 750 lands at 168 - 75 = 93; negative values lie on the base line.
        const double y = kFlightTop + kFlightPlotHeight - std::clamp(*v / top, 0.0, 1.0) * kFlightPlotHeight;
        if (pointCount > 0) points += ' ';
        appendTenths(points, x);
        points += ',';
        appendTenths(points, y);
        ++pointCount;
    }
    flush();
}

// Returns plain text; appendBilingual does the escaping when the title is written.
std::string markTitle(const history::hudMark& mark, std::string_view role, std::string_view at) {
    std::string text(role);
    text += ' ';
    text += at;
    text += " · ";
    text += mark.own;
    if (!mark.target.empty()) {
        text += " → ";
        text += mark.target;
    }
    return text;
}

}  // namespace

std::string elapsedText(Nanos elapsed) {
    // Parts of a second are cut off and negative spans count as 0: 59.9 s reads "0:59", 605 s
    // "10:05" and 3725 s "1:02:05".
    const long long total = std::max<Nanos>(elapsed, 0) / 1'000'000'000;
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    }
    return buffer;
}

void appendFlightDrawing(std::string& out, const history::flightTrace& flight) {
    // Starting from 0, a flight without usable values still gets scales of 500 m and 100 km/h.
    double maxAltitude = 0;
    double maxSpeed = 0;
    for (const history::flightSample& s : flight.samples) {
        if (s.altitude && std::isfinite(*s.altitude)) maxAltitude = std::max(maxAltitude, *s.altitude);
        if (s.speed && std::isfinite(*s.speed)) maxSpeed = std::max(maxSpeed, *s.speed);
    }
    const double altitudeTop = ceilingTo(maxAltitude, kAltitudeStep);
    const double speedTop = ceilingTo(maxSpeed, kSpeedStep);
    const std::string altitudeLabel = std::to_string(std::lround(altitudeTop));
    const std::string speedLabel = std::to_string(std::lround(speedTop));

    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"flight\" width=\"";
    out += std::to_string(kFlightWidth);
    out += "\" height=\"";
    out += std::to_string(kFlightHeight);
    out += "\" viewBox=\"0 0 ";
    out += std::to_string(kFlightWidth) + " " + std::to_string(kFlightHeight);
    out += "\" role=\"img\">";
    appendBilingual(out, "title", "", "Altitude and speed over the flight", "Υψόμετρο και ταχύτητα στην πτήση");
    const std::string bottom = std::to_string(kFlightTop + kFlightPlotHeight);
    const std::string right = std::to_string(kFlightLeft + kFlightPlotWidth);
    // Down the left side, along the bottom and up the right, as the two series have their own
    // scales.
    out += "<path class=\"axis\" d=\"M" + std::to_string(kFlightLeft) + " " + std::to_string(kFlightTop) + "V" +
           bottom + "H" + right + "V" + std::to_string(kFlightTop) + "\"/>";
    appendBilingual(out, "text", " x=\"4\" y=\"12\"", "altitude up to " + altitudeLabel + " m",
                    "υψόμετρο έως " + altitudeLabel + " m");
    appendBilingual(out, "text", " x=\"636\" y=\"12\" text-anchor=\"end\"", "speed up to " + speedLabel + " km/h",
                    "ταχύτητα έως " + speedLabel + " km/h");
    out += "<text x=\"" + std::to_string(kFlightLeft) + "\" y=\"" +
           std::to_string(kFlightTop + kFlightPlotHeight + 16) + "\">0:00</text>";
    out += "<text x=\"" + right + "\" y=\"" + std::to_string(kFlightTop + kFlightPlotHeight + 16) +
           "\" text-anchor=\"end\">" + elapsedText(flight.last - flight.first) + "</text>";

    appendSeries(out, flight, "altitude", altitudeTop, [](const history::flightSample& s) { return s.altitude; });
    appendSeries(out, flight, "speed", speedTop, [](const history::flightSample& s) { return s.speed; });

    const double span = static_cast<double>(std::max<Nanos>(flight.last - flight.first, 1));
    for (const history::hudMark& mark : flight.marks) {
        const bilingual role = roleName(mark.role);
        // A mark from before the start reads "0:00", which agrees with its place at the left edge.
        const std::string at = elapsedText(mark.at - flight.first);
        const double x = kFlightLeft +
                         std::clamp(static_cast<double>(mark.at - flight.first) / span, 0.0, 1.0) * kFlightPlotWidth;
        std::string cls(roleClass(mark.role));
        out += "<g class=\"" + cls + "\">";
        appendBilingual(out, "title", "", markTitle(mark, role.English, at), markTitle(mark, role.Greek, at));
        std::string xs;
        appendTenths(xs, x);
        out += "<line x1=\"" + xs + "\" x2=\"" + xs + "\" y1=\"" + std::to_string(kFlightTop) + "\" y2=\"" + bottom +
               "\"/><circle cx=\"" + xs + "\" cy=\"" + std::to_string(kFlightTop + 4) + "\" r=\"4\"/></g>";
    }
    out += "</svg>";

    // Leaves before the list is opened, so a flight without marks gets no empty <ol>.
    if (flight.marks.empty()) return;
    out += "<ol class=\"marks\">";
    for (const history::hudMark& mark : flight.marks) {
        const bilingual role = roleName(mark.role);
        out += "<li>";
        appendBilingual(out, "span", " class=\"" + std::string(roleClass(mark.role)) + "\"", role);
        out += ' ';
        out += elapsedText(mark.at - flight.first);
        out += " · ";
        // These names go straight into the page here, so they are escaped at this point rather
        // than by appendBilingual.
        appendHtml(out, mark.own);
        if (!mark.target.empty()) {
            out += " → ";
            appendHtml(out, mark.target);
        }
        out += "</li>";
    }
    out += "</ol>";
}

}  // namespace cv::report
