/*
 * Decodes the fixed-offset header at the start of a replay and writes it out as JSON. parse checks
 * the length and signature first, then reads numbers through readLe and texts through field. A
 * malformed text does not fail the parse; it just becomes empty.
 */
#include "collector/replay/header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "base/utf8.h"

namespace cv::replay {

namespace {

// Lowest byte first: 0x10 0x27 gives 0x2710 = 10000. The caller guarantees that the range lies
// inside bytes and that width is at most 8.
std::uint64_t readLe(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return v;
}

}  // namespace

std::string field(std::span<const std::uint8_t> bytes) {
    // Without a zero byte the text fills the whole field; anything after the first zero is
    // ignored.
    auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin()));
    if (!validUtf8(text)) return {};
    // In valid UTF-8 every byte below 0x80 is a character of its own, so a byte test finds the
    // control characters.
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return {};
    }
    return std::string(text);
}

Result<Header> parse(std::span<const std::uint8_t> bytes) {
    // This one check covers every fixed offset below, the last of which ends at byte 912, so
    // kHeaderBytes must not be smaller than that.
    if (bytes.size() < kHeaderBytes) return Error("short header");
    if (!std::equal(magic.begin(), magic.end(), bytes.begin())) return Error("unrecognized signature");

    Header h;
    h.Version = static_cast<std::uint32_t>(readLe(bytes, 4, 4));
    h.Level = field(bytes.subspan(8, 128));
    h.MissionPath = field(bytes.subspan(136, 260));
    h.BattleType = field(bytes.subspan(396, 128));
    h.ResultsOffset = static_cast<std::uint32_t>(readLe(bytes, 684, 4));
    h.Difficulty = bytes[688];
    h.SessionType = static_cast<std::uint32_t>(readLe(bytes, 724, 4));
    // Sixteen digits and the terminator. Padding keeps the length constant: 0x1a2b becomes
    // "0000000000001a2b", the form that trackingSID expects.
    char session[17];
    std::snprintf(session, sizeof session, "%016llx", static_cast<unsigned long long>(readLe(bytes, 732, 8)));
    h.SessionID = session;
    h.Part = bytes[740];
    h.StartTime = static_cast<std::uint32_t>(readLe(bytes, 908, 4));
    // A start time of 0 is not formatted, so it does not show up as a date in 1970.
    if (h.StartTime != 0) h.StartUTC = formatRfc3339Seconds(h.StartTime);
    return h;
}

std::string headerJson(const Header& header) {
    JsonWriter w;
    // Numbers are written raw and every member is present, even when its text is empty.
    w.beginObject();
    w.key("version_raw").unsignedInteger(header.Version);
    w.member("level_candidate", header.Level);
    w.member("mission_path_candidate", header.MissionPath);
    w.member("battle_type_candidate", header.BattleType);
    w.key("difficulty_raw").unsignedInteger(header.Difficulty);
    w.key("session_type_raw").unsignedInteger(header.SessionType);
    w.member("session_id_hex_candidate", header.SessionID);
    w.key("part_raw").unsignedInteger(header.Part);
    w.key("start_time_raw").unsignedInteger(header.StartTime);
    w.member("start_utc_candidate", header.StartUTC);
    w.key("results_offset_raw").unsignedInteger(header.ResultsOffset);
    w.endObject();
    return w.text();
}

}  // namespace cv::replay
