#include "testkit/replay_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace cv::testkit {

namespace {

// Each offset is the previous offset plus the previous width, with no holes: Raw_Level at 8 is 128
// wide, so Raw_LevelSettings starts at 136. The last entry ends at 1224 + 2 = 1226, which must
// stay equal to kFixedHeaderBytes because the setters index the header by these numbers without
// another bounds check.
constexpr HeaderField kFields[] = {
    {"Magic", 0, 4, false},
    {"Version", 4, 4, false},
    {"Raw_Level", 8, 128, true},
    {"Raw_LevelSettings", 136, 260, true},
    {"Raw_BattleType", 396, 128, true},
    {"Raw_Environment", 524, 128, true},
    {"Raw_Visibility", 652, 32, true},
    {"ResultsBlkOffset", 684, 4, false},
    {"Difficulty", 688, 1, false},
    {"Raw_Unknown0", 689, 35, true},
    {"SessionType", 724, 4, false},
    {"Raw_Unknown1", 728, 4, true},
    {"SessionID", 732, 8, false},
    {"ReplayPartNumber", 740, 1, false},
    {"Raw_Unknown2", 741, 3, true},
    {"MsetSize", 744, 4, false},
    {"SettingsBLKSize", 748, 2, false},
    {"Raw_Unknown3", 750, 30, true},
    {"Raw_LocName", 780, 128, true},
    {"StartTime", 908, 4, false},
    {"TimeLimit", 912, 4, false},
    {"ScoreLimit", 916, 4, false},
    {"Raw_Unknown4", 920, 48, true},
    {"Raw_BattleClass", 968, 128, true},
    {"Raw_BattleKillStreak", 1096, 128, true},
    {"Raw_Unknown5", 1224, 2, true},
};

[[noreturn]] void misuse(const char* what, std::string_view name) {
    // The name is a view that need not end in NUL, so its length is passed as the precision.
    std::fprintf(stderr, "ReplayBuilder: %s: %.*s\n", what, static_cast<int>(name.size()), name.data());
    std::abort();
}

Status fsError(const std::error_code& ec, const std::string& path) { return Error(path + ": " + ec.message()); }

// The UTF-8 string type makes the path constructor read the bytes as UTF-8 on every platform; a
// plain char string would be read in the active code page on Windows.
std::filesystem::path fsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

std::span<const HeaderField> headerFields() { return kFields; }

const HeaderField* findHeaderField(std::string_view name) {
    for (const HeaderField& f : kFields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

ReplayBuilder::ReplayBuilder() : header_(kFixedHeaderBytes, 0) {
    // This relies on header_ already having its full size from the initializer list. The version
    // 101431 is 0x18C37, so it is stored as 37 8C 01 00.
    setRaw(0, std::array<std::uint8_t, 4>{0xE5, 0xAC, 0x00, 0x10});
    set("Version", 101431);
}

ReplayBuilder& ReplayBuilder::set(std::string_view field, std::uint64_t value) {
    const HeaderField* f = findHeaderField(field);
    if (f == nullptr) misuse("unknown header field", field);
    if (f->text) misuse("text field set as a number", field);
    // The lowest byte goes first and bits above the field's width are dropped: 0x1FF in the
    // one-byte Difficulty stores FF.
    for (std::size_t i = 0; i < f->width; ++i) {
        header_[f->offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // From here on header() leaves the given value alone, so a test can store a size or an offset
    // that disagrees with the real sections.
    if (field == "SettingsBLKSize") settingsSizeSet_ = true;
    if (field == "ResultsBlkOffset") resultsOffsetSet_ = true;
    return *this;
}

ReplayBuilder& ReplayBuilder::setText(std::string_view field, std::string_view bytes) {
    const HeaderField* f = findHeaderField(field);
    if (f == nullptr) misuse("unknown header field", field);
    if (!f->text) misuse("number field set as text", field);
    if (bytes.size() > f->width) misuse("text longer than its field", field);
    // The loop covers the whole width, not just the text, so a shorter text leaves nothing of a
    // longer one set before.
    for (std::size_t i = 0; i < f->width; ++i) {
        header_[f->offset + i] = i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
    }
    return *this;
}

ReplayBuilder& ReplayBuilder::setRaw(std::size_t offset, std::span<const std::uint8_t> bytes) {
    // Writing here does not mark a field as explicitly set: raw bytes placed over SettingsBLKSize
    // or ResultsBlkOffset are replaced in header() unless set() also named that field.
    if (offset + bytes.size() > header_.size()) misuse("raw bytes beyond the fixed header", "");
    std::copy(bytes.begin(), bytes.end(), header_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

ReplayBuilder& ReplayBuilder::settings(std::vector<std::uint8_t> bytes) {
    settings_ = std::move(bytes);
    return *this;
}

ReplayBuilder& ReplayBuilder::gap(std::array<std::uint8_t, 8> bytes) {
    gap_ = bytes;
    return *this;
}

ReplayBuilder& ReplayBuilder::packets(std::vector<std::uint8_t> bytes) {
    packets_ = std::move(bytes);
    return *this;
}

ReplayBuilder& ReplayBuilder::results(std::vector<std::uint8_t> bytes) {
    results_ = std::move(bytes);
    return *this;
}

// With 100 settings bytes and 50 packet bytes this gives 1226 + 100 + 8 + 50 = 1384. The sum must
// follow the order in which bytes() appends the sections.
std::size_t ReplayBuilder::resultsStart() const {
    return kFixedHeaderBytes + settings_.size() + gap_.size() + packets_.size();
}

std::vector<std::uint8_t> ReplayBuilder::header() const {
    // Works on a copy, so the computed fields never enter header_ and a later call sees sections
    // changed in between.
    std::vector<std::uint8_t> h = header_;
    auto putLe = [&h](std::size_t offset, std::size_t width, std::uint64_t v) {
        for (std::size_t i = 0; i < width; ++i) h[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // 748 and 684 repeat the table's offsets for SettingsBLKSize and ResultsBlkOffset. 300
    // settings bytes are stored as 2C 01.
    if (!settingsSizeSet_) putLe(748, 2, settings_.size());
    if (!resultsOffsetSet_) putLe(684, 4, results_.empty() ? 0 : resultsStart());
    return h;
}

std::vector<std::uint8_t> ReplayBuilder::bytes() const {
    std::vector<std::uint8_t> out = header();
    out.insert(out.end(), settings_.begin(), settings_.end());
    out.insert(out.end(), gap_.begin(), gap_.end());
    out.insert(out.end(), packets_.begin(), packets_.end());
    out.insert(out.end(), results_.begin(), results_.end());
    return out;
}

Status ReplayBuilder::writeTo(const std::string& path, std::optional<Nanos> modified) const {
    return writeFileBytes(path, bytes(), modified);
}

Status writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes, std::optional<Nanos> modified) {
    {
        std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
        if (!out) return Error(path + ": cannot create");
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return Error(path + ": write failed");
    }
    if (modified) return setModified(path, *modified);
    return okStatus();
}

// setModified is in file_time_posix.cpp and file_time_win32.cpp: the standard library of the
// Windows build sets whole seconds only.

Status resizeFile(const std::string& path, std::uint64_t size) {
    std::error_code ec;
    // The error_code overload reports failure without throwing; the file must already exist.
    std::filesystem::resize_file(fsPath(path), size, ec);
    if (ec) return fsError(ec, path);
    return okStatus();
}

}  // namespace cv::testkit
