// Builds replay files for tests: the 1226-byte fixed header field by field at its stored offset,
// then the settings BLK, 8 uninterpreted bytes, the packet stream and the results BLK.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace cv::testkit {

constexpr std::size_t kFixedHeaderBytes = 1226;

// One stored header field.
struct HeaderField {
    std::string_view name;  // as stored: "Magic", "Version", "Raw_Level", ...
    std::size_t offset;
    std::size_t width;
    bool text;  // NUL-padded byte array
};

// Every stored field in offset order (Raw_Unknown* included). Null when the name is unknown.
std::span<const HeaderField> headerFields();
const HeaderField* findHeaderField(std::string_view name);

class ReplayBuilder {
public:
    // Starts with the signature E5 AC 00 10, Version 101431 and every other field zero.
    ReplayBuilder();

    // A numeric field by its stored name, little-endian in its width (64-bit SessionID,
    // 16-bit SettingsBLKSize, 8-bit Difficulty and ReplayPartNumber, 32-bit otherwise; so
    // set("Magic", 0x1000ACE5) writes E5 AC 00 10). Aborts on an unknown or text field name.
    ReplayBuilder& set(std::string_view field, std::uint64_t value);
    // A text field by its stored name: the bytes, then NUL padding. Longer than the field aborts;
    // exactly as long leaves no NUL.
    ReplayBuilder& setText(std::string_view field, std::string_view bytes);
    // Any bytes at any offset of the fixed header.
    ReplayBuilder& setRaw(std::size_t offset, std::span<const std::uint8_t> bytes);

    // Sections. SettingsBLKSize follows the settings length unless set() gave it explicitly.
    ReplayBuilder& settings(std::vector<std::uint8_t> bytes);
    ReplayBuilder& gap(std::array<std::uint8_t, 8> bytes);
    ReplayBuilder& packets(std::vector<std::uint8_t> bytes);
    // ResultsBlkOffset becomes the offset where the results start (0 when there are none)
    // unless set() gave it explicitly.
    ReplayBuilder& results(std::vector<std::uint8_t> bytes);

    // Where the results section starts in bytes().
    std::size_t resultsStart() const;

    // The whole file.
    std::vector<std::uint8_t> bytes() const;
    // The first 1226 bytes as they will be written.
    std::vector<std::uint8_t> header() const;

    // Writes bytes() to path (replacing it) and, when given, sets its modification time.
    Status writeTo(const std::string& path, std::optional<Nanos> modified = std::nullopt) const;

private:
    std::vector<std::uint8_t> header_;
    bool settingsSizeSet_ = false;
    bool resultsOffsetSet_ = false;
    std::vector<std::uint8_t> settings_;
    std::array<std::uint8_t, 8> gap_{};
    std::vector<std::uint8_t> packets_;
    std::vector<std::uint8_t> results_;
};

// File helpers for fixtures: write bytes (replacing), set a modification time, change a size
// (growing fills with zeros and stays sparse where the file system allows).
Status writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::optional<Nanos> modified = std::nullopt);
Status setModified(const std::string& path, Nanos modified);
Status resizeFile(const std::string& path, std::uint64_t size);

}  // namespace cv::testkit
