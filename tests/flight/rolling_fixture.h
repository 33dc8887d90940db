// Ticks and journals for the journal and rolling store tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/rfc3339.h"
#include "collector/flight/flight_tick.h"
#include "collector/flight/flight_v2.h"
#include "collector/platform/platform.h"
#include "tests/replay/battle_fixture.h"

namespace cv::rolltest {

using flight::flightTick;

// Lets a test decide what the recorder sees on each call and inspect what ends up on disk. Single
// ticks come from observed, missing and inactive; a script picks one by index, and play wraps the
// script as the capture that the recorder calls. The journal helpers build expected file content
// through the same line encoders the recorder's format uses, and the file helpers read, split or
// replace stored journals.
inline const Nanos kStart = testfix::instant("2026-03-01T12:00:00Z");

inline flightTick observed(Nanos at, std::int64_t generation, std::string unit = "spitfire_mk1") {
    flightTick t;
    t.At = at;
    t.Status = "observed";
    t.Generation = generation;
    t.Unit = std::move(unit);
    t.TAS = 420.5;
    t.Alt = 1500;
    t.Mach = 0.38;
    t.extra.IAS = 400;
    t.extra.Ny = 1.2;
    t.extra.Vy = -3.5;
    return t;
}

inline flightTick missing(Nanos at, std::string status, std::optional<std::int64_t> generation = std::nullopt) {
    flightTick t;
    t.At = at;
    t.Status = std::move(status);
    t.Generation = generation;
    return t;
}
inline flightTick inactive(Nanos at) { return missing(at, "map_inactive"); }

// A capture that plays a script: tick i of the run, stamped with the instant the loop gives.
using script = std::function<flightTick(int index, Nanos at)>;
// The counter sits behind a shared pointer because a std::function may be copied, and all copies
// must go on with the same index. The outside count is updated only after the script returns, so
// during tick 5 it still reads 5, not 6. Its target has to outlive the capture.
inline flight::flightCapture play(script s, int* calls = nullptr) {
    auto count = std::make_shared<int>(0);
    return [s = std::move(s), count, calls](const flight::captureContext&, Nanos at) {
        flightTick t = s((*count)++, at);
        t.At = at;
        if (calls) *calls = *count;
        return t;
    };
}

inline std::function<bool()> always() {
    return [] { return true; };
}

inline std::string readAll(const std::string& path) { return *platform::readFile(path, 4 << 20); }

// A last line without a newline still counts: "a\nb" gives two lines, "a\n" gives one and empty
// content gives none.
inline std::vector<std::string> lines(const std::string& content) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        out.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The old file goes first because the create call is exclusive. The result of the removal is
// ignored, so a path that does not exist yet works too.
inline void writeFile(const std::string& path, std::string_view bytes) {
    (void)platform::removeFile(path);
    platform::File f = platform::createExclusive(path).value();
    (void)f.writeAll(bytes);
    (void)f.close();
}

// Journal lines of the given ticks, as the writer stores them.
inline std::string v1Journal(const std::vector<flightTick>& ticks) {
    std::string out;
    for (const flightTick& t : ticks) out += *flight::flightTickLine(t) + "\n";
    return out;
}
inline std::string v2Journal(const std::vector<flightTick>& ticks) {
    std::string out;
    for (const flightTick& t : ticks) {
        out += *flight::flightV2Line(t, t.hudExpanded ? &*t.hudExpanded : nullptr) + "\n";
    }
    return out;
}

}  // namespace cv::rolltest
