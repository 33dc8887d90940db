// The collector's strict reader of binary BLK documents in FAT form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace cv::replay {

// A parameter value: a text (type 1), an integer (type 2), or nothing (types 3 to 12).
using pairValue = std::variant<std::monostate, std::string, std::int32_t>;

struct pair {
    std::string name;
    pairValue value;
    bool operator==(const pair&) const = default;
};

struct block {
    std::string name;  // "ROOT" for the root
    std::vector<pair> params;
    std::vector<std::size_t> children;
    bool operator==(const block&) const = default;
};

constexpr std::size_t kMaxFatBytes = 2097152;
// Each parameter and block holds its own copy of its name and text, so a long name used by many
// parameters would cost far more memory than the document's size. The texts of one tree are
// bounded instead: eight times the largest document, far beyond any results block.
constexpr std::size_t kMaxFatTextBytes = 8 * kMaxFatBytes;

// The whole document, kind byte included. Errors: "unsupported FAT", "invalid FAT" (also for a
// tree whose texts would exceed kMaxFatTextBytes).
Result<std::vector<block>> parseFAT(std::span<const std::uint8_t> bytes);

}  // namespace cv::replay
